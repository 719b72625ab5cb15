// The tray: the status icon of the gateway with the application's commands as its context menu,
// inserted while the keep-in-menu-bar setting is on (changing the setting inserts or removes it at once).
#pragma once

#include <QObject>

#include <memory>

class GatewayModel;
class QMenu;
class QSystemTrayIcon;

class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // `menu` becomes the icon's context menu; the extra owns it.
    MenuBarExtra(GatewayModel &model, QMenu *menu, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    QSystemTrayIcon &trayIcon() const { return *icon_; }
    QMenu *contextMenu() const { return menu_.get(); }

    // Inserted follows the model's keepInMenuBar; inserting or removing the extra stores that setting.
    bool isInserted() const;
    void setInserted(bool inserted);

    // Whether a tray host is there to show the icon; asked afresh every time, as hosts come and go.
    static bool hostAvailable();
    // Whether the icon is inserted and a tray host shows it.
    bool isShown() const;

private:
    void refresh();

    GatewayModel &model_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon *icon_;
};

// The main window: the sidebar and the page of the selection side by side. It owns the selection
// (remembered under "sidebar.selection" and kept valid while devices come and go), the window title,
// the Terminal button and the sheets it presents.
#pragma once

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "gateway/GatewayModel.h"
#include "models/DeviceRuntime.h"
#include "networks/NetworkList.h"
#include "ui/ManualGuide.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/SidebarID.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>
#include <vector>

class DeviceSheets;
class DevicesModel;
class EmptyDetailView;
class MacDetailView;
class ManualSetupGuideSheet;
class QAction;
class QSplitter;
class QStackedWidget;
class QToolBar;
class SidebarView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `fixedSelection` is shown instead of the remembered one, and changes are not remembered.
    explicit MainWindow(GatewayModel &model, std::optional<SidebarID> fixedSelection = std::nullopt,
                        QWidget *parent = nullptr);

    const std::optional<SidebarID> &selection() const { return selection_; }
    void select(const std::optional<SidebarID> &selection);

    // What the window lists; a change reconciles the selection.
    void setDeviceLists(std::vector<ListedItem> managed, std::vector<ListedItem> found);
    void setNetworkSnapshot(const Networks::NetworkSnapshot &snapshot);
    const Networks::NetworkSnapshot &networkSnapshot() const { return snapshot_; }

    // The Terminal button stands while the selected managed computer has an SSH login.
    struct SSHTarget {
        std::string user;
        std::string ip;
        bool operator==(const SSHTarget &) const = default;
    };
    void setSSHTarget(std::optional<SSHTarget> target);
    QAction *terminalAction() const { return terminal_; }

    // The sheets. The guide shows while a target is set; clearing it closes the sheet.
    void setManualGuide(std::optional<ManualGuideTarget> target);
    const std::optional<ManualGuideTarget> &manualGuide() const { return manualGuide_; }
    ManualSetupGuideSheet *manualGuideSheet() const { return guideSheet_; }
    // The add-by-address sheet is asked for (it is shown by the sheets of the devices model).
    bool manualAdd() const { return manualAdd_; }
    void setManualAdd(bool on);

    // The sheets of the devices model (remote setup, removal, add by address) show once it is attached.
    void attachDevices(DevicesModel &devices);
    DeviceSheets *deviceSheets() const { return deviceSheets_; }
    // Asks to remove a managed device (its removal sheet opens); none closes the sheet.
    void askRemove(std::optional<Device> device);
    // Sets a found computer up, or adds one that already routes here (the setup sheet opens).
    void openSetup(SessionMode mode, const DiscoveredHost &host);

    SidebarView *sidebar() const { return sidebar_; }
    MacDetailView *macPage() const { return macPage_; }
    EmptyDetailView *emptyPage() const { return emptyPage_; }
    QStackedWidget *detail() const { return detail_; }
    QSplitter *splitter() const { return splitter_; }

    static constexpr int kMaxWidth = 1000;
    static constexpr int kSidebarMin = 220;
    static constexpr int kSidebarIdeal = 260;
    static constexpr int kSidebarMax = 340;
    static constexpr int kDetailMinWidth = 560;
    static constexpr int kDetailMinHeight = 460;

signals:
    void selectionChanged();
    void manualAddChanged(bool on);

private:
    void restoreSelection();
    void reconcileSelection();
    void showSelection();
    void refreshTitle();

    GatewayModel &model_;
    std::optional<SidebarID> fixedSelection_;
    std::optional<SidebarID> selection_ = SidebarID::mac();
    std::vector<ListedItem> managed_;
    std::vector<ListedItem> found_;
    Networks::NetworkSnapshot snapshot_;
    std::optional<SSHTarget> sshTarget_;
    bool manualAdd_ = false;
    std::optional<ManualGuideTarget> manualGuide_;
    QPointer<ManualSetupGuideSheet> guideSheet_;
    DeviceSheets *deviceSheets_ = nullptr;

    QSplitter *splitter_;
    SidebarView *sidebar_;
    QStackedWidget *detail_;
    MacDetailView *macPage_;
    EmptyDetailView *emptyPage_;
    QToolBar *toolbar_;
    QAction *terminal_;
};

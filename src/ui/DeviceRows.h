// The device rows of the sidebar: a managed computer with its on/off switch and context menu, and a host
// of the last scan. Both draw their texts themselves (a sidebar may list hundreds of hosts) and change
// only when what they show changes.
#pragma once

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "ui/Tint.h"

#include <QWidget>

#include <optional>
#include <string>

class DevicesModel;
class QMenu;
class Switch;

class ManagedSidebarRow : public QWidget {
    Q_OBJECT
public:
    ManagedSidebarRow(DevicesModel &devices, const Device &device, QWidget *parent = nullptr);

    // The device as the list was last published, and its reachability (none before the first ping).
    void setDevice(const Device &device);
    void setReachable(std::optional<bool> reachable);
    const Device &device() const { return device_; }
    const std::string &ip() const { return device_.ip; }

    // Open in Terminal (only with an SSH login), then Copy IP Address. The menu belongs to `parent`.
    QMenu *makeContextMenu(QWidget *parent);

    Switch *control() const { return switch_; }
    const QString &nameText() const { return name_; }
    // "<address> · <status word>".
    const QString &lineText() const { return line_; }
    const std::string &symbol() const { return symbol_; }
    Tint iconTint() const { return {iconTint_}; }
    ColorName dotColor() const { return dot_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    DevicesModel &devices_;
    Device device_;
    std::optional<bool> reachable_;
    Switch *switch_;
    QString name_;
    QString line_;
    std::string symbol_;
    ColorName iconTint_ = ColorName::secondaryLabel;
    ColorName dot_ = ColorName::gray;
};

class FoundSidebarRow : public QWidget {
    Q_OBJECT
public:
    FoundSidebarRow(const DiscoveredHost &host, const std::optional<std::string> &router,
                    QWidget *parent = nullptr);

    // `router` is the router address of the current network snapshot.
    void setHost(const DiscoveredHost &host, const std::optional<std::string> &router);
    const DiscoveredHost &host() const { return host_; }
    const std::string &ip() const { return host_.ip; }
    bool isRouter() const { return isRouter_; }

    const QString &nameText() const { return name_; }
    // "<address><suffix>", the suffix telling router, ready to connect or manual setup.
    const QString &lineText() const { return line_; }
    const std::string &symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    DiscoveredHost host_;
    bool isRouter_ = false;
    QString name_;
    QString tag_;
    QString line_;
    std::string symbol_;
};

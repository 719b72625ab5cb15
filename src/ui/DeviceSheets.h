// The main window's sheets that belong to the devices model: the remote setup sheet (shown while the
// model holds a setup session, closed when it lets the session go), the removal sheet (while a device's
// removal is asked for) and the add-by-address sheet (while the window asks for it).
#pragma once

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "models/DeviceRuntime.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class DevicesModel;
class ManualAddSheet;
class RemoveDeviceSheet;
class SetupSheet;
class QWidget;

class DeviceSheets : public QObject {
    Q_OBJECT
public:
    // `window` parents the sheets; `addClosed` clears the window's add flag.
    DeviceSheets(QWidget *window, DevicesModel &devices, std::function<void()> addClosed);
    ~DeviceSheets() override;

    DevicesModel &devices() const { return devices_; }

    // The removal sheet shows while a device is set; clearing it closes the sheet.
    void setRemoving(std::optional<Device> device);
    const std::optional<Device> &removing() const { return removing_; }
    void showManualAdd(bool on);
    // Opens a setup or adoption session for a found host (its sheet follows): its name, else the name
    // remembered for it, else its address, names it until the computer tells its own.
    void openForHost(SessionMode mode, const DiscoveredHost &host);

    SetupSheet *setupSheet() const;
    RemoveDeviceSheet *removeSheet() const;
    ManualAddSheet *manualAddSheet() const;

private:
    void followSession();

    QWidget *window_;
    DevicesModel &devices_;
    std::function<void()> addClosed_;
    std::optional<Device> removing_;
    QPointer<SetupSheet> setup_;
    QPointer<RemoveDeviceSheet> remove_;
    QPointer<ManualAddSheet> add_;
};

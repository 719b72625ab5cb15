/*
 * Shows up to three sheets over one window, each following one source of state: the model's
 * session, the device handed to setRemoving, or the flag handed to showManualAdd. Each change
 * discards the old sheet before a new one is built and presented.
 */
#include "ui/DeviceSheets.h"

#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "ui/ManualAddSheet.h"
#include "ui/RemoveDeviceSheet.h"
#include "ui/SetupSheet.h"

DeviceSheets::DeviceSheets(QWidget *window, DevicesModel &devices, std::function<void()> addClosed)
    : QObject(window), window_(window), devices_(devices), addClosed_(std::move(addClosed)) {
    connect(&devices_, &DevicesModel::sessionChanged, this, &DeviceSheets::followSession);
    // The signal reports later changes, so a session already open at construction gets its sheet
    // here.
    followSession();
}

DeviceSheets::~DeviceSheets() {
    Sheet::discard(setup_);
    Sheet::discard(remove_);
    Sheet::discard(add_);
}

SetupSheet *DeviceSheets::setupSheet() const {
    return setup_;
}

RemoveDeviceSheet *DeviceSheets::removeSheet() const {
    return remove_;
}

ManualAddSheet *DeviceSheets::manualAddSheet() const {
    return add_;
}

void DeviceSheets::followSession() {
    SetupSession *session = devices_.session();
    // A repeated signal for the session on show keeps its sheet; a different session replaces it.
    if (setup_ && setup_->session() == session)
        return;
    Sheet::discard(setup_);
    if (!session)
        return;
    setup_ = new SetupSheet(*session, window_);
    setup_->present();
}

void DeviceSheets::setRemoving(std::optional<Device> device) {
    if (device == removing_)
        return;
    removing_ = std::move(device);
    Sheet::discard(remove_);
    if (!removing_)
        return;
    // Closing comes back through setRemoving with no device, which empties removing_ and discards
    // this sheet, so the same device can be asked about again.
    remove_ = new RemoveDeviceSheet(
        *removing_, devices_, [this] { setRemoving(std::nullopt); }, window_);
    remove_->present();
}

void DeviceSheets::openForHost(SessionMode mode, const DiscoveredHost &host) {
    std::optional<std::string> mac;
    if (!host.mac.empty())
        mac = host.mac;
    // An empty host name counts as none here, though openSession still receives host.name as
    // found.
    std::string name = host.name && !host.name->empty()
                           ? *host.name
                           : devices_.knownUsers().name(host.ip, mac).value_or(host.ip);
    devices_.openSession(mode, host.ip, mac, host.name, name, std::nullopt);
}

void DeviceSheets::showManualAdd(bool on) {
    if (on == static_cast<bool>(add_))
        return;
    Sheet::discard(add_);
    if (!on)
        return;
    // Every add starts with empty fields.
    add_ = new ManualAddSheet(devices_, addClosed_, window_);
    add_->present();
}

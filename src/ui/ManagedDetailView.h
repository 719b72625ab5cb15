// The page of a managed device: its state and the Via This Computer switch, the last failed setup, the
// connection (public address, setup, restore) or the values to type by hand, its allowed networks, its
// details and removal.
#pragma once

#include "devices/Device.h"
#include "gateway/GatewayModel.h"
#include "models/DeviceRuntime.h"
#include "ui/DetailPage.h"
#include "ui/ManualGuide.h"

class Button;
class DetailHeader;
class DevicesModel;
class EgressSection;
class HeaderSwitchControl;
class IconButton;
class Label;
class QLayout;
class ManualGatewaySetupSection;
class NoticeBanner;
class SettingsRow;
class SettingsSection;
class SettingsValueRow;
class Spinner;

class ManagedDetailView : public DetailPage {
    Q_OBJECT
public:
    ManagedDetailView(GatewayModel &gateway, DevicesModel &devices, QWidget *parent = nullptr);

    // The device as the list was last published.
    void setDevice(const Device &device);
    const Device &device() const { return device_; }
    // Whether the page offers the manual setup guide (guideRequested); off until set.
    void setOffersGuide(bool on);

    void refresh() override;

    DetailHeader *header() const { return header_; }
    HeaderSwitchControl *viaThisComputer() const { return via_; }
    NoticeBanner *lastResult() const { return lastResult_; }
    SettingsSection *connection() const { return connection_; }
    Label *publicLine() const { return publicValue_; }
    IconButton *refreshButton() const { return refreshPublic_; }
    Button *rerunButton() const { return rerun_; }
    Button *connectButton() const { return connect_; }
    ManualGatewaySetupSection *manualSection() const { return manual_; }
    EgressSection *egress() const { return egress_; }
    SettingsSection *details() const { return details_; }
    SettingsValueRow *usernameRow() const { return userRow_; }
    SettingsValueRow *thisComputerRow() const { return thisComputerRow_; }
    Button *removeButton() const { return remove_; }

signals:
    // The removal sheet of the device.
    void removeRequested(const Device &device);
    // The manual setup guide for the device.
    void guideRequested(const ManualGuideTarget &target);

private:
    QWidget *buildConnection();
    QWidget *buildDetails();
    QLayout *buildRemoveRow();
    void connectActions();
    void refreshConnection();
    void refreshDetails();
    void openSession(SessionMode mode);

    GatewayModel &gateway_;
    DevicesModel &devices_;
    Device device_;

    DetailHeader *header_;
    HeaderSwitchControl *via_;
    NoticeBanner *lastResult_;
    SettingsSection *connection_;
    Label *publicLabel_;
    Label *publicValue_;
    IconButton *refreshPublic_;
    Spinner *publicSpinner_;
    QWidget *viaAppActions_;
    Button *rerun_;
    Button *restore_;
    QWidget *manualActions_;
    Label *configureLabel_;
    Button *connect_;
    ManualGatewaySetupSection *manual_;
    EgressSection *egress_;
    SettingsSection *details_;
    SettingsValueRow *userRow_;
    SettingsValueRow *ipRow_;
    SettingsValueRow *thisComputerRow_;
    Button *remove_;
};

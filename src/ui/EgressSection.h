// The allowed networks of one managed device: "Same as this computer", a switch per network of this
// computer, the remembered networks it no longer has, the confirmation before the device may bypass the
// VPN, and what the check of the choice reports.
#pragma once

#include "devices/Device.h"
#include "foundation/Localization.h"
#include "gateway/GatewayModel.h"
#include "networks/NetworkList.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class BypassConfirmSheet;
class DevicesModel;
class Label;
class NoticeBanner;
class SettingsSection;
class SettingsToggleRow;
class Switch;

class EgressSection : public QWidget {
    Q_OBJECT
public:
    EgressSection(DevicesModel &devices, GatewayModel &gateway, QWidget *parent = nullptr);
    // A confirmation still open goes with the section.
    ~EgressSection() override;

    // The device as the list was last published; another device drops a pending confirmation.
    void setDevice(const Device &device);
    // Draws again from the models.
    void refresh();

    SettingsSection *section() const { return section_; }
    SettingsToggleRow *sameAsThisComputerRow() const { return same_; }
    // The switch of the network with this key, or of a remembered network this computer lacks.
    Switch *networkSwitch(const std::string &key) const;
    Switch *missingSwitch(const std::string &key) const;
    // The confirmation while a change waits for it.
    BypassConfirmSheet *confirmation() const;

    QWidget *verifyingLine() const { return verifying_; }
    Label *routeLine() const { return route_; }
    NoticeBanner *unavailableBanner() const { return unavailable_; }

private:
    // The change that waits for the bypass confirmation.
    struct PendingPolicy {
        Networks::EgressPolicy policy;
        std::string network; // the title of the network switched on
    };

    void toggle(const Networks::ThisComputerNetwork &network, bool on);
    void rebuildRows();
    void refreshStatus();
    void present(PendingPolicy pending);
    void clearPending();
    bool checking() const;

    DevicesModel &devices_;
    GatewayModel &gateway_;
    Device device_;
    std::optional<PendingPolicy> pending_;
    QPointer<BypassConfirmSheet> sheet_;

    SettingsSection *section_;
    SettingsToggleRow *same_;
    std::vector<std::pair<std::string, Switch *>> networkSwitches_;
    std::vector<std::pair<std::string, Switch *>> missingSwitches_;
    // What the rows were made from; they are made again only when it changes.
    struct Shown {
        std::vector<Networks::ThisComputerNetwork> networks;
        std::vector<Networks::AllowedNet> missing;
        bool ownPolicy = false;
        ResolvedLanguage language = ResolvedLanguage::en;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> shown_;

    QWidget *verifying_;
    Label *verifyingText_;
    Label *route_;
    NoticeBanner *unavailable_;
    NoticeBanner *verified_;
    NoticeBanner *notice_;
};

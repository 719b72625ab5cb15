/*
 * Shows which networks one device may use and sends changes of that choice to
 * DevicesModel::setEgress. The switches read their state from device_, which changes in setDevice
 * alone, so a stored change appears once the device is handed in again. A refresh sets the texts,
 * makes the rows again if their inputs changed, and then brings switches and status lines up to
 * date. A change that needs the bypass confirmation waits in pending_ beside its sheet until it is
 * allowed or dropped.
 */
#include "ui/EgressSection.h"

#include "foundation/LanguageManager.h"
#include "foundation/Texts.h"
#include "models/DevicesModel.h"
#include "ui/Animations.h"
#include "ui/NetworkTexts.h"
#include "ui/NetworkViews.h"
#include "ui/Spinner.h"
#include "ui/ViewKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A remembered network this computer no longer has: its stored name and a switch that only turns off.
class MissingNetworkRow : public SettingsRow {
public:
    MissingNetworkRow(const Networks::AllowedNet &entry, Switch *control)
        : name_(new Label(TextStyle::body, {ColorName::secondaryLabel})),
          note_(new Label(TextStyle::caption, {ColorName::tertiaryLabel})) {
        content()->setSpacing(10);
        auto *icon = new SymbolView(sym("questionmark.circle"), 15, {ColorName::tertiaryLabel});
        icon->setBox({22, 22});
        content()->addWidget(icon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        name_->setWrap(Label::Wrap::lines);
        name_->setText(entry.name);
        // Set once, at construction; a language change still reaches it because Shown includes the
        // language, so rebuildRows makes a new row.
        note_->setText(loc("network.notOnThisMac", "not on this computer"));
        texts->addWidget(name_);
        texts->addWidget(note_);
        content()->addLayout(texts, 1);
        content()->addSpacing(12);
        content()->addWidget(control, 0, Qt::AlignVCenter);
    }

private:
    Label *name_;
    Label *note_;
};

// Gives null when no row has the key, which is also the answer for every key while the device
// follows this computer, since both lists are empty then.
Switch *findSwitch(const std::vector<std::pair<std::string, Switch *>> &switches, const std::string &key) {
    for (const auto &[k, s] : switches)
        if (k == key)
            return s;
    return nullptr;
}

} // namespace

EgressSection::EgressSection(DevicesModel &devices, GatewayModel &gateway, QWidget *parent)
    : QWidget(parent), devices_(devices), gateway_(gateway), section_(new SettingsSection),
      same_(new SettingsToggleRow), verifying_(new QWidget),
      verifyingText_(new Label(TextStyle::callout, {ColorName::secondaryLabel})),
      route_(new Label(TextStyle::callout, {ColorName::secondaryLabel})), unavailable_(new NoticeBanner),
      verified_(new NoticeBanner), notice_(new NoticeBanner) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(section_);
    section_->card()->addRow(same_);

    auto *verifyingRow = new QHBoxLayout(verifying_);
    verifyingRow->setContentsMargins(4, 0, 4, 0);
    verifyingRow->setSpacing(8);
    verifyingRow->addWidget(new Spinner(Spinner::Size::small), 0, Qt::AlignVCenter);
    verifyingText_->setWrap(Label::Wrap::lines);
    verifyingRow->addWidget(verifyingText_, 1);
    route_->setWrap(Label::Wrap::lines);
    route_->setContentsMargins(4, 0, 4, 0);
    // The order here is the order on screen, and it puts the notice last. All start hidden until
    // refreshStatus picks what applies. The casts give the braced list one element type, without
    // which the loop would not compile.
    for (QWidget *w : {verifying_, static_cast<QWidget *>(unavailable_), static_cast<QWidget *>(verified_),
                       static_cast<QWidget *>(route_), static_cast<QWidget *>(notice_)}) {
        w->hide();
        l->addWidget(w);
    }

    // "Same as this computer": on follows this computer; off starts from its own network and every
    // live VPN and tunnel. Neither way asks for a confirmation.
    same_->control()->bind([this] { return !device_.egress.has_value(); },
                           [this](bool on) {
                               // No policy is the form in which "same as this computer" is stored,
                               // so switching on passes an empty optional. Switching off takes its
                               // start from the network snapshot, not from whatever the device had
                               // been allowed before.
                               std::optional<Networks::EgressPolicy> next;
                               if (!on)
                                   next = devices_.net().initialPolicy();
                               devices_.setEgress(device_.ip, next);
                           });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &EgressSection::refresh);
}

EgressSection::~EgressSection() {
    // The sheet is handed window() as its parent, not this section, so it could outlive the
    // section while its callbacks still hold this. Deleting is harmless if the sheet is already
    // gone, as the QPointer is null then.
    delete sheet_.data();
}

void EgressSection::setDevice(const Device &device) {
    // Has to happen on a change of address: the confirmation stores its policy under device_.ip as
    // read at that moment, so one left open would give the former device's choice to the new one.
    if (device.ip != device_.ip)
        clearPending();
    device_ = device;
    refresh();
}

bool EgressSection::checking() const {
    return devices_.egressChecking().count(device_.ip) > 0;
}

BypassConfirmSheet *EgressSection::confirmation() const {
    return sheet_;
}

Switch *EgressSection::networkSwitch(const std::string &key) const {
    return findSwitch(networkSwitches_, key);
}

Switch *EgressSection::missingSwitch(const std::string &key) const {
    return findSwitch(missingSwitches_, key);
}

void EgressSection::refresh() {
    const Networks::NetworkSnapshot &net = devices_.net();
    bool own = device_.egress.has_value();
    section_->setTitle(loc("network.policy.title", "Allowed Networks"));
    section_->setFooter(
        device_.hasSSHLogin()
            ? loc("network.policy.noteWithVerify",
                  "Changes apply immediately without an admin password. After switching, the "
                  "app verifies internet access from the device and reverts to \"Same as this "
                  "computer\" if unreachable.")
            : loc("network.policy.noteGatewayOnly",
                  "Changes apply immediately on this computer's gateway without an admin "
                  "password."));
    same_->setTitle(loc("network.policy.sameAsMac", "Same as this computer (any network)"));
    same_->setSubtitle(NetworkTexts::sameAsThisComputerSubtitle(own, net.thisComputerEgress()));
    same_->setHelpText(loc("network.policy.toggleHelp",
                           "When on, the device follows this computer's active route (including VPN). Turn "
                           "off to pick specific networks."));
    // Switching off takes the first policy from the network snapshot, so the row waits until that
    // is loaded. It is also locked while a check of this device runs.
    same_->setDisabled(!net.loaded || checking());
    same_->control()->refresh();

    // Comes before the loops because it may replace the switches they walk. The loops are needed
    // even when the rows stay: allowing a second network this computer has leaves the inputs of
    // the rows equal, and only control->refresh() moves the switch.
    rebuildRows();
    for (const auto &[key, control] : networkSwitches_) {
        control->setEnabled(!checking());
        control->refresh();
    }
    for (const auto &[key, control] : missingSwitches_) {
        control->setEnabled(!checking());
        control->refresh();
    }
    refreshStatus();
}

void EgressSection::rebuildRows() {
    const Networks::NetworkSnapshot &net = devices_.net();
    Shown next;
    next.ownPolicy = device_.egress.has_value();
    // A device without its own policy leaves both lists empty, so nothing but the "same as this
    // computer" row remains.
    if (next.ownPolicy) {
        next.networks = net.networks;
        next.missing = net.missing(*device_.egress);
    }
    next.language = LanguageStore::resolved();
    // On the first call shown_ is empty and equals nothing, so the rows are made. Later an equal
    // state keeps the existing rows and their switches.
    if (shown_ == next)
        return;
    shown_ = next;
    // The one row kept is same_, added first by the constructor and used for the section's whole
    // life. The two lists hold bare pointers to switches in the other rows, so they are emptied
    // together with them.
    section_->card()->truncateRows(1);
    networkSwitches_.clear();
    missingSwitches_.clear();
    for (const Networks::ThisComputerNetwork &n : next.networks) {
        auto *control = new Switch(Switch::Size::small);
        std::string key = n.id;
        // The key and the network are captured by copy because the loop runs over the local next.
        // device_ is read at each call instead, so a device set later shows without binding again.
        control->bind([this, key] { return device_.egress && device_.egress->allows(key); },
                      [this, n](bool on) { toggle(n, on); });
        control->setAccessibleName(QString::fromStdString(n.title()));
        auto *row = new NetworkRow(n);
        row->content()->addWidget(control, 0, Qt::AlignVCenter);
        section_->card()->addRow(row);
        networkSwitches_.emplace_back(key, control);
    }
    for (const Networks::AllowedNet &entry : next.missing) {
        auto *control = new Switch(Switch::Size::small);
        std::string key = entry.key;
        // The row exists because the policy still remembers the network, hence the constant true.
        // Switching off stores a policy without the entry and asks for no confirmation; the row
        // leaves at the refresh after the device is handed in again.
        control->bind([] { return true; },
                      [this, key](bool on) {
                          if (!on)
                              devices_.setEgress(device_.ip, devices_.policyToggling(device_, key, false));
                      });
        control->setAccessibleName(QString::fromStdString(entry.name));
        section_->card()->addRow(new MissingNetworkRow(entry, control));
        missingSwitches_.emplace_back(key, control);
    }
}

void EgressSection::refreshStatus() {
    // At most one status line, in this order; the notice of the last change or check stands below it.
    bool isChecking = checking();
    // Each state rules out the ones after it: a running check hides the rest, and an unavailable
    // choice leaves route empty. A verified address is looked up only for a route, so an older
    // result cannot show without one.
    bool unavailable = !isChecking && devices_.egressUnavailable(device_);
    std::optional<std::string> route;
    if (!isChecking && !unavailable && device_.egress)
        route = devices_.egressNow(device_);
    std::optional<std::string> verifiedIP;
    if (route) {
        auto found = devices_.egressVerified().find(device_.ip);
        if (found != devices_.egressVerified().end())
            verifiedIP = found->second;
    }

    verifying_->setVisible(isChecking);
    verifyingText_->setText(loc("network.policy.verifying", "Verifying internet access from device…"));
    unavailable_->setVisible(unavailable);
    unavailable_->set(loc("network.policy.noneAvailable",
                          "None of the allowed networks are available — this device is currently offline."),
                      {ColorName::orange}, sym("exclamationmark.triangle.fill"));
    // With a route, exactly one of these two shows: the green banner if a verified address is
    // known for the device, else the plain line. Without a route both are hidden, and their texts
    // are left alone because there is nothing to dereference.
    verified_->setVisible(route && verifiedIP);
    route_->setVisible(route && !verifiedIP);
    if (route && verifiedIP)
        verified_->set(L::network::policyRoutingVerified(*route, *verifiedIP), {ColorName::green},
                       sym("checkmark.circle.fill"));
    if (route && !verifiedIP)
        route_->setText(L::network::policyRoutingCurrent(*route));

    // Looked up apart from the states above, so a notice may stand below any of them, even during
    // a check.
    auto notice = devices_.egressNotice().find(device_.ip);
    bool hasNotice = notice != devices_.egressNotice().end();
    notice_->setVisible(hasNotice);
    if (hasNotice)
        notice_->set(text(notice->second), {ColorName::orange}, sym("exclamationmark.triangle.fill"));
}

void EgressSection::toggle(const Networks::ThisComputerNetwork &network, bool on) {
    // Worked out before anything is stored, since the test below weighs the device's present
    // policy against this one.
    Networks::EgressPolicy next = devices_.policyToggling(device_, network.id, on);
    // Nothing is stored until the user allows it, so the switch stays off meanwhile.
    if (NetworkTexts::needsBypassConfirmation(on, device_.egress, next, devices_.net())) {
        present(PendingPolicy{std::move(next), network.title()});
        return;
    }
    devices_.setEgress(device_.ip, next);
}

void EgressSection::present(PendingPolicy pending) {
    // Must come before pending_ is set, because it empties pending_ as well as discarding an
    // earlier sheet. Two requests in a row thus leave just the second one waiting.
    clearPending();
    pending_ = std::move(pending);
    sheet_ = new BypassConfirmSheet(
        device_.name, pending_->network,
        [this] {
            // clearPending empties pending_, so an answer that arrives after that stores nothing.
            if (!pending_)
                return;
            // A copy, so the policy handed to setEgress does not depend on pending_ staying set
            // during that call.
            Networks::EgressPolicy policy = pending_->policy;
            devices_.setEgress(device_.ip, policy);
            clearPending();
        },
        [this] { clearPending(); }, window());
    sheet_->present();
}

void EgressSection::clearPending() {
    pending_.reset();
    Sheet::discard(sheet_);
    // The user has already flipped the switch whose change was waiting. Reading device_ again puts
    // it back to off if the change was dropped.
    for (const auto &[key, control] : networkSwitches_)
        control->refresh();
}

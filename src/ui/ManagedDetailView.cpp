/*
 * Shows one managed device on a page that is built once and refilled on each change. setDevice()
 * stores a copy of the record; that call and the signals of the two models and the language
 * manager ask for a refresh. refresh() fills the sections from the copy and from the state the
 * devices model holds for its address, so a changed record reaches the page only through
 * setDevice(). The buttons alter nothing here: they call the devices model or emit a signal, and
 * the result returns through a refresh.
 */
#include "ui/ManagedDetailView.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "ui/Button.h"
#include "ui/DeviceIcon.h"
#include "ui/EgressSection.h"
#include "ui/IconButton.h"
#include "ui/ManualGatewaySetupSection.h"
#include "ui/Spinner.h"
#include "ui/StatusTexts.h"
#include "ui/ViewKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

// The widgets start without a parent and mostly without text. The page's layouts adopt them, and
// refresh() writes their texts, so a change of language needs no rebuilding.
ManagedDetailView::ManagedDetailView(GatewayModel &gateway, DevicesModel &devices, QWidget *parent)
    : DetailPage(parent), gateway_(gateway), devices_(devices), header_(new DetailHeader),
      via_(new HeaderSwitchControl), lastResult_(new NoticeBanner), connection_(new SettingsSection),
      publicLabel_(new Label(TextStyle::body)),
      publicValue_(new Label(TextStyle::callout, {ColorName::secondaryLabel})),
      refreshPublic_(new IconButton(sym("arrow.clockwise"), 12, {ColorName::secondaryLabel},
                                    {ColorName::label}, {20, 20})),
      publicSpinner_(new Spinner(Spinner::Size::mini)), viaAppActions_(new QWidget),
      rerun_(new Button({}, Button::Style::bordered)), restore_(new Button({}, Button::Style::bordered)),
      manualActions_(new QWidget), configureLabel_(new Label(TextStyle::body, {ColorName::secondaryLabel})),
      connect_(new Button({}, Button::Style::prominent)),
      manual_(
          new ManualGatewaySetupSection({}, std::nullopt,
                                        [this] {
                                            // Reads device_ when the button is pressed, so the
                                            // section built before any device is known still asks
                                            // for the one on show.
                                            emit guideRequested(ManualGuideTarget{device_.ip, device_.name});
                                        })),
      egress_(new EgressSection(devices, gateway)), details_(new SettingsSection),
      userRow_(new SettingsValueRow({}, {}, true)), ipRow_(new SettingsValueRow({}, {}, true)),
      thisComputerRow_(new SettingsValueRow({}, {}, true)),
      remove_(new Button({}, Button::Style::bordered, Button::Role::destructive)) {
    QVBoxLayout *page = column();
    header_->setTrailing(via_);
    page->addWidget(header_);
    page->addWidget(lastResult_);
    page->addWidget(buildConnection());
    page->addWidget(manual_);
    page->addWidget(egress_);
    page->addWidget(buildDetails());
    page->addLayout(buildRemoveRow());
    page->addStretch(1);

    connectActions();
    connect(&devices_, &DevicesModel::changed, this, &ManagedDetailView::refreshWhenShown);
    connect(&gateway_, &GatewayModel::changed, this, &ManagedDetailView::refreshWhenShown);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &ManagedDetailView::refreshWhenShown);
    // The guide stays hidden until the owner of the page turns it on and listens to
    // guideRequested.
    setOffersGuide(false);
}

// Connection: the public address with its refresh, then setup or restore.
QWidget *ManagedDetailView::buildConnection() {
    auto *publicRow = new SettingsRow;
    publicRow->content()->setSpacing(10);
    publicRow->content()->addWidget(publicLabel_, 0, Qt::AlignVCenter);
    publicRow->content()->addStretch(1);
    publicValue_->setStyle(TextStyle::callout, std::nullopt, true);
    publicValue_->setSelectable(Label::Select::yes);
    publicRow->content()->addWidget(publicValue_, 0, Qt::AlignVCenter);
    // The refresh button and the spinner take turns in this box. Its fixed size keeps the address
    // from moving sideways when one replaces the other.
    auto *refreshBox = new QWidget;
    refreshBox->setFixedSize(20, 20);
    auto *refreshLayout = Layouts::row(refreshBox, 0);
    refreshLayout->addWidget(refreshPublic_, 0, Qt::AlignCenter);
    refreshLayout->addWidget(publicSpinner_, 0, Qt::AlignCenter);
    publicRow->content()->addWidget(refreshBox, 0, Qt::AlignVCenter);
    connection_->card()->addRow(publicRow);

    // Both sets of actions share this row, and refreshConnection() shows one of them: re-run and
    // restore for a device set up via the app, otherwise the label with the connect button.
    auto *actions = new SettingsRow;
    auto *viaApp = Layouts::row(viaAppActions_, 10);
    viaApp->addWidget(rerun_);
    viaApp->addWidget(restore_);
    viaApp->addStretch(1);
    auto *manual = Layouts::row(manualActions_, 12);
    configureLabel_->setWrap(Label::Wrap::lines);
    manual->addWidget(configureLabel_, 1);
    manual->addSpacing(12);
    manual->addWidget(connect_, 0, Qt::AlignVCenter);
    actions->content()->addWidget(viaAppActions_, 1);
    actions->content()->addWidget(manualActions_, 1);
    connection_->card()->addRow(actions);
    return connection_;
}

QWidget *ManagedDetailView::buildDetails() {
    details_->card()->addRow(userRow_);
    details_->card()->addRow(ipRow_);
    details_->card()->addRow(thisComputerRow_);
    return details_;
}

QLayout *ManagedDetailView::buildRemoveRow() {
    // Has no parent yet; the constructor passes it to addLayout(), which takes it over.
    auto *removeRow = new QHBoxLayout;
    removeRow->setContentsMargins(0, 2, 0, 0);
    removeRow->addStretch(1);
    removeRow->addWidget(remove_);
    return removeRow;
}

void ManagedDetailView::connectActions() {
    // The switch reads the stored record and writes to the model. Its new position is confirmed
    // once setDevice() brings the changed record and refresh() reads it again.
    via_->control()->bind([this] { return device_.enabled; },
                          [this](bool on) { devices_.setEnabled(device_.ip, on); });
    connect(refreshPublic_, &QAbstractButton::clicked, this,
            [this] { devices_.refreshPublic(device_.ip, true); });
    // Re-run and connect open the same kind of session; they differ in which state of the device
    // shows them.
    connect(rerun_, &QPushButton::clicked, this, [this] { openSession(SessionMode::setup); });
    connect(restore_, &QPushButton::clicked, this, [this] { openSession(SessionMode::rollback); });
    connect(connect_, &QPushButton::clicked, this, [this] { openSession(SessionMode::setup); });
    connect(remove_, &QPushButton::clicked, this, [this] { emit removeRequested(device_); });
}

void ManagedDetailView::setDevice(const Device &device) {
    // Stored before the refresh is asked for, as refresh() and the button handlers read device_
    // and take no argument.
    device_ = device;
    refreshWhenShown();
}

void ManagedDetailView::setOffersGuide(bool on) {
    // The section may have no guide button, and then there is nothing to show or hide.
    if (manual_->guideButton())
        manual_->guideButton()->setVisible(on);
}

void ManagedDetailView::openSession(SessionMode mode) {
    // The setup sheet shows for the session the model publishes.
    devices_.openSession(mode, device_.ip, device_.mac, device_.name, device_.name, device_.user);
}

void ManagedDetailView::refresh() {
    const Device &d = device_;
    DeviceState state = devices_.state(d.ip);
    bool ssh = d.hasSSHLogin();
    // viaApp may be unset, which counts as not set up via the app, here and in the sections below.
    DeviceStatus::Mode mode = DeviceStatus::mode(d.viaApp.value_or(false), ssh);

    header_->setIcon(DeviceIcon::symbol(d.name, ssh, false),
                     {DeviceStatus::iconTint(d.enabled, state.reachable)});
    header_->setTitle(d.name);
    header_->setSubtitle(DeviceStatus::address(d) + " · " + DeviceStatus::modeText(mode));
    Badge badge = DeviceStatus::managedBadge(d.enabled, state.reachable);
    header_->setBadge(badge.text, {badge.color});
    via_->setCaption(loc("device.viaThisMac", "Via This Computer"));
    via_->setHelpText(
        d.enabled ? loc("device.toggleOnHelp", "On: this device routes internet through this computer.")
                  : loc("device.toggleOffHelp",
                        "Off: this device has no internet access (router bypass is blocked)."));
    via_->control()->refresh();

    // There may be no session at all, so that is checked first. A session for another device does
    // not count as open here.
    bool sessionOpen = devices_.session() && devices_.session()->ip() == d.ip;
    std::optional<std::string> last = DeviceStatus::lastResult(devices_.activity(d.ip), sessionOpen);
    lastResult_->setVisible(last.has_value());
    if (last)
        lastResult_->set(*last, {ColorName::orange}, sym("exclamationmark.triangle.fill"));

    // The SSH login decides between two sections that never show together: with it the connection
    // section, without it the manual one, and that only if the model has a configuration. Without
    // either, both are hidden.
    connection_->setVisible(ssh);
    if (ssh)
        refreshConnection();
    std::optional<Networks::ManualGatewayConfig> config;
    if (!ssh)
        config = devices_.manualGatewayConfig(d.ip);
    manual_->setVisible(config.has_value());
    if (config)
        manual_->setConfig(*config);

    egress_->setDevice(d);
    refreshDetails();
    remove_->setText(loc("device.removeFromListEllipsis", "Remove from List…"));
}

void ManagedDetailView::refreshConnection() {
    const Device &d = device_;
    connection_->setTitle(loc("device.sectionConnection", "Connection"));
    publicLabel_->setText(loc("device.publicIpAddress", "Public IP address"));
    // Addresses are monospaced; the dash without one is drawn as in the rows of text (the monospaced one is
    // a thin line that reads too faintly).
    std::string publicLine = devices_.publicLine(d.ip);
    // Compared with the very text the status code uses for a missing address, so the style follows
    // what is shown. It is chosen anew at each refresh, as an address can appear or go.
    bool dash = publicLine == ThisComputerStatus::kDash;
    publicValue_->setStyle(dash ? TextStyle::body : TextStyle::callout, std::nullopt, !dash);
    publicValue_->setText(publicLine);
    bool canRefresh = devices_.canShowPublic(d.ip);
    bool checking = devices_.state(d.ip).publicIP.kind == PublicIPView::Kind::checking;
    // The parent is the fixed box, so hiding it takes the button and the spinner away together.
    // Inside it one of the two shows: the spinner while checking, the button otherwise.
    refreshPublic_->parentWidget()->setVisible(canRefresh);
    refreshPublic_->setVisible(!checking);
    refreshPublic_->setEnabled(!checking);
    publicSpinner_->setVisible(checking);
    refreshPublic_->setToolTip(
        toQString(loc("device.refreshPublicIpHelp", "Refresh the computer's public IP address")));
    // The button shows only a symbol, so its tooltip also serves as its name for assistive
    // technology.
    refreshPublic_->setAccessibleName(refreshPublic_->toolTip());

    bool viaApp = d.viaApp.value_or(false);
    // A running setup disables all three session buttons, so no second one can be started from
    // here. The tooltips of re-run and connect then give the reason.
    bool busy = devices_.setupBusy(d.ip);
    std::string inProgress = loc("device.setupInProgress", "Setup is currently running for the computer.");
    viaAppActions_->setVisible(viaApp);
    manualActions_->setVisible(!viaApp);
    rerun_->setText(loc("device.rerunSetup", "Re-run Setup…"));
    rerun_->setEnabled(!busy);
    rerun_->setToolTip(toQString(
        busy ? inProgress : loc("device.rerunSetupHelp", "Configure routing through this computer again")));
    restore_->setText(loc("device.restoreDirectEllipsis", "Restore Direct Internet…"));
    restore_->setEnabled(!busy);
    restore_->setToolTip(
        toQString(loc("device.restoreDirectHelp", "Restore direct internet access through your router")));
    configureLabel_->setText(loc("device.configureRoutingLabel", "Configure routing on the computer"));
    connect_->setText(loc("device.connectViaMacEllipsis", "Connect via This Computer…"));
    connect_->setEnabled(!busy);
    connect_->setToolTip(
        toQString(busy ? inProgress
                       : loc("device.connectViaMacHelp",
                             "Configure the computer to route internet through this computer")));
}

void ManagedDetailView::refreshDetails() {
    const Device &d = device_;
    bool ssh = d.hasSSHLogin();
    details_->setTitle(loc("device.sectionDetails", "Details"));
    // The footer depends on the same mode as the header's subtitle and is worked out from the same
    // two values, so the two agree.
    details_->setFooter(DeviceStatus::detailsFooter(DeviceStatus::mode(d.viaApp.value_or(false), ssh)));
    // Without an SSH login the row is hidden, though its value is still written.
    userRow_->setVisible(ssh);
    userRow_->setLabel(loc("device.username", "Username"));
    userRow_->setValue(d.user);
    ipRow_->setLabel(loc("common.localIp", "Local IP"));
    ipRow_->setValue(d.ip);
    thisComputerRow_->setLabel(loc("common.macAddress", "MAC address"));
    // A missing address and an empty one both read as unknown, so the row is never blank.
    thisComputerRow_->setValue(d.mac && !d.mac->empty() ? *d.mac : loc("common.unknown", "unknown"));
}

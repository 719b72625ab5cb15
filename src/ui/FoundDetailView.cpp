/*
 * Shows one scanned host and offers the ways to add it that fit its state. The constructor builds
 * the rows and buttons once, without texts; refresh() then fills in the texts and decides what
 * shows, from host_, offersGuide_ and the devices model. A new host, a change of the model and a
 * change of language all lead there through refreshWhenShown. The buttons report to the owner by
 * signals, and only the add-and-guide button also changes the model.
 */
#include "ui/FoundDetailView.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "models/DevicesModel.h"
#include "ui/Button.h"
#include "ui/DeviceIcon.h"
#include "ui/ManualGatewaySetupSection.h"
#include "ui/StatusTexts.h"
#include "ui/ViewKit.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

FoundDetailView::FoundDetailView(DevicesModel &devices, QWidget *parent)
    : DetailPage(parent), devices_(devices), header_(new DetailHeader), info_(new SettingsSection),
      ipRow_(new SettingsValueRow({}, {}, true)), thisComputerRow_(new SettingsValueRow({}, {}, true)),
      sshRow_(new SettingsValueRow({}, {}, false)), problem_(new NoticeBanner), setup_(new SettingsSection),
      connect_(new Button({}, Button::Style::prominent)), adopt_(new Button({}, Button::Style::bordered)),
      addGuide_(new Button({}, Button::Style::prominent)), guide_(new Button({}, Button::Style::bordered)),
      manual_(new ManualGatewaySetupSection({})) {
    QVBoxLayout *page = column();
    page->addWidget(header_);
    info_->card()->addRow(ipRow_);
    info_->card()->addRow(thisComputerRow_);
    info_->card()->addRow(sshRow_);
    page->addWidget(info_);
    page->addWidget(problem_);

    auto *buttons = new SettingsRow;
    buttons->content()->setSpacing(10);
    for (Button *b : {connect_, adopt_, addGuide_, guide_})
        buttons->content()->addWidget(b, 0, Qt::AlignVCenter);
    buttons->content()->addStretch(1);
    setup_->card()->addRow(buttons);
    page->addWidget(setup_);
    page->addWidget(manual_);
    page->addStretch(1);

    // The lambdas read host_ at the click, so the signal carries the host set last, not the one
    // present at construction.
    connect(connect_, &QPushButton::clicked, this,
            [this] { emit setupRequested(SessionMode::setup, host_); });
    connect(adopt_, &QPushButton::clicked, this, [this] { emit setupRequested(SessionMode::adopt, host_); });
    connect(addGuide_, &QPushButton::clicked, this, &FoundDetailView::addAndOpenGuide);
    connect(guide_, &QPushButton::clicked, this, [this] { emit guideRequested(guideTarget()); });
    connect(&devices_, &DevicesModel::changed, this, &FoundDetailView::refreshWhenShown);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &FoundDetailView::refreshWhenShown);
}

void FoundDetailView::setHost(const DiscoveredHost &host) {
    host_ = host;
    refreshWhenShown();
}

void FoundDetailView::setOffersGuide(bool on) {
    offersGuide_ = on;
    refreshWhenShown();
}

ManualGuideTarget FoundDetailView::guideTarget() const {
    return ManualGuideTarget{host_.ip, host_.name.value_or(host_.ip)};
}

void FoundDetailView::addAndOpenGuide() {
    // Adding makes the host a managed device and the window moves to its page; the guide opens either way.
    DiscoveredHost host = host_;
    // Taken before the model is called: its change signal may lead to a setHost() that replaces
    // host_, and the guide must still open for the host that was clicked.
    ManualGuideTarget target = guideTarget();
    // Adding the device may get this page deleted by whoever reacts to it. The guarded pointer is
    // null then, and the signal is skipped instead of being sent from a destroyed object.
    QPointer<FoundDetailView> self(this);
    devices_.addManualDevice(host);
    if (self)
        emit self->guideRequested(target);
}

void FoundDetailView::refresh() {
    const std::optional<std::string> &router = devices_.net().router;
    bool isRouter = router && *router == host_.ip;
    // Decides the lower half of the page: with a problem the banner shows and both setup sections
    // hide, without one the banner gives way to them.
    std::optional<Phrase> problem = devices_.clientProblem(host_.ip);

    header_->setIcon(DeviceIcon::symbol(host_.name, host_.ssh, isRouter),
                     {isRouter ? ColorName::secondaryLabel : ColorName::accent});
    header_->setTitle(host_.name ? *host_.name : loc("common.unnamed", "Unnamed"));
    header_->setSubtitle(host_.ip);
    Badge badge = DeviceStatus::foundBadge(isRouter, host_.ssh);
    header_->setBadge(badge.text, {badge.color});

    info_->setTitle(loc("found.sectionInfo", "Device Info"));
    ipRow_->setLabel(loc("common.localIp", "Local IP"));
    ipRow_->setValue(host_.ip);
    thisComputerRow_->setLabel(loc("common.macAddress", "MAC address"));
    // This row carries the found host's MAC address, or "unknown" when the scan left it empty.
    thisComputerRow_->setValue(host_.mac.empty() ? loc("common.unknown", "unknown") : host_.mac);
    sshRow_->setLabel(loc("found.remoteLoginSsh", "Remote login (SSH)"));
    sshRow_->setValue(host_.ssh ? loc("found.sshAvailable", "Available")
                                : loc("found.sshUnavailable", "Unavailable"));

    problem_->setVisible(problem.has_value());
    // For the router a wording of its own replaces the model's text, but only when the model
    // reports a problem at all.
    if (problem)
        problem_->set(isRouter ? loc("found.routerCannotAdd",
                                     "This is your local network router and cannot be added as a client.")
                               : problem->text(),
                      {ColorName::secondaryLabel}, sym("info.circle.fill"));

    setup_->setVisible(!problem);
    setup_->setTitle(loc("found.sectionSetup", "Setup"));
    setup_->setFooter(
        host_.ssh ? loc("found.sshSetupNote",
                        "Settings on the computer will change only after you confirm on the next step.")
                  : loc("found.manualSetupNote",
                        "Add this device to the list so this computer routes its traffic — a "
                        "step-by-step setup guide for iPhone, iPad, Android, Windows, and consoles "
                        "will open right away."));
    // The SSH flag splits the four buttons into two sets. With SSH, connect and adopt show;
    // without it, add-and-guide shows, joined by the plain guide button only if offersGuide_ is
    // set.
    connect_->setVisible(host_.ssh);
    connect_->setText(loc("common.connectViaThisMac", "Connect via This Computer"));
    connect_->setToolTip(
        toQString(loc("found.connectViaThisMacHelp",
                      "Route the computer through this computer. Nothing changes until you confirm.")));
    adopt_->setVisible(host_.ssh);
    adopt_->setText(loc("found.addAlreadyConfigured", "Add (Already Configured)"));
    adopt_->setToolTip(toQString(loc("found.addAlreadyConfiguredHelp",
                                     "Add the computer to the list without changing its settings.")));
    addGuide_->setVisible(!host_.ssh);
    addGuide_->setText(loc("found.addAndOpenGuide", "Add & Open Guide…"));
    addGuide_->setToolTip(toQString(loc(
        "found.addAndOpenGuideHelp", "Add this device to the list and open the step-by-step setup guide")));
    guide_->setVisible(!host_.ssh && offersGuide_);
    guide_->setText(loc("found.setupGuideEllipsis", "Setup Guide…"));

    std::optional<Networks::ManualGatewayConfig> config;
    // The model is asked only for a host that can be added and has no SSH. It may still return
    // nothing, and the manual section then stays hidden with its former content.
    if (!problem && !host_.ssh)
        config = devices_.manualGatewayConfig(host_.ip);
    manual_->setVisible(config.has_value());
    if (config)
        manual_->setConfig(*config);
}

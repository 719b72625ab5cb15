/*
 * Builds the page for this computer and the placeholder view with its scan button. The page's
 * constructor arranges widgets that have no words yet, binds the switches to the gateway model,
 * connects the change signals and then runs refresh, which fills in texts, tints, visibility and
 * switch states from the model. Later changes of the model, the language or the two device flags
 * lead back to refresh through refreshWhenShown. Network snapshots take a shorter way, straight to
 * the networks section. The all-computers switch and the scan button only emit signals; acting on
 * them is left to whoever listens.
 */
#include "ui/ThisComputerDetailView.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "gateway/Quit.h"
#include "ui/Button.h"
#include "ui/ComboBox.h"
#include "ui/CommandValue.h"
#include "ui/NetworkViews.h"
#include "ui/StatusTexts.h"
#include "ui/ViewKit.h"

#include <QPainter>

// Children are created without a parent and mostly without text: the layouts and cards they are
// added to take them in, and the refresh at the end supplies the words.
ThisComputerDetailView::ThisComputerDetailView(GatewayModel &model, QWidget *parent)
    : DetailPage(parent), model_(model), header_(new DetailHeader), allComputers_(new HeaderSwitchControl),
      release_(new CommandValue), message_(new NoticeBanner), status_(new SettingsSection),
      vpnRow_(new SettingsValueRow({}, {}, false)), routeRow_(new SettingsValueRow({}, {}, false)),
      ifacesRow_(new SettingsValueRow({}, {}, true)), networks_(new NetworksSection),
      settings_(new SettingsSection), killSwitch_(new SettingsToggleRow), autoStart_(new SettingsToggleRow),
      openAtLogin_(new SettingsToggleRow), keepInMenuBar_(new SettingsToggleRow),
      languageLabel_(new Label(TextStyle::body)), language_(new ComboBox),
      openLog_(new Button({}, Button::Style::bordered)),
      quit_(new Button({}, Button::Style::bordered, Button::Role::destructive)) {
    QVBoxLayout *column = this->column();
    header_->setTrailing(allComputers_);
    header_->setDetail(release_);
    column->addWidget(header_);
    column->addWidget(message_);
    column->addWidget(buildStatus());
    column->addWidget(networks_);
    column->addWidget(buildSettings());
    column->addLayout(buildButtons());
    column->addStretch(1);

    // Binding comes before the first refresh, because refresh asks each switch to show its state
    // again and that state comes from the bound getter.
    bindControls();
    connect(&model_, &GatewayModel::changed, this, &ThisComputerDetailView::refreshWhenShown);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &ThisComputerDetailView::refreshWhenShown);
    // Called directly, so the page has its texts before it is first shown. During construction the
    // virtual call runs this class's version, even if a subclass overrides it.
    refresh();
}

// Rows appear in the order they are added. Their labels and values come from refresh, which also
// decides whether the interfaces row is monospaced.
QWidget *ThisComputerDetailView::buildStatus() {
    status_->card()->addRow(vpnRow_);
    status_->card()->addRow(routeRow_);
    status_->card()->addRow(ifacesRow_);
    return status_;
}

// The switches, then the language picker.
QWidget *ThisComputerDetailView::buildSettings() {
    settings_->card()->addRow(killSwitch_);
    settings_->card()->addRow(autoStart_);
    settings_->card()->addRow(openAtLogin_);
    settings_->card()->addRow(keepInMenuBar_);
    auto *languageRow = new SettingsRow;
    languageRow->content()->addWidget(languageLabel_, 1);
    // A screen reader names the picker by its label (on Linux a combo box's own name is its value).
    languageLabel_->setBuddy(language_);
    // Each item carries its language as data and gets its name in refresh. Both reading the choice
    // and selecting the current language go by that data, so the order of kAllAppLanguages affects
    // only the order on screen.
    for (AppLanguage l : kAllAppLanguages)
        language_->addItem(QString(), static_cast<int>(l));
    // The item names are set later and can change with the language, so the width has to follow
    // the contents and not stay as it was at the first showing.
    language_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    languageRow->content()->addWidget(language_, 0, Qt::AlignVCenter);
    settings_->card()->addRow(languageRow);
    return settings_;
}

// The stretch keeps Open Log at the left and Quit at the right. The layout is returned without an
// owner; the constructor's addLayout takes it over.
QLayout *ThisComputerDetailView::buildButtons() {
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->addWidget(openLog_);
    buttons->addStretch(1);
    buttons->addWidget(quit_);
    return buttons;
}

void ThisComputerDetailView::bindControls() {
    // Shows on only when some device is enabled and the gateway is not off: with devices enabled
    // but the phase off, it shows off. A click changes no flag here. It emits the request, and the
    // new state comes back through setDevices or the model.
    Switch *all = allComputers_->control();
    all->bind([this] { return anyEnabled_ && model_.phase() != GatewayModel::Phase::off; },
              [this](bool on) { emit allComputersRequested(on); });
    killSwitch_->control()->bind([this] { return model_.killSwitch(); },
                                 [this](bool on) { model_.setKillSwitch(on); });
    autoStart_->control()->bind([this] { return model_.autoStart(); },
                                [this](bool on) { model_.setAutoStart(on); });
    // The registration answers with the system's state, so a refused change springs back.
    openAtLogin_->control()->bind([this] { return model_.launchAtLogin(); },
                                  [this](bool on) { model_.setLaunchAtLogin(on); });
    keepInMenuBar_->control()->bind([this] { return model_.keepInMenuBar(); },
                                    [this](bool on) { model_.setKeepInMenuBar(on); });
    // The activated signal comes from a user's choice only, so the setCurrentIndex in refresh does
    // not lead back into setLanguage.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        LanguageManager::shared().setLanguage(static_cast<AppLanguage>(language_->itemData(index).toInt()));
    });
    connect(openLog_, &QPushButton::clicked, this, [this] { model_.openLog(); });
    connect(quit_, &QPushButton::clicked, this, [] { Quit::requestTerminate(); });
}

// An unchanged pair returns early, so callers may report the same state repeatedly without
// rebuilding the page's texts. Both flags are stored before the refresh, since it reads both.
void ThisComputerDetailView::setDevices(bool anyEnabled, bool anyManaged) {
    if (anyEnabled == anyEnabled_ && anyManaged == anyManaged_)
        return;
    anyEnabled_ = anyEnabled;
    anyManaged_ = anyManaged;
    refreshWhenShown();
}

// No page refresh is needed, as nothing in refresh reads the snapshot.
void ThisComputerDetailView::setSnapshot(const Networks::NetworkSnapshot &snapshot) {
    networks_->setSnapshot(snapshot);
}

// Rewrites the whole page from the current state, so it can run at any time and repeatedly. A
// language change also arrives here: a translated text set only in the constructor would stay in
// the old language.
void ThisComputerDetailView::refresh() {
    using Phase = GatewayModel::Phase;
    Phase phase = model_.phase();
    bool on = model_.isOn();

    header_->setIcon(model_.iconName(), {ThisComputerStatus::iconTint(phase, anyEnabled_, model_.iconColor(),
                                                                      model_.leftBehind())});
    header_->setTitle(loc("common.thisMac", "This Computer"));
    header_->setSubtitle(ThisComputerStatus::pageSubtitle(phase, anyEnabled_, model_.subtitle()));
    // With no command the row is only hidden and keeps its former text, so read its visibility,
    // not its text, to learn whether there is something to release.
    std::optional<std::string> release = model_.releaseCommand();
    release_->setVisible(release.has_value());
    if (release)
        release_->setCommand(*release);
    Badge badge = ThisComputerStatus::badge(phase, anyEnabled_, model_.vpnExpected(),
                                            model_.otherUsersGateway(), model_.leftBehind());
    header_->setBadge(badge.text, {badge.color});
    allComputers_->setCaption(loc("main.allComputers", "All computers"));
    allComputers_->setHelpText(loc("main.allComputersHelp",
                                   "Turn internet via this computer on or off for all "
                                   "listed computers at once. When off, they have no "
                                   "internet access."));
    // The switch needs at least one managed device to act on and is locked while the model is
    // busy. Its state is read again as well, because the flags and the phase behind it may have
    // changed.
    allComputers_->control()->setEnabled(!model_.busy() && anyManaged_);
    allComputers_->control()->refresh();

    // While a message stands, set runs on every refresh. The banner compares texts, so an
    // unchanged message raises no new accessibility event. Orange makes the banner keep its words
    // in the label colour.
    message_->setVisible(model_.message().has_value());
    if (model_.message())
        message_->set(model_.message()->text(), {ColorName::orange}, sym("exclamationmark.triangle.fill"));

    status_->setTitle(loc("main.sectionStatus", "Status"));
    // The VPN line is shown whether or not the gateway is on; the route and the interfaces depend
    // on it as well.
    vpnRow_->setLabel(loc("main.vpnOnThisMac", "VPN on this computer"));
    vpnRow_->setValue(model_.vpnLine());
    routeRow_->setLabel(loc("main.activeInternetRoute", "Active internet route"));
    routeRow_->setValue(ThisComputerStatus::valueOrDash(on, model_.egress()));
    ifacesRow_->setLabel(loc("main.networkInterfaces", "Network interfaces"));
    // Interface names are monospaced; the dash without them is drawn as in the rows above (the
    // monospaced one is a thin line that reads too faintly).
    std::string interfaces = ThisComputerStatus::valueOrDash(on, model_.natIfs());
    ifacesRow_->setMonospaced(interfaces != ThisComputerStatus::kDash);
    ifacesRow_->setValue(interfaces);

    settings_->setTitle(loc("main.sectionSettings", "Settings"));
    // The footer says what closing the window does, so its wording has to follow the keep-in-tray
    // setting.
    settings_->setFooter(
        model_.keepInMenuBar()
            ? loc("main.settingsMenuBarNote", "Closing the window keeps Corvane running in the "
                                              "tray. Quitting the app disconnects managed computers.")
            : loc("main.settingsKeepOpenNote",
                  "Routing through this computer works only while this app is open. Closing the "
                  "window or quitting disconnects managed computers."));
    // Hiding this first row makes the card recompute its dividers, so the auto-start row then
    // leads the card with no line above it.
    killSwitch_->setVisible(model_.vpnExpected() || model_.vpn());
    killSwitch_->setTitle(loc("main.settingKillSwitch", "Block internet if VPN drops"));
    killSwitch_->setSubtitle(
        loc("main.settingKillSwitchSubtitle",
            "Prevents devices from bypassing VPN (except those with custom allowed networks)"));
    killSwitch_->setHelpText(
        loc("main.settingKillSwitchHelp",
            "Blocks internet for devices while VPN is disconnected so traffic cannot leak."));
    autoStart_->setTitle(loc("main.settingAutoStart", "Start gateway when app opens"));
    autoStart_->setSubtitle(
        loc("main.settingAutoStartSubtitle", "Automatically enable routing for active computers on launch"));
    autoStart_->setHelpText(loc("main.settingAutoStartHelp",
                                "Starts the gateway automatically when the app opens "
                                "(prompts for administrator password once)."));
    openAtLogin_->setTitle(loc("main.settingOpenAtLogin", "Open at login"));
    keepInMenuBar_->setTitle(loc("main.settingKeepInMenuBar", "Keep running in the tray"));
    keepInMenuBar_->setSubtitle(loc("main.settingKeepInMenuBarSubtitle",
                                    "Closing the window minimizes Corvane to "
                                    "the tray instead of stopping the gateway"));
    // The kill switch is refreshed even while its row is hidden, so it is already right when the
    // row appears.
    for (SettingsToggleRow *row : {killSwitch_, autoStart_, openAtLogin_, keepInMenuBar_})
        row->control()->refresh();

    languageLabel_->setText(loc("main.settingLanguage", "Interface language"));
    for (int i = 0; i < language_->count(); ++i)
        language_->setItemText(
            i, toQString(pickerName(static_cast<AppLanguage>(language_->itemData(i).toInt()))));
    // findData gives -1 for a language that is not in the list, which leaves the picker with no
    // selection.
    language_->setCurrentIndex(language_->findData(static_cast<int>(LanguageManager::shared().language())));
    language_->setAccessibleName(languageLabel_->text());

    openLog_->setText(loc("main.openLog", "Open Log"));
    quit_->setText(loc("main.quitApp", "Quit App"));
    quit_->setToolTip(toQString(loc("main.quitAppHelp", "Quit the app — gateway routing will stop.")));
}

// EmptyDetailView

EmptyDetailView::EmptyDetailView(QWidget *parent)
    : QWidget(parent), title_(new Label(TextStyle::title3)),
      body_(new Label(TextStyle::body, {ColorName::secondaryLabel})),
      scan_(new Button({}, Button::Style::prominent)), square_(new QWidget) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(22, 22, 22, 22);
    l->setSpacing(14);
    l->addStretch(1);
    // An empty widget that only reserves 56 by 56 in the layout; paintEvent draws the symbol at
    // its place on the view itself.
    square_->setFixedSize(56, 56);
    l->addWidget(square_, 0, Qt::AlignHCenter);
    // Centred texts that wrap: each in a row of its own between stretches, so the layout asks the
    // label's height for the width it really gets (an aligned item would be measured at another).
    auto centred = [l](Label *label, int maxWidth) {
        label->setWrap(Label::Wrap::lines);
        label->setAlignment(Qt::AlignHCenter);
        label->setMaximumWidth(maxWidth);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        // The label's stretch of 100 against 1 on each side gives it nearly all the width until
        // its maximum. In a row 656 wide the title stops at 480 and the stretches share the other
        // 176, 88 on each side.
        row->addWidget(label, 100);
        row->addStretch(1);
        l->addLayout(row);
    };
    title_->setStyle(TextStyle::title3, QFont::DemiBold);
    centred(title_, 480);
    centred(body_, 420);
    scan_->setSymbol(sym("arrow.clockwise"));
    l->addWidget(scan_, 0, Qt::AlignHCenter);
    l->addStretch(1);
    connect(scan_, &QPushButton::clicked, this, &EmptyDetailView::scanRequested);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &EmptyDetailView::refresh);
    refresh();
}

// Disabled during a scan, so a second one cannot be asked for from here.
void EmptyDetailView::setScanning(bool scanning) {
    scan_->setEnabled(!scanning);
}

void EmptyDetailView::refresh() {
    title_->setText(loc("empty.title", "Select a computer on the left"));
    body_->setText(loc("empty.body",
                       "Saved devices appear under \"My Computers\". Other LAN devices appear below — "
                       "click \"Scan Network\" if yours isn't listed."));
    scan_->setText(loc("empty.scanNetwork", "Scan Network"));
}

// The square's geometry is already in this view's coordinates, so it can be painted on without
// mapping. The transparent outline leaves just the fill, a little stronger in dark (0.14) than in
// light (0.10).
void EmptyDetailView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QRectF r(square_->geometry());
    QColor fill = Theme::color(ColorName::secondaryLabel, Theme::isDark() ? 0.14 : 0.10);
    Surfaces::paint(p, r, 14, fill, Qt::transparent);
    Symbols::paint(p, r, sym("sidebar.left"), 26, Theme::color(ColorName::secondaryLabel));
}

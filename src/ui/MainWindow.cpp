/*
 * Shows the sidebar beside a stack of pages and keeps both on one selection. Changes of the device
 * lists run through refreshLists(), which copies the lists and reconciles the selection; a user's
 * choice runs through select(). Both end in showSelection(), which picks the page, hands over the
 * record and sets the SSH target behind the Terminal action. The add-by-address and guide sheets
 * follow a stored state, and closing one calls the setter that opened it. Sizes are fitted to the
 * screen once, when the window first shows.
 */
#include "ui/MainWindow.h"

#include "foundation/LanguageManager.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "models/DevicesModel.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "ui/Button.h"
#include "ui/DeviceSheets.h"
#include "ui/FocusOrder.h"
#include "ui/FoundDetailView.h"
#include "ui/ManagedDetailView.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/SidebarView.h"
#include "ui/StatusTexts.h"
#include "ui/Symbols.h"
#include "ui/ThisComputerDetailView.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The faint handle between the columns.
class FaintSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle *createHandle() override { return new Handle(orientation(), this); }

private:
    class Handle : public QSplitterHandle {
    public:
        using QSplitterHandle::QSplitterHandle;

    protected:
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            // A line one pixel wide in the middle of the handle: a handle of width 1 puts it at x
            // 0, one of width 5 at x 2.
            p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), Theme::color(ColorName::separator, 1.8));
        }
    };
};

} // namespace

MainWindow::MainWindow(GatewayModel &model, DevicesModel &devices, std::optional<SidebarID> fixedSelection,
                       QWidget *parent)
    : QMainWindow(parent), model_(model), devices_(devices), fixedSelection_(std::move(fixedSelection)),
      splitter_(new FaintSplitter(Qt::Horizontal)), sidebar_(new SidebarView(model, devices)),
      detail_(new QStackedWidget), thisComputerPage_(new ThisComputerDetailView(model)),
      managedPage_(new ManagedDetailView(model, devices)), foundPage_(new FoundDetailView(devices)),
      emptyPage_(new EmptyDetailView), detailColumn_(new QWidget), toolbar_(new QWidget),
      terminal_(new QAction(this)), terminalButton_(new Button({}, Button::Style::bordered)) {
    buildColumns();
    buildToolbar();
    // Comes after buildToolbar() has joined the button to the action, so the changes made here
    // give the button its first text and hide it.
    setSSHTarget(std::nullopt);
    // setManualAdd(), askRemove() and openSetup() use this pointer unchecked, so it is set before
    // connectPages() wires the signals that lead to them.
    deviceSheets_ = new DeviceSheets(this, devices_, [this] { setManualAdd(false); });
    connectPages();
    connectModels();
    // The connections report later changes only, so the current values are handed over once here.
    // readLists() has to run before restoreSelection(), which checks the remembered selection
    // against managed_ and found_.
    thisComputerPage_->setDevices(devices_.anyEnabled(), !devices_.managed().empty());
    thisComputerPage_->setSnapshot(devices_.net());
    emptyPage_->setScanning(devices_.scanning());
    readLists();
    restoreSelection();
    // However the focus got to a control (Tab, a sheet giving it back, assistive technology), the control
    // shows: the page scrolls to it, also sideways on a narrow screen.
    qApp->installEventFilter(this);
}

// The sidebar and the detail column side by side; the detail column is its toolbar (always there, so
// the page never moves) over the page.
void MainWindow::buildColumns() {
    sidebar_->setMinimumWidth(kSidebarMin);
    sidebar_->setMaximumWidth(kSidebarMax);
    detail_->setMinimumSize(kDetailMinWidth, kDetailMinHeight);
    detail_->addWidget(thisComputerPage_);
    detail_->addWidget(managedPage_);
    detail_->addWidget(foundPage_);
    detail_->addWidget(emptyPage_);
    detail_->setAutoFillBackground(true);
    auto *detailLayout = new QVBoxLayout(detailColumn_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(toolbar_);
    detailLayout->addWidget(detail_, 1);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detailColumn_);
    splitter_->setCollapsible(0, false);
    splitter_->setCollapsible(1, false);
    // Extra width goes to the detail column, and the sidebar keeps the width it has.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setHandleWidth(1);
    splitter_->setSizes({kSidebarIdeal, kMaxWidth - kSidebarIdeal});
    setCentralWidget(splitter_);
    setMaximumWidth(kMaxWidth);
    resize(kDefaultWidth, kDefaultHeight);
}

// The Terminal button in the primary-action place: the trailing end of the detail column's toolbar.
void MainWindow::buildToolbar() {
    toolbar_->setObjectName("detailToolbar");
    toolbar_->setFixedHeight(kToolbarHeight);
    auto *toolbarRow = new QHBoxLayout(toolbar_);
    toolbarRow->setContentsMargins(14, 6, 14, 6);
    toolbarRow->addStretch(1);
    toolbarRow->addWidget(terminalButton_);
    terminalButton_->setSymbol(sym("terminal"));
    terminalButton_->setObjectName("terminalButton");
    // The action holds the state and the button mirrors it: a click triggers the action, and each
    // change of the action is copied to the button. Whoever triggers terminalAction() takes the
    // same way to openTerminal().
    connect(terminalButton_, &QPushButton::clicked, terminal_, &QAction::trigger);
    connect(terminal_, &QAction::changed, this, [this] {
        terminalButton_->setVisible(terminal_->isVisible());
        terminalButton_->setEnabled(terminal_->isEnabled());
        terminalButton_->setText(toStdString(terminal_->text()));
        terminalButton_->setToolTip(terminal_->toolTip());
        terminalButton_->setAccessibleDescription(terminal_->toolTip());
    });
    connect(terminal_, &QAction::triggered, this, &MainWindow::openTerminal);
}

// What the sidebar and the pages ask the window for.
void MainWindow::connectPages() {
    auto openGuide = [this](const ManualGuideTarget &target) { setManualGuide(target); };
    managedPage_->setOffersGuide(true);
    connect(managedPage_, &ManagedDetailView::guideRequested, this, openGuide);
    connect(managedPage_, &ManagedDetailView::removeRequested, this,
            [this](const Device &device) { askRemove(device); });
    foundPage_->setOffersGuide(true);
    connect(foundPage_, &FoundDetailView::guideRequested, this, openGuide);
    connect(foundPage_, &FoundDetailView::setupRequested, this, &MainWindow::openSetup);

    connect(sidebar_, &SidebarView::selectionRequested, this, [this](SidebarID id) { select(id); });
    connect(sidebar_, &SidebarView::addByAddressRequested, this, [this] { setManualAdd(true); });
    connect(sidebar_, &SidebarView::aboutRequested, this, &MainWindow::aboutRequested);
    connect(emptyPage_, &EmptyDetailView::scanRequested, &devices_, &DevicesModel::scan);
    connect(thisComputerPage_, &ThisComputerDetailView::allComputersRequested, this, [this](bool on) {
        if (on)
            devices_.enableAll();
        else
            devices_.disableAll();
    });
}

// The selection follows the lists; the pages get the fresh records.
void MainWindow::connectModels() {
    connect(&devices_, &DevicesModel::managedChanged, this, [this] {
        thisComputerPage_->setDevices(devices_.anyEnabled(), !devices_.managed().empty());
        refreshLists();
    });
    connect(&devices_, &DevicesModel::discoveredChanged, this, &MainWindow::refreshLists);
    connect(&devices_, &DevicesModel::scanningChanged, this,
            [this] { emptyPage_->setScanning(devices_.scanning()); });
    // The guide takes its configuration from the devices model through a callback, so an open
    // sheet is told to refresh. The pointer turns null when the sheet is deleted.
    connect(&devices_, &DevicesModel::netChanged, this, [this] {
        thisComputerPage_->setSnapshot(devices_.net());
        if (guideSheet_)
            guideSheet_->refresh();
    });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, [this] {
        refreshTitle();
        // The target stays the same; the call builds the action's text and tooltip again in the
        // new language.
        setSSHTarget(sshTarget_);
    });
}

void MainWindow::select(const std::optional<SidebarID> &selection) {
    // An unchanged selection stores and redraws nothing. A caller that has fresh records for the
    // same selection must call showSelection() itself, as refreshLists() does.
    if (selection == selection_)
        return;
    selection_ = selection;
    // The row of the new selection takes the focus after a sheet, or this computer's row without a
    // selection. refreshLists() may replace it with a neighbour afterwards.
    focusHome_ = selection_.value_or(SidebarID::thisComputer());
    if (std::optional<std::string> stored = Selection::toRemember(fixedSelection_, selection_))
        UserDefaults::setString(Selection::kStoredSelectionKey, *stored);
    showSelection();
}

void MainWindow::restoreSelection() {
    // Set directly and not through select(): selection_ starts as this computer, so restoring that
    // same value would return early and no page would be shown.
    selection_ = Selection::restore(fixedSelection_, UserDefaults::string(Selection::kStoredSelectionKey),
                                    managed_, found_);
    if (std::optional<std::string> stored = Selection::toRemember(fixedSelection_, selection_))
        UserDefaults::setString(Selection::kStoredSelectionKey, *stored);
    showSelection();
}

void MainWindow::reconcileSelection() {
    select(Selection::reconcile(selection_, managed_, found_));
}

void MainWindow::readLists() {
    managed_.clear();
    for (const Device &d : devices_.managed())
        managed_.push_back({d.ip, d.name});
    found_.clear();
    for (const DiscoveredHost &h : devices_.discoveredUnmanaged())
        found_.push_back({h.ip, h.name});
}

void MainWindow::refreshLists() {
    // The old lists are kept because readLists() overwrites them, and the place of a row that is
    // gone can be found only in the list that still had it.
    const std::vector<ListedItem> managedBefore = managed_;
    const std::vector<ListedItem> foundBefore = found_;
    const std::optional<SidebarID> before = selection_;
    readLists();
    reconcileSelection();
    // The selected device left the list (a removal): the focus's place in the sidebar is its neighbour.
    if (before && selection_ == SidebarID::thisComputer() && before != selection_) {
        bool managed = before->kind == SidebarID::Kind::managed;
        // Replaces the home that select() has just set to this computer. With managed devices A, B
        // and C and B selected, removing B passes B, the old list A, B, C and the new list A, C.
        focusHome_ =
            Selection::neighbour(*before, managed ? managedBefore : foundBefore, managed ? managed_ : found_);
    }
    // Needed even when the selection stayed: the selected device may have a changed record, and
    // select() returns early for an equal selection.
    showSelection();
}

void MainWindow::focusAfterSheet() {
    sidebar_->focusRow(focusHome_);
}

void MainWindow::showSelection() {
    sidebar_->setSelection(selection_);
    // The page is made current before it gets its record, so it draws at once.
    std::optional<SSHTarget> ssh;
    // No selection shows this computer's page. Otherwise the kind and the lookup must both fit, as
    // the lookup goes by address alone; a selection whose record is gone ends at the empty page.
    if (!selection_ || selection_->kind == SidebarID::Kind::thisComputer) {
        detail_->setCurrentWidget(thisComputerPage_);
    } else if (const Device *d = findManaged(selection_->ip);
               selection_->kind == SidebarID::Kind::managed && d) {
        detail_->setCurrentWidget(managedPage_);
        managedPage_->setDevice(*d);
        if (d->sshURL())
            ssh = SSHTarget{d->user, d->ip};
    } else if (std::optional<DiscoveredHost> h = findFound(selection_->ip);
               selection_->kind == SidebarID::Kind::found && h) {
        detail_->setCurrentWidget(foundPage_);
        foundPage_->setHost(*h);
    } else {
        detail_->setCurrentWidget(emptyPage_);
    }
    // Still none unless a managed device with an SSH address is shown, so the Terminal button is
    // hidden on the other pages.
    setSSHTarget(ssh);
    refreshTitle();
}

const Device *MainWindow::findManaged(const std::string &ip) const {
    // The device is not owned here. showSelection() uses the pointer at once and keeps only copies
    // of what it needs.
    return devices_.device(ip);
}

std::optional<DiscoveredHost> MainWindow::findFound(const std::string &ip) const {
    // The match is returned as a copy, so it stays valid whatever happens to the list.
    for (const DiscoveredHost &h : devices_.discoveredUnmanaged())
        if (h.ip == ip)
            return h;
    return std::nullopt;
}

void MainWindow::refreshTitle() {
    setWindowTitle(toQString(Selection::detailTitle(selection_, managed_, found_)));
}

void MainWindow::setSSHTarget(std::optional<SSHTarget> target) {
    sshTarget_ = std::move(target);
    terminal_->setVisible(sshTarget_.has_value());
    terminal_->setText(toQString(loc("main.terminal", "Terminal")));
    // Without a terminal program the button says so instead of doing nothing.
    bool installed = Terminal::available();
    terminal_->setEnabled(installed);
    // A missing program takes precedence over the help text. With a program but no target the old
    // tooltip stays, and the action is hidden then.
    if (!installed)
        terminal_->setToolTip(toQString(TerminalTexts::missing()));
    else if (sshTarget_)
        terminal_->setToolTip(toQString(L::main::terminalHelp(sshTarget_->user, sshTarget_->ip)));
}

void MainWindow::openTerminal() {
    if (!sshTarget_)
        return;
    // The program may have gone since the action was enabled. Setting the same target again
    // disables the action and gives it the matching tooltip.
    if (!Terminal::available()) {
        showTerminalProblem(TerminalTexts::missing());
        setSSHTarget(sshTarget_);
        return;
    }
    if (!Terminal::openSSH(sshTarget_->user, sshTarget_->ip))
        showTerminalProblem(TerminalTexts::failed());
}

void MainWindow::showTerminalProblem(const std::string &text) {
    // QToolTip wants screen coordinates: the point is the button's lower left corner, so a button
    // 28 pixels high gives (0, 28) before mapping.
    QToolTip::showText(terminalButton_->mapToGlobal(QPoint(0, terminalButton_->height())), toQString(text),
                       terminalButton_);
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // The fit is done once, so a later show keeps the size the user chose. A show that stays off
    // the screen does not count, and the first real one still fits.
    if (fitted_ || testAttribute(Qt::WA_DontShowOnScreen))
        return;
    fitted_ = true;
    fitToScreen();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    // The filter sits on the application and sees the events of all its objects, so everything but
    // a gained focus leaves at once. Each path returns the base class's answer and swallows
    // nothing itself.
    if (event->type() != QEvent::FocusIn)
        return QMainWindow::eventFilter(watched, event);
    auto *control = qobject_cast<QWidget *>(watched);
    // Controls in other top-level windows, such as a separate dialog, leave focused_ as it is.
    if (!control || control->window() != this)
        return QMainWindow::eventFilter(watched, event);
    const bool same = control == focused_;
    // Remembered for clicks too. If a clicked control gets the focus back after a menu closes, it
    // counts as the same one and the page does not scroll.
    focused_ = control;
    // A click needs no help to show what the user points at, and the page must not move between the press
    // and the release (the click would miss). The focus coming back to the control that had it (the window
    // active again, a menu closed) leaves the page where the user scrolled it.
    if (!same && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason)
        FocusOrder::reveal(*control);
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::focusNextPrevChild(bool next) {
    return FocusOrder::move(*this, next);
}

void MainWindow::fitToScreen() {
    QScreen *s = screen();
    if (!s)
        return;
    QRect frame = frameGeometry();
    QRect client = geometry();
    // The frame around the content: a frame of 964 by 672 around content of 960 by 640 gives 4 by
    // 32.
    QSize decoration(frame.width() - client.width(), frame.height() - client.height());
    // Before the window manager has framed the window: a title bar's worth.
    if (decoration.isNull())
        decoration = QSize(4, 32);
    // What the content may fill: 1280 by 720 available less 4 by 32 leaves 1276 by 688.
    QSize room = s->availableGeometry().size() - decoration;
    fitWidth(room.width());
    // On a small screen (a 768-pixel one at 1.5 times) the page may be shorter than usual; it scrolls.
    // The window's own minimum is what the detail column's gives way to; it follows at once.
    for (int pass = 0; pass < 3 && minimumSizeHint().height() > room.height(); ++pass) {
        // The excess comes off the page's minimum height: a window minimum of 500 in a room of 440
        // is 60 over, so 460 becomes 400. The loop measures again, since the window's minimum need
        // not drop by the same amount, and stops after three passes.
        int over = minimumSizeHint().height() - room.height();
        detail_->setMinimumHeight(std::max(0, detail_->minimumHeight() - over));
        // The minimum height counts in each parent up to the window, so all of them are told.
        // Activating the layout works the new minimum out now instead of in a later event, in time
        // for the next pass.
        for (QWidget *w = detail_; w && w != this; w = w->parentWidget())
            w->updateGeometry();
        if (layout()) {
            layout()->invalidate();
            layout()->activate();
        }
    }
    // The minimum is applied last and wins where the room is smaller still: the window then goes
    // past the screen rather than squeezing its content.
    resize(size().boundedTo(room).expandedTo(minimumSizeHint()));
}

void MainWindow::fitWidth(int room) {
    // 220 + 1 + 560 = 781 with the handle one pixel wide. A room of 781 or more changes nothing.
    const int both = kSidebarMin + splitter_->handleWidth() + kDetailMinWidth;
    if (room >= both)
        return;
    // A screen narrower than both columns (a 1024-pixel one at 1.5 times): the detail column gives way and
    // its pages scroll sideways, their content as wide as on the narrowest usual page, beside its scroll bar.
    detail_->setMinimumWidth(std::max(0, room - kSidebarMin - splitter_->handleWidth()));
    // With a scroll bar 16 pixels wide the content keeps 544, so it is wider than a column of 459
    // and scrolls.
    const int content = kDetailMinWidth - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (DetailPage *page : {static_cast<DetailPage *>(thisComputerPage_),
                             static_cast<DetailPage *>(managedPage_), static_cast<DetailPage *>(foundPage_)})
        page->setContentMinimumWidth(content);
    for (QWidget *w = detail_; w && w != this; w = w->parentWidget())
        w->updateGeometry();
}

void MainWindow::setManualAdd(bool on) {
    // Also ends the circle of calls: closing the sheet calls back with false, and if the state is
    // false already nothing more is done. That is why manualAdd_ is set before the sheet is told.
    if (on == manualAdd_)
        return;
    manualAdd_ = on;
    deviceSheets_->showManualAdd(on);
    emit manualAddChanged(on);
}

void MainWindow::askRemove(std::optional<Device> device) {
    deviceSheets_->setRemoving(std::move(device));
}

const std::optional<Device> &MainWindow::removing() const {
    return deviceSheets_->removing();
}

void MainWindow::openSetup(SessionMode mode, const DiscoveredHost &host) {
    deviceSheets_->openForHost(mode, host);
}

void MainWindow::setManualGuide(std::optional<ManualGuideTarget> target) {
    if (target == manualGuide_)
        return;
    manualGuide_ = std::move(target);
    // An open guide goes first, both when the target is cleared and when another one replaces it,
    // so one guide at most is up. The new target is stored by then.
    Sheet::discard(guideSheet_);
    if (!manualGuide_)
        return;
    // The configuration is looked up by address at each call, so the sheet gets the model's
    // present values and not those from when it opened.
    auto config = [this](const std::string &ip) { return devices_.manualGatewayConfig(ip); };
    guideSheet_ = new ManualSetupGuideSheet(
        *manualGuide_, model_, config, [this] { setManualGuide(std::nullopt); }, this);
    guideSheet_->present();
}

#include "ui/MainWindow.h"

#include "foundation/LanguageManager.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "networks/ManualGatewayConfig.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "ui/DeviceSheets.h"
#include "ui/MacDetailView.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/SidebarView.h"
#include "ui/Symbols.h"

#include <QAction>
#include <QIcon>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>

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
            p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), Theme::color(ColorName::separator, 1.8));
        }
    };
};

} // namespace

MainWindow::MainWindow(GatewayModel &model, std::optional<SidebarID> fixedSelection, QWidget *parent)
    : QMainWindow(parent), model_(model), fixedSelection_(std::move(fixedSelection)),
      splitter_(new FaintSplitter(Qt::Horizontal)), sidebar_(new SidebarView(model)),
      detail_(new QStackedWidget), macPage_(new MacDetailView(model)), emptyPage_(new EmptyDetailView),
      toolbar_(new QToolBar), terminal_(new QAction(this)) {
    sidebar_->setMinimumWidth(kSidebarMin);
    sidebar_->setMaximumWidth(kSidebarMax);
    detail_->setMinimumSize(kDetailMinWidth, kDetailMinHeight);
    detail_->addWidget(macPage_);
    detail_->addWidget(emptyPage_);
    detail_->setAutoFillBackground(true);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->setCollapsible(0, false);
    splitter_->setCollapsible(1, false);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setHandleWidth(1);
    splitter_->setSizes({kSidebarIdeal, kMaxWidth - kSidebarIdeal});
    setCentralWidget(splitter_);
    setMaximumWidth(kMaxWidth);
    resize(kMaxWidth - 40, 680);

    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->addAction(terminal_);
    toolbar_->setObjectName("detailToolbar");
    addToolBar(Qt::TopToolBarArea, toolbar_);
    setSSHTarget(std::nullopt);
    connect(terminal_, &QAction::triggered, this, [this] {
        if (sshTarget_)
            Terminal::openSSH(sshTarget_->user, sshTarget_->ip);
    });

    connect(sidebar_, &SidebarView::selectionRequested, this, [this](SidebarID id) { select(id); });
    connect(sidebar_, &SidebarView::addByAddressRequested, this, [this] { setManualAdd(true); });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, [this] {
        refreshTitle();
        setSSHTarget(sshTarget_);
    });
    restoreSelection();
}

void MainWindow::select(const std::optional<SidebarID> &selection) {
    if (selection == selection_)
        return;
    selection_ = selection;
    if (std::optional<std::string> stored = Selection::toRemember(fixedSelection_, selection_))
        UserDefaults::setString(Selection::kStoredSelectionKey, *stored);
    showSelection();
    emit selectionChanged();
}

void MainWindow::restoreSelection() {
    selection_ = Selection::restore(fixedSelection_, UserDefaults::string(Selection::kStoredSelectionKey),
                                    managed_, found_);
    if (std::optional<std::string> stored = Selection::toRemember(fixedSelection_, selection_))
        UserDefaults::setString(Selection::kStoredSelectionKey, *stored);
    showSelection();
}

void MainWindow::reconcileSelection() {
    select(Selection::reconcile(selection_, managed_, found_));
}

void MainWindow::setDeviceLists(std::vector<ListedItem> managed, std::vector<ListedItem> found) {
    managed_ = std::move(managed);
    found_ = std::move(found);
    reconcileSelection();
    showSelection();
}

void MainWindow::setNetworkSnapshot(const Networks::NetworkSnapshot &snapshot) {
    snapshot_ = snapshot;
    macPage_->setSnapshot(snapshot_);
    if (guideSheet_)
        guideSheet_->refresh();
}

void MainWindow::showSelection() {
    sidebar_->setSelection(selection_);
    bool isMac = !selection_ || selection_->kind == SidebarID::Kind::mac;
    // The device pages come with the devices model; a device selection shows the empty page until then.
    detail_->setCurrentWidget(isMac ? static_cast<QWidget *>(macPage_) : emptyPage_);
    refreshTitle();
}

void MainWindow::refreshTitle() {
    setWindowTitle(toQString(Selection::detailTitle(selection_, managed_, found_)));
}

void MainWindow::setSSHTarget(std::optional<SSHTarget> target) {
    sshTarget_ = std::move(target);
    toolbar_->setVisible(sshTarget_.has_value());
    terminal_->setVisible(sshTarget_.has_value());
    terminal_->setText(toQString(loc("main.terminal", "Terminal")));
    terminal_->setIcon(
        QIcon(Symbols::pixmap(sym("terminal"), 16, Theme::color(ColorName::label), devicePixelRatioF())));
    if (sshTarget_)
        terminal_->setToolTip(toQString(L::main::terminalHelp(sshTarget_->user, sshTarget_->ip)));
}

void MainWindow::setManualAdd(bool on) {
    if (on == manualAdd_)
        return;
    manualAdd_ = on;
    if (deviceSheets_)
        deviceSheets_->showManualAdd(on);
    emit manualAddChanged(on);
}

void MainWindow::attachDevices(DevicesModel &devices) {
    delete deviceSheets_;
    deviceSheets_ = new DeviceSheets(this, devices, [this] { setManualAdd(false); });
    deviceSheets_->showManualAdd(manualAdd_);
}

void MainWindow::askRemove(std::optional<Device> device) {
    if (deviceSheets_)
        deviceSheets_->setRemoving(std::move(device));
}

void MainWindow::openSetup(SessionMode mode, const DiscoveredHost &host) {
    if (deviceSheets_)
        deviceSheets_->openForHost(mode, host);
}

void MainWindow::setManualGuide(std::optional<ManualGuideTarget> target) {
    if (target == manualGuide_)
        return;
    manualGuide_ = std::move(target);
    if (guideSheet_) {
        guideSheet_->dismiss();
        guideSheet_->deleteLater();
        guideSheet_ = nullptr;
    }
    if (!manualGuide_)
        return;
    auto config = [this](const std::string &ip) { return Networks::manualGatewayConfig(snapshot_, ip); };
    guideSheet_ = new ManualSetupGuideSheet(
        *manualGuide_, model_, config, [this] { setManualGuide(std::nullopt); }, this);
    guideSheet_->present();
}

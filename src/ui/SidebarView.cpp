#include "ui/SidebarView.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "platform/UserDefaults.h"
#include "ui/Label.h"
#include "ui/SidebarParts.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Only a stored "true" or "false" counts; anything else leaves the section open.
bool storedExpansion(const char *key) {
    return UserDefaults::boolean(key).value_or(true);
}

} // namespace

SidebarView::SidebarView(GatewayModel &model, QWidget *parent)
    : QWidget(parent), model_(model), mac_(new MacSidebarRow(model)), macRow_(new SidebarRowContainer(mac_)),
      scan_(new SidebarRefreshButton), managed_(new SidebarCollapsibleSection),
      others_(new SidebarCollapsibleSection(scan_)), add_(new AddByIPSidebarRow),
      othersEmpty_(new Label(TextStyle::caption, {ColorName::secondaryLabel})), notice_(new NoticeBanner),
      noticeBox_(new QWidget) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *list = new QWidget;
    auto *stack = new QVBoxLayout(list);
    stack->setContentsMargins(10, 8, 10, 14);
    stack->setSpacing(14);
    stack->addWidget(macRow_);
    managed_->content()->addWidget(add_);
    stack->addWidget(managed_);
    othersEmpty_->setContentsMargins(10, 6, 10, 6);
    others_->content()->addWidget(othersEmpty_);
    stack->addWidget(others_);
    stack->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // Pinned under the list: it stays in place while the list scrolls.
    auto *noticeLayout = new QVBoxLayout(noticeBox_);
    noticeLayout->setContentsMargins(10, 0, 10, 8);
    noticeLayout->addWidget(notice_);
    noticeBox_->hide();
    outer->addWidget(noticeBox_);

    managed_->setExpanded(storedExpansion(kManagedExpandedKey));
    others_->setExpanded(storedExpansion(kOthersExpandedKey));
    connect(managed_, &SidebarCollapsibleSection::expandedChanged, this,
            [](bool on) { UserDefaults::setBool(kManagedExpandedKey, on); });
    connect(others_, &SidebarCollapsibleSection::expandedChanged, this,
            [](bool on) { UserDefaults::setBool(kOthersExpandedKey, on); });
    connect(macRow_, &SidebarRowContainer::selectRequested, this,
            [this] { emit selectionRequested(SidebarID::mac()); });
    connect(add_, &QAbstractButton::clicked, this, &SidebarView::addByAddressRequested);
    connect(scan_, &SidebarRefreshButton::scanRequested, this, &SidebarView::scanRequested);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &SidebarView::refreshTexts);
    setMinimumWidth(220);
    refreshTexts();
    setSelection(std::nullopt);
}

void SidebarView::setSelection(const std::optional<SidebarID> &selection) {
    selection_ = selection;
    // This Computer shows selected also when nothing is.
    macRow_->setSelected(!selection || selection->kind == SidebarID::Kind::mac);
}

void SidebarView::setScanning(bool scanning) {
    scanning_ = scanning;
    scan_->setScanning(scanning);
    refreshTexts();
}

void SidebarView::setNotice(const std::optional<std::string> &notice) {
    noticeBox_->setVisible(notice.has_value());
    if (notice)
        notice_->set(*notice, {ColorName::orange}, sym("exclamationmark.triangle.fill"));
}

void SidebarView::setAnyEnabled(bool anyEnabled) {
    mac_->setAnyEnabled(anyEnabled);
}

void SidebarView::refreshTexts() {
    managed_->setTitle(loc("sidebar.myComputers", "My Computers"));
    others_->setTitle(loc("sidebar.otherDevices", "Other Network Devices"));
    othersEmpty_->setText(scanning_ ? loc("sidebar.scanningNetwork", "Scanning network…")
                                    : loc("sidebar.noOtherDevices", "No other devices found"));
}

/*
 * Builds the left column and keeps its rows in step with DevicesModel. Model signals lead to
 * syncManaged and syncFound, which reuse rows by address, put them in order and mark the selected
 * one again, while syncStates only passes reachability on. Clicks and keys go the other way: they
 * end in signals such as selectionRequested, and the highlight moves once setSelection is called.
 * selection_ outlives the rows, so a rebuilt list can be marked from it. The constructor connects
 * first and then fills everything once by hand, since the signals tell of later changes.
 */
#include "ui/SidebarView.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "models/DevicesModel.h"
#include "platform/UserDefaults.h"
#include "ui/DeviceRows.h"
#include "ui/FocusRing.h"
#include "ui/Label.h"
#include "ui/SidebarFooterBar.h"
#include "ui/SidebarParts.h"

#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// Only a stored "true" or "false" counts; anything else leaves the section open.
bool storedExpansion(const char *key) {
    return UserDefaults::boolean(key).value_or(true);
}

} // namespace

// Members are initialised in the header's order, not in the order written here. mac_ must
// therefore stay declared before thisComputerRow_, and scan_ before others_, because each is
// passed to the other's constructor.
SidebarView::SidebarView(GatewayModel &model, DevicesModel &devices, QWidget *parent)
    : QWidget(parent), model_(model), devices_(devices), mac_(new ThisComputerSidebarRow(model)),
      thisComputerRow_(new SidebarRowContainer(mac_)), scan_(new SidebarRefreshButton),
      managed_(new SidebarCollapsibleSection(SidebarCollapsibleSection::Section::myComputers)),
      others_(new SidebarCollapsibleSection(SidebarCollapsibleSection::Section::otherDevices, scan_)),
      add_(new AddByIPSidebarRow), othersEmpty_(new Label(TextStyle::caption, {ColorName::secondaryLabel})),
      notice_(new NoticeBanner), noticeBox_(new QWidget), footer_(new SidebarFooterBar) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildList(), 1);
    outer->addWidget(buildNotice());
    outer->addWidget(footer_);

    connectSections();
    connectModel();
    setMinimumWidth(220);
    syncManaged();
    syncFound();
    setAnyEnabled(devices_.anyEnabled());
    setScanning(devices_.scanning());
    refreshTexts(); // and the notice
    setSelection(std::nullopt);
}

// This computer's row, then the two sections, in a scroll area.
QWidget *SidebarView::buildList() {
    auto *list = new QWidget;
    auto *stack = new QVBoxLayout(list);
    stack->setContentsMargins(10, 8, 10, 14);
    stack->setSpacing(14);
    stack->addWidget(thisComputerRow_);
    // The add row goes in first and device rows are later inserted from index 0, so it stays below
    // them. The empty text in the other section works the same way.
    managed_->content()->addWidget(add_);
    stack->addWidget(managed_);
    othersEmpty_->setContentsMargins(10, 6, 10, 6);
    others_->content()->addWidget(othersEmpty_);
    stack->addWidget(others_);
    // Takes the spare height, so closed or short sections stay at the top instead of spreading
    // out.
    stack->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The rows take the focus; the scroll area itself is no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    // setWidget() switches this on for the widget it takes, so it has to be switched off after
    // that call.
    list->setAutoFillBackground(false);
    return scroll;
}

// Pinned under the list: it stays in place while the list scrolls.
QWidget *SidebarView::buildNotice() {
    auto *noticeLayout = new QVBoxLayout(noticeBox_);
    noticeLayout->setContentsMargins(10, 0, 10, 8);
    noticeLayout->addWidget(notice_);
    // The box is hidden rather than the banner, so its margins take no room either. setNotice
    // shows it.
    noticeBox_->hide();
    return noticeBox_;
}

// The sections remember whether they are open; the rows and buttons ask for what the user chose.
void SidebarView::connectSections() {
    // The stored states are applied before expandedChanged is connected, so restoring them cannot
    // write them back.
    managed_->setExpanded(storedExpansion(kManagedExpandedKey));
    others_->setExpanded(storedExpansion(kOthersExpandedKey));
    connect(managed_, &SidebarCollapsibleSection::expandedChanged, this,
            [](bool on) { UserDefaults::setBool(kManagedExpandedKey, on); });
    connect(others_, &SidebarCollapsibleSection::expandedChanged, this,
            [](bool on) { UserDefaults::setBool(kOthersExpandedKey, on); });
    connect(thisComputerRow_, &SidebarRowContainer::selectRequested, this,
            [this] { emit selectionRequested(SidebarID::thisComputer()); });
    watchKeys(thisComputerRow_);
    connect(add_, &QAbstractButton::clicked, this, &SidebarView::addByAddressRequested);
    connect(scan_, &SidebarRefreshButton::scanRequested, this, &SidebarView::scanRequested);
    connect(footer_, &SidebarFooterBar::aboutRequested, this, &SidebarView::aboutRequested);
}

void SidebarView::connectModel() {
    // The scan runs in the model and reports through its scanning flag; the button does not wait.
    connect(this, &SidebarView::scanRequested, &devices_, &DevicesModel::scan);
    // Texts fetched through loc() stay in the old language until they are set again.
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &SidebarView::refreshTexts);

    connect(&devices_, &DevicesModel::managedChanged, this, [this] {
        syncManaged();
        syncFound(); // the unmanaged hosts are the scan's hosts without the managed ones
        setAnyEnabled(devices_.anyEnabled());
    });
    connect(&devices_, &DevicesModel::discoveredChanged, this, &SidebarView::syncFound);
    // Each found row is given the router's address, so a change of network updates the rows even
    // when the hosts stay the same.
    connect(&devices_, &DevicesModel::netChanged, this, &SidebarView::syncFound);
    connect(&devices_, &DevicesModel::statesChanged, this, &SidebarView::syncStates);
    connect(&devices_, &DevicesModel::scanningChanged, this, [this] { setScanning(devices_.scanning()); });
    connect(&devices_, &DevicesModel::noticeChanged, this, [this] { setNotice(devices_.notice()); });
}

SidebarView::Entry<ManagedSidebarRow> SidebarView::makeManagedRow(const Device &device) {
    auto *row = new ManagedSidebarRow(devices_, device);
    auto *container = new SidebarRowContainer(row);
    // The lambda outlives `device`, so it holds a copy of the address. The copy stays right
    // because a row is only ever reused for the same address.
    std::string ip = device.ip;
    connect(container, &SidebarRowContainer::selectRequested, this,
            [this, ip] { emit selectionRequested(SidebarID::managed(ip)); });
    watchKeys(container);
    container->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(container, &QWidget::customContextMenuRequested, row, [row, container](const QPoint &pos) {
        QMenu *menu = row->makeContextMenu(container);
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(container->mapToGlobal(pos));
    });
    return {container, row};
}

SidebarView::Entry<FoundSidebarRow> SidebarView::makeFoundRow(const DiscoveredHost &host) {
    auto *row = new FoundSidebarRow(host, devices_.net().router);
    auto *container = new SidebarRowContainer(row);
    std::string ip = host.ip;
    connect(container, &SidebarRowContainer::selectRequested, this,
            [this, ip] { emit selectionRequested(SidebarID::found(ip)); });
    watchKeys(container);
    return {container, row};
}

namespace {

// Puts the containers into `layout` in list order from its top, moving only those out of place.
template <typename Entries> void layOut(QVBoxLayout *layout, const Entries &entries) {
    // After step i the first i + 1 places are final. With A, B, C in the layout and C, A, B
    // wanted, C moves to 0 and the other two are then already in place. A new container has index
    // -1 and is simply inserted. Widgets that are not in `entries` are pushed below the rows.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (layout->indexOf(entries[i].container) == static_cast<int>(i))
            continue;
        layout->removeWidget(entries[i].container);
        layout->insertWidget(static_cast<int>(i), entries[i].container);
    }
}

// Keeps the rows whose address is still listed, makes the missing ones and deletes the rest.
template <typename Row, typename Item, typename Update, typename Make>
std::vector<SidebarView::Entry<Row>> reconcileRows(std::vector<SidebarView::Entry<Row>> current,
                                                   const std::vector<Item> &items, Update update, Make make) {
    // A multimap, so that two items with the same address each get a row of their own. With old
    // rows a and b and items b and c, b is updated and kept, c is made and a is deleted.
    std::multimap<std::string, SidebarView::Entry<Row>> old;
    for (const auto &e : current)
        old.emplace(e.row->ip(), e);
    std::vector<SidebarView::Entry<Row>> next;
    for (const Item &item : items) {
        auto it = old.find(item.ip);
        if (it != old.end()) {
            update(*it->second.row, item);
            next.push_back(it->second);
            // Taken out so that no second item gets this row and the clean-up below does not
            // delete it.
            old.erase(it);
            continue;
        }
        next.push_back(make(item));
    }
    // A deleted widget leaves its layout by itself, so layOut afterwards meets only live
    // containers.
    for (auto &entry : old)
        delete entry.second.container;
    return next;
}

} // namespace

void SidebarView::syncManaged() {
    // managedRows_ is moved from while this runs, so neither callback may read it. The same holds
    // for foundRows_ in syncFound.
    managedRows_ = reconcileRows(
        std::move(managedRows_), devices_.managed(),
        [](ManagedSidebarRow &row, const Device &d) { row.setDevice(d); },
        [this](const Device &d) { return makeManagedRow(d); });
    layOut(managed_->content(), managedRows_);
    // Rows just made start unselected, so the stored selection is applied again.
    applySelection();
}

void SidebarView::syncFound() {
    std::optional<std::string> router = devices_.net().router;
    std::vector<DiscoveredHost> hosts = devices_.discoveredUnmanaged();
    foundRows_ = reconcileRows(
        std::move(foundRows_), hosts,
        [&router](FoundSidebarRow &row, const DiscoveredHost &h) { row.setHost(h, router); },
        [this](const DiscoveredHost &h) { return makeFoundRow(h); });
    layOut(others_->content(), foundRows_);
    // The text stands in for the rows. refreshTexts decides whether it speaks of a running scan or
    // of no devices.
    othersEmpty_->setVisible(foundRows_.empty());
    applySelection();
}

void SidebarView::syncStates() {
    // Only the rows whose reachability changed draw again.
    for (const auto &e : managedRows_)
        e.row->setReachable(devices_.state(e.row->ip()).reachable);
}

// Emits nothing, so the receiver of selectionRequested can call it without starting a loop.
void SidebarView::setSelection(const std::optional<SidebarID> &selection) {
    selection_ = selection;
    applySelection();
}

// A selected device that has left its list lights no row at all, not even This Computer's. It
// lights again if the device comes back, because selection_ is kept.
void SidebarView::applySelection() {
    // This Computer shows selected also when nothing is.
    thisComputerRow_->setSelected(!selection_ || selection_->kind == SidebarID::Kind::thisComputer);
    for (const auto &e : managedRows_)
        e.container->setSelected(selection_ && *selection_ == SidebarID::managed(e.row->ip()));
    for (const auto &e : foundRows_)
        e.container->setSelected(selection_ && *selection_ == SidebarID::found(e.row->ip()));
}

void SidebarView::watchKeys(SidebarRowContainer *row) {
    connect(row, &SidebarRowContainer::moveRequested, this,
            [this, row](SidebarRowContainer::Move to) { move(row, to); });
}

std::vector<SidebarRowContainer *> SidebarView::selectableRows() const {
    // In the order shown; rows of a closed section are out of reach.
    std::vector<SidebarRowContainer *> rows{thisComputerRow_};
    if (managed_->expanded())
        for (const auto &e : managedRows_)
            rows.push_back(e.container);
    if (others_->expanded())
        for (const auto &e : foundRows_)
            rows.push_back(e.container);
    return rows;
}

void SidebarView::move(SidebarRowContainer *from, SidebarRowContainer::Move to) {
    using Move = SidebarRowContainer::Move;
    std::vector<SidebarRowContainer *> rows = selectableRows();
    auto at = std::find(rows.begin(), rows.end(), from);
    // A row in a section that has been closed is not in the list and has no neighbours to move to.
    if (at == rows.end())
        return;
    // Signed, so that Up from the first row gives -1 and is caught by the range check below
    // instead of wrapping to a huge index.
    auto index = static_cast<long>(at - rows.begin());
    switch (to) {
    case Move::previous:
        --index;
        break;
    case Move::next:
        ++index;
        break;
    case Move::first:
        index = 0;
        break;
    case Move::last:
        // This Computer's row is always in the list, so this is at least 0.
        index = static_cast<long>(rows.size()) - 1;
        break;
    }
    // The selection stops at both ends; it does not go round.
    if (index < 0 || index >= static_cast<long>(rows.size()))
        return;
    SidebarRowContainer *next = rows[static_cast<std::size_t>(index)];
    // OtherFocusReason says nothing of the key press, so the row is marked before it takes the
    // focus.
    FocusRing::markKeyboard(*next);
    takeFocus(*next);
    // Sent as the row's own signal, so a key takes the same path as a click and ends in
    // selectionRequested with that row's id.
    emit next->selectRequested();
}

void SidebarView::takeFocus(SidebarRowContainer &row) {
    row.setFocus(Qt::OtherFocusReason);
    if (auto *scroll = findChild<QScrollArea *>())
        scroll->ensureWidgetVisible(&row);
}

void SidebarView::focusRow(const SidebarID &id) {
    // The fallback, which stays when no listed row matches `id`.
    SidebarRowContainer *row = thisComputerRow_;
    auto take = [&](const auto &entries, SidebarID::Kind kind) {
        for (const auto &e : entries)
            if (id == SidebarID{kind, e.row->ip()})
                row = e.container;
    };
    take(managedRows_, SidebarID::Kind::managed);
    take(foundRows_, SidebarID::Kind::found);
    std::vector<SidebarRowContainer *> shown = selectableRows();
    // A match can still sit in a closed section, where it could not be seen with the focus.
    if (std::find(shown.begin(), shown.end(), row) == shown.end())
        row = thisComputerRow_;
    if (FocusRing::lastPressWasKey())
        FocusRing::markKeyboard(*row);
    takeFocus(*row);
}

void SidebarView::setScanning(bool scanning) {
    // Stored before refreshTexts, which picks the empty text by it.
    scanning_ = scanning;
    scan_->setScanning(scanning);
    refreshTexts();
}

void SidebarView::setNotice(const std::optional<Phrase> &notice) {
    // Without a notice the banner keeps its last text, unseen, until the next one replaces it.
    noticeBox_->setVisible(notice.has_value());
    if (notice)
        notice_->set(notice->text(), {ColorName::orange}, sym("exclamationmark.triangle.fill"));
}

void SidebarView::setAnyEnabled(bool anyEnabled) {
    mac_->setAnyEnabled(anyEnabled);
}

void SidebarView::refreshTexts() {
    // Read from the model again because the notice is a Phrase, whose text() is taken anew on each
    // call.
    setNotice(devices_.notice());
    othersEmpty_->setText(scanning_ ? loc("sidebar.scanningNetwork", "Scanning network…")
                                    : loc("sidebar.noOtherDevices", "No other devices found"));
}

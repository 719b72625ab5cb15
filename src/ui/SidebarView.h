// The left column: This Computer, the managed computers with the add-by-address row, and the other
// devices of the last scan, with a notice pinned under the list. It changes nothing but the window's
// selection, the add request, the two remembered section states and what it asks of the models.
#pragma once

#include "gateway/GatewayModel.h"
#include "ui/SidebarID.h"
#include "ui/SidebarParts.h"

#include <QWidget>

#include <optional>
#include <vector>

struct Device;
struct DiscoveredHost;
class AddByIPSidebarRow;
class DevicesModel;
class FoundSidebarRow;
class ManagedSidebarRow;
class Label;
class ThisComputerSidebarRow;
class NoticeBanner;
class QScrollArea;
class SidebarCollapsibleSection;
class SidebarRefreshButton;
class SidebarFooterBar;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(GatewayModel &model, DevicesModel &devices, QWidget *parent = nullptr);

    void setSelection(const std::optional<SidebarID> &selection);
    // Puts the focus on the row of `id`, This Computer's when that row is not listed or its section is
    // closed; with the ring when the user's last press was a key.
    void focusRow(const SidebarID &id);
    void setScanning(bool scanning);
    void setNotice(const std::optional<Phrase> &notice);
    void setAnyEnabled(bool anyEnabled);

    static constexpr const char *kManagedExpandedKey = "sidebar.managedExpanded";
    static constexpr const char *kOthersExpandedKey = "sidebar.othersExpanded";

    SidebarRowContainer *thisComputerRow() const { return thisComputerRow_; }
    SidebarCollapsibleSection *managedSection() const { return managed_; }
    SidebarCollapsibleSection *othersSection() const { return others_; }
    AddByIPSidebarRow *addRow() const { return add_; }
    Label *othersEmptyText() const { return othersEmpty_; }
    NoticeBanner *notice() const { return notice_; }
    SidebarFooterBar *footer() const { return footer_; }

    // A device row and the container that draws its selection.
    template <typename Row> struct Entry {
        SidebarRowContainer *container;
        Row *row;
    };
    const std::vector<Entry<ManagedSidebarRow>> &managedRows() const { return managedRows_; }
    const std::vector<Entry<FoundSidebarRow>> &foundRows() const { return foundRows_; }

signals:
    void selectionRequested(SidebarID selection);
    void addByAddressRequested();
    void scanRequested();
    // The footer's About button: the application shows its About window.
    void aboutRequested();

private:
    QWidget *buildList();
    QWidget *buildNotice();
    void connectSections();
    void connectModel();
    void refreshTexts();
    // The rows follow the published lists, keyed by address: a row is made once and then only updated.
    void syncManaged();
    void syncFound();
    void syncStates();
    void applySelection();
    // Up/Down from a row: the neighbouring selectable row takes the focus and the selection; Home/End: the
    // first or the last one.
    void move(SidebarRowContainer *from, SidebarRowContainer::Move move);
    std::vector<SidebarRowContainer *> selectableRows() const;
    // Gives `row` the focus and scrolls it into view.
    void takeFocus(SidebarRowContainer &row);
    void watchKeys(SidebarRowContainer *row);
    Entry<ManagedSidebarRow> makeManagedRow(const Device &device);
    Entry<FoundSidebarRow> makeFoundRow(const DiscoveredHost &host);

    GatewayModel &model_;
    DevicesModel &devices_;
    std::vector<Entry<ManagedSidebarRow>> managedRows_;
    std::vector<Entry<FoundSidebarRow>> foundRows_;
    std::optional<SidebarID> selection_;
    bool scanning_ = false;
    ThisComputerSidebarRow *mac_;
    SidebarRowContainer *thisComputerRow_;
    SidebarRefreshButton *scan_;
    SidebarCollapsibleSection *managed_;
    SidebarCollapsibleSection *others_;
    AddByIPSidebarRow *add_;
    Label *othersEmpty_;
    NoticeBanner *notice_;
    QWidget *noticeBox_;
    SidebarFooterBar *footer_;
};

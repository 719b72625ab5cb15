// The main window: the sidebar and the page of the selection side by side. It owns the selection
// (remembered under "sidebar.selection" and kept valid while devices come and go), the window title,
// the Terminal button and the sheets it presents.
#pragma once

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "gateway/GatewayModel.h"
#include "models/DeviceRuntime.h"
#include "ui/ManualGuide.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/Sheet.h"
#include "ui/SidebarID.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>
#include <vector>

class DeviceSheets;
class DevicesModel;
class EmptyDetailView;
class FoundDetailView;
class ThisComputerDetailView;
class ManagedDetailView;
class Button;
class QAction;
class QSplitter;
class QStackedWidget;
class SidebarView;

class MainWindow : public QMainWindow, public SheetHost {
    Q_OBJECT
public:
    // `fixedSelection` is shown instead of the remembered one, and changes are not remembered.
    MainWindow(GatewayModel &model, DevicesModel &devices,
               std::optional<SidebarID> fixedSelection = std::nullopt, QWidget *parent = nullptr);

    const std::optional<SidebarID> &selection() const { return selection_; }
    void select(const std::optional<SidebarID> &selection);

    // The Terminal button stands while the selected managed computer has an SSH login.
    struct SSHTarget {
        std::string user;
        std::string ip;
        bool operator==(const SSHTarget &) const = default;
    };
    // The Terminal command: visible with a target, enabled while a terminal program is installed.
    QAction *terminalAction() const { return terminal_; }
    // Its button in the detail column's toolbar, at the trailing end.
    Button *terminalButton() const { return terminalButton_; }

    // The sheets the window presents. Each shows while its state is set and closes by clearing it; the
    // remote setup sheet follows the devices model's session instead (DevicesModel::sessionChanged).
    // The guide shows while a target is set.
    void setManualGuide(std::optional<ManualGuideTarget> target);
    const std::optional<ManualGuideTarget> &manualGuide() const { return manualGuide_; }
    ManualSetupGuideSheet *manualGuideSheet() const { return guideSheet_; }
    // The add-by-address sheet is asked for.
    bool manualAdd() const { return manualAdd_; }
    void setManualAdd(bool on);
    // Asks to remove a managed device (its removal sheet opens); none closes the sheet.
    void askRemove(std::optional<Device> device);
    // The device whose removal sheet is shown.
    const std::optional<Device> &removing() const;
    // Sets a found computer up, or adds one that already routes here (the setup sheet opens).
    void openSetup(SessionMode mode, const DiscoveredHost &host);
    // The sheets of the devices model: remote setup, removal, add by address.
    DeviceSheets *deviceSheets() const { return deviceSheets_; }

    GatewayModel &gateway() const { return model_; }
    DevicesModel &devices() const { return devices_; }
    SidebarView *sidebar() const { return sidebar_; }
    ThisComputerDetailView *thisComputerPage() const { return thisComputerPage_; }
    ManagedDetailView *managedPage() const { return managedPage_; }
    FoundDetailView *foundPage() const { return foundPage_; }
    QStackedWidget *detail() const { return detail_; }

    static constexpr int kMaxWidth = 1000;
    static constexpr int kSidebarMin = 220;
    static constexpr int kSidebarIdeal = 260;
    static constexpr int kSidebarMax = 340;
    static constexpr int kDetailMinWidth = 560;
    static constexpr int kDetailMinHeight = 460;
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 640;
    static constexpr int kToolbarHeight = 40;

    // Within the screen's available area (less the window manager's frame): the default size and, on a
    // small screen, a lower minimum height and width of the detail column than its usual ones.
    void fitToScreen();

    // A sheet closed and the control it was opened from is gone: the focus goes to the sidebar, to the row
    // of the selection or, when the selected device left the list, the row next to where it was.
    void focusAfterSheet() override;

signals:
    void manualAddChanged(bool on);
    // The sidebar footer's About button: the application shows its About window.
    void aboutRequested();

private:
    void buildColumns();
    void buildToolbar();
    void connectPages();
    void connectModels();
    void restoreSelection();
    void reconcileSelection();
    // The device lists as the selection rules see them, read from the devices model; a change
    // reconciles the selection.
    void readLists();
    void refreshLists();
    void showSelection();
    // The first listed device or unmanaged host with the address.
    const Device *findManaged(const std::string &ip) const;
    std::optional<DiscoveredHost> findFound(const std::string &ip) const;
    void refreshTitle();
    void setSSHTarget(std::optional<SSHTarget> target);
    void openTerminal();
    // Says at the button why the terminal did not open.
    void showTerminalProblem(const std::string &text);
    // On a screen narrower than both columns' minimums, the detail column takes what the sidebar leaves.
    void fitWidth(int room);

protected:
    void showEvent(QShowEvent *event) override;
    // Sees the focus come to the window's controls (see the constructor).
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab follows the screen: the sidebar top to bottom, then the page of the selection top to bottom.
    bool focusNextPrevChild(bool next) override;

private:
    GatewayModel &model_;
    DevicesModel &devices_;
    std::optional<SidebarID> fixedSelection_;
    std::optional<SidebarID> selection_ = SidebarID::thisComputer();
    // The sidebar row that takes the focus when a sheet's opener is gone.
    SidebarID focusHome_ = SidebarID::thisComputer();
    std::vector<ListedItem> managed_;
    std::vector<ListedItem> found_;
    std::optional<SSHTarget> sshTarget_;
    bool manualAdd_ = false;
    std::optional<ManualGuideTarget> manualGuide_;
    QPointer<ManualSetupGuideSheet> guideSheet_;
    DeviceSheets *deviceSheets_ = nullptr;

    QSplitter *splitter_;
    SidebarView *sidebar_;
    QStackedWidget *detail_;
    ThisComputerDetailView *thisComputerPage_;
    ManagedDetailView *managedPage_;
    FoundDetailView *foundPage_;
    EmptyDetailView *emptyPage_;
    QWidget *detailColumn_;
    QWidget *toolbar_;
    QAction *terminal_;
    Button *terminalButton_;
    bool fitted_ = false;
    // The control that last took the window's focus.
    QPointer<QWidget> focused_;
};

// The tray's panel: the gateway's status with a switch for every computer, the banner that needs
// reading, each managed computer with its own switch and Terminal button, and the two actions (open
// the window, quit). It shows what the models publish and redraws what changed, and all on a new language.
#pragma once

#include "devices/Device.h"
#include "shell/MenuBarStatus.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class CommandValue;
class DevicesModel;
class ElidingLabel;
class FittingScroll;
class IconButton;
class Label;
class NoticeBanner;
class IconBadge;
class QLayout;
class QVBoxLayout;
class Spinner;
class Switch;

// A plain button of the panel's action row: a symbol and a title over a faint hover fill; a
// destructive one turns red while hovered.
class MenuBarActionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Role { normal, destructive };

    MenuBarActionButton(std::string systemImage, Role role, QWidget *parent = nullptr);
    void setTitle(std::string_view title);
    const std::string &symbol() const { return symbol_; }
    Role role() const { return role_; }
    bool hovered() const { return hovered_; }
    // The colour the title and symbol are drawn in now.
    ColorName ink() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    std::string symbol_;
    Role role_;
    bool hovered_ = false;
    double fill_ = 0; // animated hover fill, 0 .. 1
};

// One managed computer: a tile with its symbol in the status colour, its name and address line, the
// Terminal button when it has a login, and its on/off switch.
class MenuBarDeviceRow : public QWidget {
    Q_OBJECT
public:
    // Whether a terminal program is installed: the panel looks it up once for all its rows.
    enum class TerminalProgram { installed, missing };
    // When sync() draws the row again.
    enum class Redraw { whenChanged, always };

    MenuBarDeviceRow(DevicesModel &devices, const Device &device, TerminalProgram terminal,
                     QWidget *parent = nullptr);

    // The device as the list was last published, its reachability as the model has it now and the
    // terminal; the row draws again only when one of them changed, or always (a new language).
    void sync(const Device &device, TerminalProgram terminal, Redraw redraw = Redraw::whenChanged);

    const Device &device() const { return device_; }
    ColorName statusColor() const { return status_.color; }
    const std::string &symbol() const { return symbol_; }
    ElidingLabel *nameLabel() const { return name_; }
    ElidingLabel *subtitleLabel() const { return subtitle_; }
    // Hidden when the device has no valid login.
    IconButton *terminalButton() const { return terminal_; }
    Switch *control() const { return switch_; }
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void draw(TerminalProgram terminal);

    DevicesModel &devices_;
    Device device_;
    // What the row was last drawn with.
    std::optional<bool> reachable_;
    TerminalProgram terminalShown_ = TerminalProgram::missing;
    MenuBarStatus::Row status_;
    std::string symbol_;
    QWidget *tile_;
    ElidingLabel *name_;
    ElidingLabel *subtitle_;
    IconButton *terminal_;
    Switch *switch_;
    bool hovered_ = false;
    double fill_ = 0;
};

class MenuBarPopoverView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 304;
    // More computers than this scroll, kScrollHeight of them in view.
    static constexpr std::size_t kRowsShownWhole = 5;
    static constexpr int kScrollHeight = 220;

    MenuBarPopoverView(GatewayModel &model, DevicesModel &devices, QWidget *parent = nullptr);

    // Reads both models and the language again (each published change calls it).
    void refresh();
    // The most height the screen leaves the panel: past it the banner and the list of computers give way
    // and scroll together, between the header and the actions.
    void setRoom(int height);

    // What the panel shows now.
    Badge badge() const { return badge_; }
    ColorName headerTint() const { return headerTint_; }

    IconBadge *statusTile() const { return tile_; }
    ElidingLabel *sublineLabel() const { return subline_; }
    Switch *allComputers() const { return allComputers_; }
    QWidget *busyIndicator() const { return busy_; }
    NoticeBanner *banner() const { return bannerView_; }
    // Under the banner's words, the command that releases what a dead gateway service left in force.
    CommandValue *releaseCommand() const { return release_; }
    Label *heading() const { return heading_; }
    Label *emptyLabel() const { return empty_; }
    const std::vector<MenuBarDeviceRow *> &rows() const { return rows_; }
    // The banner and the list, which scroll together.
    FittingScroll *bodyScroll() const { return body_; }
    // Whether the list is longer than the panel shows whole (more than kRowsShownWhole computers).
    bool rowsScroll() const;
    MenuBarActionButton *openButton() const { return open_; }
    MenuBarActionButton *quitButton() const { return quit_; }

signals:
    // "Open Corvane": the main window comes back.
    void openMainWindowRequested();
    // "Quit Corvane": the application's quit sequence.
    void quitRequested();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLayout *buildHeader();
    void buildBody();
    QLayout *buildComputers();
    QLayout *buildActions();
    void connectActions();
    // The header and the rows; with Redraw::whenChanged a row whose device and state are unchanged is
    // left as it is.
    void refreshWith(MenuBarDeviceRow::Redraw rows);
    // A ping round's answers: only the rows whose reachability changed draw again.
    void refreshStates();
    void syncRows(MenuBarDeviceRow::Redraw redraw);
    // The body's bounds: the list's share when it is long, the room the screen leaves.
    void fitRows();
    // The height of the panel's content at its fixed width: the panel is always exactly that tall.
    int neededHeight() const;

    GatewayModel &model_;
    DevicesModel &devices_;

    Badge badge_;
    ColorName headerTint_ = ColorName::secondaryLabel;
    std::optional<MenuBarStatus::Banner> banner_;

    IconBadge *tile_;
    ElidingLabel *title_;
    QWidget *dot_;
    ElidingLabel *subline_;
    Switch *allComputers_;
    QWidget *busy_;
    Spinner *spinner_;
    NoticeBanner *bannerView_;
    CommandValue *release_;
    Label *heading_;
    Label *empty_;
    FittingScroll *body_;
    QWidget *rowsBox_;
    QVBoxLayout *rowsLayout_;
    std::vector<MenuBarDeviceRow *> rows_;
    // As looked up by the last refresh.
    MenuBarDeviceRow::TerminalProgram terminalProgram_ = MenuBarDeviceRow::TerminalProgram::missing;
    MenuBarActionButton *open_;
    MenuBarActionButton *quit_;
    std::optional<int> room_;
};

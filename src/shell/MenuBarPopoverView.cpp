/*
 * Builds the tray's panel: a header with the gateway's status, a scrolling body with a banner and
 * one row per managed computer, and two buttons. Model signals lead to refreshWith, which derives
 * texts, colours and visibility afresh and brings the rows in line through syncRows; changes of
 * device state take the shorter way through refreshStates. User actions go to the models or out as
 * signals, and the display follows when the models publish. Heights are settled in fitRows, which
 * runs after changes to rows, room or layout and fixes the panel's height to its content.
 */
#include "shell/MenuBarPopoverView.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "models/DevicesModel.h"
#include "platform/Terminal.h"
#include "ui/Animations.h"
#include "ui/CommandValue.h"
#include "ui/DeviceIcon.h"
#include "ui/FittingScroll.h"
#include "ui/FocusOrder.h"
#include "ui/FocusRing.h"
#include "ui/IconButton.h"
#include "ui/Spinner.h"
#include "ui/StatusTexts.h"
#include "ui/ViewKit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Symbols set in a text style are drawn a little larger than its pixel size, as glyphs are.
constexpr double kCaptionSymbol = 11;
constexpr double kRowTileSymbol = 13;
constexpr double kStatusTileSymbol = 16;

// The panel's margins.
constexpr int kMargin = 12;
// Room around the body's content for the focus rings of its rows' controls; the panel's margins hold it.
constexpr double kBodyInset = 4;
// No bound of the body's own: the content's height, a long list's share and the screen decide.
constexpr double kUnbounded = QWIDGETSIZE_MAX;

// The status tile: fill and outline of the header tint, stronger in dark appearance.
constexpr SurfaceTint kStatusTile{0.14, 0.22, 0.22, 0.34};

// The faint fill behind a hovered row or button: white on dark, black on light, at `strength` 0 .. 1.
QColor hoverFill(double light, double dark, double strength) {
    // `strength` scales the alpha, so an eased value of 0.5 in dark appearance turns 0.09 into
    // 0.045.
    bool isDark = Theme::isDark();
    return Theme::color(isDark ? ColorName::white : ColorName::black, (isDark ? dark : light) * strength);
}

// A filled circle in a named colour (the badge's dot).
class Dot final : public QWidget {
public:
    explicit Dot(int side) {
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(ColorName color) {
        if (color == color_)
            return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(color_));
        p.drawEllipse(QRectF(rect()));
    }

private:
    ColorName color_ = ColorName::secondaryLabel;
};

// A device's tile: the status colour's faint square with the device's symbol, grey while switched off.
class RowTile final : public QWidget {
public:
    RowTile() {
        setFixedSize(24, 24);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(std::string symbol, ColorName fill, ColorName ink) {
        symbol_ = std::move(symbol);
        fill_ = fill;
        ink_ = ink;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(fill_, Theme::isDark() ? 0.18 : 0.12));
        QRectF r(rect());
        p.drawRoundedRect(r, 6, 6);
        Symbols::paint(p, r, symbol_, kRowTileSymbol, Theme::color(ink_));
    }

private:
    std::string symbol_;
    ColorName fill_ = ColorName::gray;
    ColorName ink_ = ColorName::secondaryLabel;
};

using Layouts::column;
using Layouts::row;

// One line of text, cut with an ellipsis when the room is too small.
ElidingLabel *oneLine(TextStyle style, Tint tint, std::optional<QFont::Weight> weight = std::nullopt) {
    auto *label = new ElidingLabel(style, tint);
    if (weight)
        label->setStyle(style, weight);
    return label;
}

} // namespace

// MenuBarActionButton

namespace {
constexpr int kActionPadX = 8;
constexpr int kActionPadY = 5;
constexpr int kActionSpacing = 5;
} // namespace

// Takes focus by Tab only, so a mouse click does not pull the focus or its ring onto the button.
// The fixed policy holds it at sizeHint, leaving spare width to the spacer between the two
// buttons.
MenuBarActionButton::MenuBarActionButton(std::string systemImage, Role role, QWidget *parent)
    : QAbstractButton(parent), symbol_(std::move(systemImage)), role_(role) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// refreshWith calls this every time, so an unchanged title returns early. A new one changes
// sizeHint, and updateGeometry makes the layout ask for it again.
void MenuBarActionButton::setTitle(std::string_view title) {
    QString text = toQString(title);
    if (text == this->text())
        return;
    setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

ColorName MenuBarActionButton::ink() const {
    return hovered_ && role_ == Role::destructive ? ColorName::red : ColorName::label;
}

QSize MenuBarActionButton::sizeHint() const {
    QFontMetricsF title(TextStyles::font(TextStyle::callout));
    // Whole pixels, with one to spare: text measured in fractions must never be elided at its own width.
    int textWidth = static_cast<int>(std::ceil(title.horizontalAdvance(text()))) + 1;
    // A title measured at 60.3 becomes 61 + 1 = 62 pixels; with the symbol (11), the gap (5) and 8
    // of padding on both sides the button is 94 wide.
    int width = static_cast<int>(kCaptionSymbol) + kActionSpacing + textWidth;
    int height = std::max(static_cast<int>(kCaptionSymbol), static_cast<int>(std::ceil(title.height())));
    return {width + 2 * kActionPadX, height + 2 * kActionPadY};
}

void MenuBarActionButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (fill_ > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(hoverFill(0.06, 0.09, fill_));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    QColor color = Theme::textColor(ink());
    // Mirrors sizeHint: the same padding, symbol size and gap are taken off here, so the two must
    // change together or titles get elided at their natural width.
    QRectF inner = QRectF(rect()).adjusted(kActionPadX, kActionPadY, -kActionPadX, -kActionPadY);
    QRectF symbolBox(inner.left(), inner.center().y() - kCaptionSymbol / 2, kCaptionSymbol, kCaptionSymbol);
    Symbols::paint(p, symbolBox, symbol_, kCaptionSymbol, color);
    QFont font = TextStyles::font(TextStyle::callout);
    p.setFont(font);
    p.setPen(color);
    QRectF textBox = inner.adjusted(kCaptionSymbol + kActionSpacing, 0, 0, 0);
    // A title longer than the room the row leaves (a wide font) ends in an ellipsis rather than cut.
    QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, static_cast<int>(textBox.width()));
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    FocusRing::paintIfShown(p, *this, QRectF(rect()), 6);
}

void MenuBarActionButton::enterEvent(QEnterEvent *) {
    hovered_ = true;
    Animations::easeHover(this, fill_, 1.0);
}

void MenuBarActionButton::leaveEvent(QEvent *) {
    hovered_ = false;
    Animations::easeHover(this, fill_, 0.0);
}

// MenuBarDeviceRow

MenuBarDeviceRow::MenuBarDeviceRow(DevicesModel &devices, const Device &device, TerminalProgram terminal,
                                   QWidget *parent)
    : QWidget(parent), devices_(devices), device_(device), status_{ColorName::gray, {}}, tile_(new RowTile),
      name_(oneLine(TextStyle::callout, {}, QFont::Medium)),
      subtitle_(oneLine(TextStyle::caption2, {ColorName::secondaryLabel})),
      terminal_(new IconButton(sym("terminal"), kCaptionSymbol, {ColorName::secondaryLabel},
                               {ColorName::label}, QSize(22, 22))),
      switch_(new Switch(Switch::Size::mini)) {
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(6, 5, 6, 5);
    l->setSpacing(8);
    l->addWidget(tile_, 0, Qt::AlignVCenter);
    QVBoxLayout *text = column(1);
    text->addWidget(name_);
    text->addWidget(subtitle_);
    // The text column has the stretch, so spare width goes to it and the tile, terminal button and
    // switch keep their sizes; a long name is elided.
    l->addLayout(text, 1);
    l->addWidget(terminal_, 0, Qt::AlignVCenter);
    l->addWidget(switch_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Shows the row's copy of the device; the list publishes the stored value right after the change.
    switch_->bind([this] { return device_.enabled; },
                  [this](bool on) { devices_.setEnabled(device_.ip, on); });
    connect(terminal_, &QAbstractButton::clicked, this, [this] {
        if (device_.sshURL())
            Terminal::openSSH(device_.user, device_.ip);
    });
    // Also fills terminalShown_ and reachable_, which sync compares against later.
    draw(terminal);
}

// Reachability comes from the model's state and not from `device`, so it is compared on its own. A
// language change touches none of the compared values, which is why the panel passes
// Redraw::always for it.
void MenuBarDeviceRow::sync(const Device &device, TerminalProgram terminal, Redraw redraw) {
    if (redraw == Redraw::whenChanged && device == device_ && terminal == terminalShown_ &&
        devices_.state(device_.ip).reachable == reachable_)
        return;
    // Stored before draw, which reads device_ throughout and refreshes the switch that is bound to
    // it.
    device_ = device;
    draw(terminal);
}

void MenuBarDeviceRow::draw(TerminalProgram terminal) {
    terminalShown_ = terminal;
    reachable_ = devices_.state(device_.ip).reachable;
    // Computed once reachable_ is fresh. The tile, the subtitle and the accessible name below all
    // draw on this one value, so they agree with each other.
    status_ = MenuBarStatus::row(device_.ip, device_.enabled, reachable_);
    symbol_ = DeviceIcon::symbol(device_.name, device_.hasSSHLogin(), false);
    static_cast<RowTile *>(tile_)->set(symbol_, status_.color,
                                       device_.enabled ? status_.color : ColorName::secondaryLabel);
    name_->setText(device_.name);
    subtitle_->setText(status_.subtitle);
    // `ssh` decides whether the button shows, `installed` whether it works; the tooltip is about
    // opening a login, so it is set only with `ssh`.
    bool ssh = device_.sshURL().has_value();
    terminal_->setVisible(ssh);
    // Without a terminal program the button says so instead of doing nothing.
    bool installed = terminal == TerminalProgram::installed;
    terminal_->setEnabled(installed);
    terminal_->setAccessibleName(toQString(loc("main.terminal", "Terminal")));
    if (ssh)
        terminal_->setToolTip(toQString(installed ? L::main::terminalHelp(device_.user, device_.ip)
                                                  : TerminalTexts::missing()));
    switch_->refresh();
    switch_->setAccessibleName(toQString(device_.name));
    setAccessibleName(toQString(device_.name + ", " + status_.subtitle));
}

void MenuBarDeviceRow::paintEvent(QPaintEvent *) {
    if (fill_ <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hoverFill(0.045, 0.06, fill_));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}

void MenuBarDeviceRow::enterEvent(QEnterEvent *) {
    hovered_ = true;
    Animations::easeHover(this, fill_, 1.0);
}

void MenuBarDeviceRow::leaveEvent(QEvent *) {
    hovered_ = false;
    Animations::easeHover(this, fill_, 0.0);
}

// MenuBarPopoverView

MenuBarPopoverView::MenuBarPopoverView(GatewayModel &model, DevicesModel &devices, QWidget *parent)
    : QWidget(parent), model_(model), devices_(devices),
      tile_(new IconBadge(32, 8, kStatusTileSymbol, kStatusTile)), title_(oneLine(TextStyle::headline, {})),
      dot_(new Dot(6)), subline_(oneLine(TextStyle::caption, {ColorName::secondaryLabel})),
      allComputers_(new Switch(Switch::Size::small)), busy_(new QWidget),
      spinner_(new Spinner(Spinner::Size::small)), bannerView_(new NoticeBanner), release_(new CommandValue),
      heading_(new Label(TextStyle::caption, {ColorName::secondaryLabel})),
      empty_(new Label(TextStyle::callout, {ColorName::secondaryLabel})),
      body_(new FittingScroll(0, kUnbounded, kBodyInset)), rowsBox_(new QWidget), rowsLayout_(column(2)),
      open_(new MenuBarActionButton(sym("macwindow"), MenuBarActionButton::Role::normal)),
      quit_(new MenuBarActionButton(sym("power"), MenuBarActionButton::Role::destructive)) {
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QVBoxLayout *l = column(10, QMargins(kMargin, kMargin, kMargin, kMargin));
    setLayout(l);
    l->addLayout(buildHeader());
    buildBody();
    l->addItem(body_->makeLayoutItem());
    l->addWidget(new Divider(1.0));
    l->addLayout(buildActions());

    // Comes before the first refresh, which already refreshes the all-computers switch and so
    // needs its binding in place.
    connectActions();
    connect(&model_, &GatewayModel::changed, this, &MenuBarPopoverView::refresh);
    connect(&devices_, &DevicesModel::managedChanged, this, &MenuBarPopoverView::refresh);
    connect(&devices_, &DevicesModel::statesChanged, this, &MenuBarPopoverView::refreshStates);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            [this] { refreshWith(MenuBarDeviceRow::Redraw::always); });
    connect(&Theme::Notifier::shared(), &Theme::Notifier::changed, this, [this] { update(); });
    refresh();
}

// The status tile, the title block, then the all-computers switch or the progress indicator.
QLayout *MenuBarPopoverView::buildHeader() {
    QHBoxLayout *header = row(10);
    header->addWidget(tile_, 0, Qt::AlignVCenter);
    QVBoxLayout *titles = column(2);
    title_->setText("Corvane");
    titles->addWidget(title_);
    QHBoxLayout *statusLine = row(5);
    statusLine->addWidget(dot_, 0, Qt::AlignVCenter);
    statusLine->addWidget(subline_, 1);
    titles->addLayout(statusLine);
    header->addLayout(titles, 1);
    header->addSpacing(8);
    auto *busyRow = new QHBoxLayout(busy_);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->addStretch(1);
    busyRow->addWidget(spinner_);
    // busy_ and the switch share the header's right end and take turns there, see refreshWith. The
    // stretch pushes the spinner to the right edge of the fixed 38 pixels.
    busy_->setFixedWidth(38);
    header->addWidget(busy_, 0, Qt::AlignVCenter);
    header->addWidget(allComputers_, 0, Qt::AlignVCenter);
    return header;
}

// The banner that needs reading over the computers: on a short screen they scroll together, so the header,
// Open and Quit always show.
void MenuBarPopoverView::buildBody() {
    // The body joins the panel's layout through makeLayoutItem rather than addWidget, so its
    // parent is set by hand here.
    body_->setParent(this);
    // Wider than the panel's inner column by kBodyInset on both sides: kWidth - 24 + 8. The
    // content, laid inside that inset, thus keeps the header's width.
    body_->setFixedWidth(kWidth - 2 * kMargin + 2 * static_cast<int>(kBodyInset));
    QVBoxLayout *content = column(body_->body(), 10);
    bannerView_->setDetail(release_);
    content->addWidget(bannerView_);
    content->addWidget(new Divider(1.0));
    content->addLayout(buildComputers());
}

// The heading, the empty line or the computers' rows.
QLayout *MenuBarPopoverView::buildComputers() {
    QVBoxLayout *computers = column(6);
    heading_->setStyle(TextStyle::caption, QFont::DemiBold);
    heading_->setContentsMargins(4, 0, 4, 0);
    computers->addWidget(heading_);
    empty_->setContentsMargins(4, 6, 4, 6);
    computers->addWidget(empty_);
    rowsBox_->setLayout(rowsLayout_);
    rowsBox_->setAutoFillBackground(false);
    computers->addWidget(rowsBox_);
    return computers;
}

QLayout *MenuBarPopoverView::buildActions() {
    QHBoxLayout *actions = row(8);
    actions->addWidget(open_);
    actions->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    actions->addWidget(quit_);
    return actions;
}

void MenuBarPopoverView::connectActions() {
    // The switch shows what the models say, not what was clicked: a click goes to the devices, and
    // the next refresh reads the position back through the first function.
    allComputers_->bind(
        [this] { return MenuBarStatus::allComputersOn(model_.phase(), devices_.anyEnabled()); },
        [this](bool on) {
            if (on)
                devices_.enableAll();
            else
                devices_.disableAll();
        });
    connect(open_, &QAbstractButton::clicked, this, &MenuBarPopoverView::openMainWindowRequested);
    connect(quit_, &QAbstractButton::clicked, this, &MenuBarPopoverView::quitRequested);
}

bool MenuBarPopoverView::rowsScroll() const {
    return rows_.size() > kRowsShownWhole;
}

void MenuBarPopoverView::refresh() {
    refreshWith(MenuBarDeviceRow::Redraw::whenChanged);
}

// Hands the rows their own device and the current terminal value back, so of what sync compares
// only reachability can differ. No refit follows: the row's texts are single elided lines, so it
// keeps its height.
void MenuBarPopoverView::refreshStates() {
    for (MenuBarDeviceRow *row : rows_)
        row->sync(row->device(), terminalProgram_);
}

// Takes one reading of the phase and of the enabled and managed flags, so the badge, tint and
// banner describe the same moment.
void MenuBarPopoverView::refreshWith(MenuBarDeviceRow::Redraw rows) {
    using Phase = GatewayModel::Phase;
    const Phase phase = model_.phase();
    const bool anyEnabled = devices_.anyEnabled();
    const bool anyManaged = !devices_.managed().empty();

    badge_ = MenuBarStatus::statusBadge(phase, anyEnabled, model_.vpnExpected(), model_.otherUsersGateway(),
                                        model_.leftBehind());
    headerTint_ = MenuBarStatus::headerTint(phase, anyEnabled, model_.iconColor(), model_.leftBehind());
    tile_->setSymbol(model_.iconName());
    tile_->setTint({headerTint_});
    static_cast<Dot *>(dot_)->setColor(badge_.color);
    subline_->setText(MenuBarStatus::statusSubline(badge_.text, model_.isOn(), anyEnabled, model_.egress()));

    busy_->setVisible(model_.busy());
    allComputers_->setVisible(!model_.busy());
    // With no managed computer there is nothing to switch, so it stays visible but disabled.
    allComputers_->setEnabled(!model_.busy() && anyManaged);
    allComputers_->setToolTip(
        toQString(loc("main.allComputersHelp", "Turn internet via this computer on or off for all "
                                               "listed computers at once. When off, they have no "
                                               "internet access.")));
    allComputers_->setAccessibleName(toQString(loc("main.allComputers", "All computers")));
    allComputers_->refresh();

    const std::optional<std::string> message =
        model_.message() ? std::optional(model_.message()->text()) : std::nullopt;
    banner_ = MenuBarStatus::banner(message, phase, anyEnabled, anyManaged, model_.otherUsersGateway(),
                                    model_.leftBehindText());
    bannerView_->setVisible(banner_.has_value());
    if (banner_)
        bannerView_->set(banner_->text, {banner_->color}, sym("exclamationmark.triangle.fill"));
    std::optional<std::string> release = model_.releaseCommand();
    // Three things must hold: a banner, a banner that asks for the command, and a command to show.
    // The order matters, as withReleaseCommand may be read only once banner_ is known to hold a
    // value.
    const bool releaseShown = banner_ && banner_->withReleaseCommand && release;
    release_->setVisible(releaseShown);
    if (releaseShown)
        release_->setCommand(*release);

    heading_->setText(loc("sidebar.myComputers", "My Computers"));
    empty_->setText(loc("menubar.noDevices", "No devices added yet"));
    empty_->setVisible(!anyManaged);
    // Asked at each refresh, and before syncRows, which hands the value to the rows.
    terminalProgram_ = Terminal::available() ? MenuBarDeviceRow::TerminalProgram::installed
                                             : MenuBarDeviceRow::TerminalProgram::missing;
    syncRows(rows);

    open_->setTitle(loc("menubar.openCorvane", "Open Corvane"));
    quit_->setTitle(loc("menubar.quitCorvane", "Quit Corvane"));
}

// Compares the computers by ip and position. When these match, the rows stay and take the new
// values, so a switch being toggled outlives the refresh its own change brings about, and a
// focused control keeps its focus. An added, removed or reordered computer rebuilds them: rows a,
// b against a list b, a.
void MenuBarPopoverView::syncRows(MenuBarDeviceRow::Redraw redraw) {
    const std::vector<Device> &managed = devices_.managed();
    // The size check comes first and ends the loop before it starts, so rows_[i] stays in range.
    bool sameList = managed.size() == rows_.size();
    for (std::size_t i = 0; sameList && i < managed.size(); ++i)
        sameList = rows_[i]->device().ip == managed[i].ip;
    if (sameList) {
        for (std::size_t i = 0; i < managed.size(); ++i)
            rows_[i]->sync(managed[i], terminalProgram_, redraw);
    } else {
        // Deleting a widget also takes it out of its layout, so rowsLayout_ needs no clearing;
        // rows_ does, as it holds plain pointers.
        for (MenuBarDeviceRow *r : rows_)
            delete r;
        rows_.clear();
        for (const Device &device : managed) {
            auto *r = new MenuBarDeviceRow(devices_, device, terminalProgram_);
            rowsLayout_->addWidget(r);
            rows_.push_back(r);
        }
    }
    fitRows();
}

void MenuBarPopoverView::setRoom(int height) {
    // room_ is empty until the first call, and an empty optional equals no int, so that call goes
    // through whatever the height.
    if (room_ == height)
        return;
    room_ = height;
    fitRows();
}

// Sets the body's own limit first, then its share of the screen, then the panel's height, which
// depends on both. With no rows their box is hidden, so that it takes no spacing in the column.
void MenuBarPopoverView::fitRows() {
    rowsBox_->setVisible(!rows_.empty());
    // Up to five computers are shown whole; of more, kScrollHeight shows and the body scrolls.
    const double inset = body_->inset();
    if (rowsScroll()) {
        rowsLayout_->activate();
        // What the body holds besides the rows, such as the banner and the heading. With a content
        // height of 400, an inset of 4 and rows of 250, that is 400 - 8 - 250 = 142, and the cap
        // becomes 142 + kScrollHeight. A longer banner thus raises the cap instead of taking
        // height from the rows.
        const double others = body_->contentHeight() - 2 * inset - rowsBox_->sizeHint().height();
        body_->setMaxHeight(others + kScrollHeight);
    } else {
        body_->setMaxHeight(kUnbounded);
    }
    // Taller than the screen leaves it (a long banner on a small screen): the body gives way.
    if (room_) {
        // The height outside the body: the needed height counts the body less its two insets,
        // which the panel's margins hold. With 500 needed and a body hint of 308, 200 belong to
        // the others, and a room of 450 gives the body 250.
        const double others = neededHeight() - (body_->sizeHint().height() - 2 * inset);
        body_->setRoom(*room_ - others);
    }
    setFixedHeight(neededHeight());
}

// Wrapping texts make the height depend on the width, so the layout is asked for its height at
// kWidth where it supports that. Activating it first redoes a layout that has gone stale.
int MenuBarPopoverView::neededHeight() const {
    QLayout *l = layout();
    l->activate();
    return l->hasHeightForWidth() ? l->totalHeightForWidth(kWidth) : l->totalSizeHint().height();
}

bool MenuBarPopoverView::event(QEvent *event) {
    // The base class handles the event first, so the layout is current when fitRows measures it.
    bool handled = QWidget::event(event);
    // A text that wraps to another number of lines changes the height the content needs.
    if (event->type() == QEvent::LayoutRequest)
        fitRows();
    return handled;
}

void MenuBarPopoverView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only shown do its texts count in its layout: its height is known from here on.
    fitRows();
    // The panel opens with the focus on its first control, so a screen reader starts there.
    if (QWidget *first = FocusOrder::first(*this))
        first->setFocus(Qt::PopupFocusReason);
}

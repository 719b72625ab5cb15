/*
 * Paints two kinds of sidebar row: a managed device with a switch, and a discovered host. Each row
 * keeps a copy of its device or host; the setters ignore an equal value, and otherwise store it
 * and call refresh. That rebuilds the shown texts, symbol and colours, and asks for a repaint only
 * if one of them changed. Painting then works from these cached results without reading the device
 * or host. The switch writes to DevicesModel, not to the row's copy.
 */
#include "ui/DeviceRows.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "models/DevicesModel.h"
#include "platform/Terminal.h"
#include "ui/DeviceIcon.h"
#include "ui/StatusTexts.h"
#include "ui/Switch.h"
#include "ui/Symbols.h"
#include "ui/TextStyle.h"
#include "ui/ViewKit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

namespace {

constexpr double kBadge = 28;
// Texts start 10 px after the badge, at x = 38.
constexpr double kTextLeft = kBadge + 10;

// The two text lines of a device row and where they sit.
struct RowText {
    QFont title;
    QFont caption;
    // Declared after the fonts: members initialise in declaration order, and the heights are
    // measured from the fonts.
    int titleHeight;
    int captionHeight;

    explicit RowText(QFont::Weight titleWeight)
        : title(TextStyles::font(TextStyle::body, titleWeight)),
          caption(TextStyles::font(TextStyle::caption)), titleHeight(QFontMetrics(title).height()),
          captionHeight(QFontMetrics(caption).height()) {}

    // With line heights of 17 and 14 the block is 17 + 1 + 14 = 32, so the row is 32 high rather
    // than the badge's 28. In a row stretched to 40 the block starts at y = 4.
    int blockHeight() const { return titleHeight + 1 + captionHeight; }
    int rowHeight() const { return std::max(static_cast<int>(kBadge), blockHeight()); }
    double top(int height) const { return (height - blockHeight()) / 2.0; }
};

void paintBadge(QPainter &p, int height, const std::string &symbol, ColorName tint) {
    QRectF badge(0, (height - kBadge) / 2.0, kBadge, kBadge);
    Surfaces::paint(p, badge, 7, Theme::color(tint), Surfaces::kSidebarBadge);
    Symbols::paint(p, badge, symbol, 13.5, Theme::color(tint));
}

// Draws `text` on one line in `rect`, ending in an ellipsis when it does not fit; returns its width.
double drawLine(QPainter &p, const QRectF &rect, const QFont &font, const QColor &color,
                const QString &text) {
    QFontMetrics fm(font);
    QString shown = fm.elidedText(text, Qt::ElideRight, static_cast<int>(rect.width()));
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // Measured after shortening, so the router's capsule can sit right behind the words actually
    // drawn.
    return fm.horizontalAdvance(shown);
}

QString joined(std::string_view a, std::string_view b) {
    return toQString(std::string(a) + std::string(b));
}

} // namespace

// ManagedSidebarRow

ManagedSidebarRow::ManagedSidebarRow(DevicesModel &devices, const Device &device, QWidget *parent)
    : QWidget(parent), devices_(devices), device_(device), switch_(new Switch(Switch::Size::mini)) {
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addStretch(1);
    l->addWidget(switch_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Shows the row's copy of the device; the list publishes the stored value right after the change.
    switch_->bind([this] { return device_.enabled; },
                  [this](bool on) { devices_.setEnabled(device_.ip, on); });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &ManagedSidebarRow::refresh);
    // Must come before refresh, which builds the status text and colours from it; later changes
    // arrive through setReachable.
    reachable_ = devices_.state(device_.ip).reachable;
    refresh();
}

void ManagedSidebarRow::setDevice(const Device &device) {
    if (device == device_)
        return;
    device_ = device;
    refresh();
}

void ManagedSidebarRow::setReachable(std::optional<bool> reachable) {
    if (reachable == reachable_)
        return;
    reachable_ = reachable;
    refresh();
}

void ManagedSidebarRow::refresh() {
    QString name = toQString(device_.name);
    QString line = joined(device_.ip, " · " + DeviceStatus::text(device_.enabled, reachable_));
    std::string symbol = DeviceIcon::symbol(device_.name, device_.hasSSHLogin(), false);
    ColorName tint = DeviceStatus::iconTint(device_.enabled, reachable_);
    ColorName dot = DeviceStatus::dotColor(device_.enabled, reachable_);
    // The switch and its tooltip are updated ahead of the early return below, because a new
    // language can change the tooltip while none of the compared values differ.
    switch_->refresh();
    switch_->setToolTip(toQString(
        device_.enabled
            ? loc("sidebar.deviceToggleOnHelp", "On: the computer routes internet through this computer.")
            : loc("sidebar.deviceToggleOffHelp",
                  "Off: the computer has no internet access (router bypass is blocked).")));
    switch_->setAccessibleName(name);
    // Compares what is shown rather than the device, so a change with no visible effect causes no
    // repaint.
    if (name == name_ && line == line_ && symbol == symbol_ && tint == iconTint_ && dot == dot_)
        return;
    name_ = name;
    line_ = line;
    symbol_ = symbol;
    iconTint_ = tint;
    dot_ = dot;
    setAccessibleName(name_ + ", " + line_);
    update();
}

// Builds a new menu on each call, owned by `parent`. With a null parent the caller owns it, and
// the icons are drawn at scale 1.
QMenu *ManagedSidebarRow::makeContextMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    double dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QColor ink = Theme::color(ColorName::label);
    if (device_.sshURL()) {
        QAction *open = menu->addAction(QIcon(Symbols::pixmap(sym("terminal"), 14, ink, dpr)),
                                        toQString(loc("sidebar.openInTerminal", "Open in Terminal (SSH)")));
        // Without a terminal program the item says so instead of doing nothing.
        if (!Terminal::available()) {
            open->setEnabled(false);
            open->setToolTip(toQString(TerminalTexts::missing()));
            // QMenu does not show its items' tooltips by default, so without this the explanation
            // would stay hidden.
            menu->setToolTipsVisible(true);
        }
        // The handler holds copies, so it opens the device the menu was made for even if setDevice
        // runs meanwhile.
        std::string user = device_.user;
        std::string ip = device_.ip;
        connect(open, &QAction::triggered, menu, [user, ip] { Terminal::openSSH(user, ip); });
        menu->addSeparator();
    }
    QAction *copy = menu->addAction(QIcon(Symbols::pixmap(sym("doc.on.doc"), 14, ink, dpr)),
                                    toQString(loc("sidebar.copyIpAddress", "Copy IP Address")));
    QString ip = toQString(device_.ip);
    connect(copy, &QAction::triggered, menu, [ip] { QGuiApplication::clipboard()->setText(ip); });
    return menu;
}

QSize ManagedSidebarRow::sizeHint() const {
    // Uses the same title weight as paintEvent, so the height fits what is drawn.
    return {180, RowText(QFont::Medium).rowHeight()};
}

QSize ManagedSidebarRow::minimumSizeHint() const {
    // Badge and gap, 40 px for the texts, then the switch: one 26 px wide gives 38 + 40 + 26 =
    // 104.
    return {static_cast<int>(kTextLeft) + 40 + switch_->sizeHint().width(),
            RowText(QFont::Medium).rowHeight()};
}

void ManagedSidebarRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    RowText t(QFont::Medium);
    paintBadge(p, height(), symbol_, iconTint_);
    // Both lines end 4 px before the switch, wherever the layout has put it.
    double right = switch_->geometry().left() - 4;
    double y = t.top(height());
    drawLine(p, QRectF(kTextLeft, y, right - kTextLeft, t.titleHeight), t.title,
             Theme::color(ColorName::label), name_);
    double lineY = y + t.titleHeight + 1;
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(dot_));
    // The 6 px dot is centred on the caption line: a 14 px line puts it 4 px below the line's top.
    p.drawEllipse(QRectF(kTextLeft, lineY + (t.captionHeight - 6) / 2.0, 6, 6));
    double x = kTextLeft + 6 + 4;
    drawLine(p, QRectF(x, lineY, right - x, t.captionHeight), t.caption,
             Theme::color(ColorName::secondaryLabel), line_);
}

// FoundSidebarRow

FoundSidebarRow::FoundSidebarRow(const DiscoveredHost &host, const std::optional<std::string> &router,
                                 QWidget *parent)
    : QWidget(parent), host_(host), isRouter_(router && *router == host.ip) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &FoundSidebarRow::refresh);
    refresh();
}

void FoundSidebarRow::setHost(const DiscoveredHost &host, const std::optional<std::string> &router) {
    // With no known router this is false, and the host is shown as an ordinary one.
    bool isRouter = router && *router == host.ip;
    // The flag is compared too, since an unchanged host can become the router when only the
    // router's address changes.
    if (host == host_ && isRouter == isRouter_)
        return;
    host_ = host;
    isRouter_ = isRouter;
    refresh();
}

void FoundSidebarRow::refresh() {
    // Only the shown name falls back to "Unnamed"; the symbol is still chosen from the missing
    // name.
    QString name = toQString(host_.name ? *host_.name : loc("common.unnamed", "Unnamed"));
    QString tag = isRouter_ ? toQString(loc("common.router", "Router")) : QString();
    QString line = joined(host_.ip, DeviceStatus::foundSuffix(isRouter_, host_.ssh));
    std::string symbol = DeviceIcon::symbol(host_.name, host_.ssh, isRouter_);
    if (name == name_ && tag == tag_ && line == line_ && symbol == symbol_)
        return;
    name_ = name;
    tag_ = tag;
    line_ = line;
    symbol_ = symbol;
    setAccessibleName(tag_.isEmpty() ? name_ + ", " + line_ : name_ + ", " + tag_ + ", " + line_);
    update();
}

QSize FoundSidebarRow::sizeHint() const {
    return {180, RowText(QFont::Normal).rowHeight()};
}

QSize FoundSidebarRow::minimumSizeHint() const {
    return {static_cast<int>(kTextLeft) + 40, RowText(QFont::Normal).rowHeight()};
}

void FoundSidebarRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    RowText t(QFont::Normal);
    paintBadge(p, height(), symbol_, ColorName::secondaryLabel);
    double right = width();
    double y = t.top(height());
    QFont tagFont = TextStyles::font(TextStyle::caption2, QFont::Medium);
    QFontMetrics tagMetrics(tagFont);
    // The extra 10 px leave 5 on each side of the centred tag text.
    double tagWidth = tag_.isEmpty() ? 0 : tagMetrics.horizontalAdvance(tag_) + 10;
    // The capsule and the 5 px before it are reserved first, so a long name is shortened while the
    // tag keeps its width. In a 200 px row with a 40 px capsule the name gets 200 - 38 - 45 = 117
    // px.
    double nameRoom = right - kTextLeft - (tag_.isEmpty() ? 0 : tagWidth + 5);
    double nameWidth = drawLine(p, QRectF(kTextLeft, y, nameRoom, t.titleHeight), t.title,
                                Theme::color(ColorName::label), name_);
    if (!tag_.isEmpty()) {
        // The router's tag: a faint capsule after the name.
        double h = tagMetrics.height() + 2;
        QRectF capsule(kTextLeft + nameWidth + 5, y + (t.titleHeight - h) / 2.0, tagWidth, h);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(ColorName::label, Theme::isDark() ? 0.10 : 0.07));
        p.drawRoundedRect(capsule, h / 2, h / 2);
        p.setFont(tagFont);
        p.setPen(Theme::color(ColorName::secondaryLabel));
        p.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, tag_);
    }
    // This line may use the full width, as the tag stands only beside the title.
    drawLine(p, QRectF(kTextLeft, y + t.titleHeight + 1, right - kTextLeft, t.captionHeight), t.caption,
             Theme::color(ColorName::secondaryLabel), line_);
}

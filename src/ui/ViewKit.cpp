/*
 * Supplies the shared pieces that pages and sheets are put together from: tinted rounded surfaces,
 * small layouts, badges, pills, headers, settings cards with their rows, and notice banners.
 * Colours are looked up from Theme while painting, so a repaint is enough for these surfaces to
 * follow a change of scheme. A section holds a card, and the card holds rows and watches them
 * being shown or hidden to keep its dividers right. Widgets handed to these containers join their
 * layouts and become their children. Cards and banners also report the ground they paint, which
 * must stay the same colour as the one on screen.
 */
#include "ui/ViewKit.h"

#include "foundation/QtText.h"
#include "ui/AccessibleControls.h"
#include "ui/TextField.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace Surfaces {

// Fills the shape, then strokes its outline. A negative radius gives fully round ends: a rect 20
// high gets a radius of 10. The painter's state is saved and restored, so the caller's pen, brush
// and hints survive.
void paint(QPainter &p, const QRectF &rect, double radius, const QColor &fill, const QColor &outline,
           double lineWidth) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    double r = radius < 0 ? rect.height() / 2 : radius;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, r, r);
    // The outline stays inside the shape: inset by half its width.
    double half = lineWidth / 2;
    // A pen is centred on its path, so without the inset half the line would fall outside the rect
    // and be cut off at a widget's edge. With a width of 1 and a radius of 12 the path moves in by
    // 0.5 and its radius becomes 11.5, which keeps both curves on one centre. The floor of 0
    // covers a radius smaller than half the line.
    QRectF inner = rect.adjusted(half, half, -half, -half);
    double ir = std::max(0.0, r - half);
    p.setPen(QPen(outline, lineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(inner, ir, ir);
    p.restore();
}

QColor fill(const QColor &color, SurfaceTint tint) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(color.alphaF() * (Theme::isDark() ? tint.fillDark : tint.fillLight)));
    return c;
}

// Ground and outline come from one colour at two strengths. The ground goes through fill above, so
// what is painted and what others measure text against stay equal.
void paint(QPainter &p, const QRectF &rect, double radius, const QColor &color, SurfaceTint tint) {
    bool dark = Theme::isDark();
    QColor outline = color;
    outline.setAlphaF(static_cast<float>(color.alphaF() * (dark ? tint.outlineDark : tint.outlineLight)));
    paint(p, rect, radius, fill(color, tint), outline);
}

} // namespace Surfaces

namespace Layouts {

// With an owner the layout becomes that widget's layout. Without one it belongs to nobody until it
// is added to another layout, so the caller must do that.
QVBoxLayout *column(QWidget *owner, int spacing, QMargins margins) {
    auto *l = new QVBoxLayout(owner);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

QVBoxLayout *column(int spacing, QMargins margins) {
    return column(nullptr, spacing, margins);
}

// Margins are set to 0 explicitly, because a layout installed on a widget otherwise takes the
// style's own.
QHBoxLayout *row(QWidget *owner, int spacing) {
    auto *l = new QHBoxLayout(owner);
    l->setSpacing(spacing);
    l->setContentsMargins(0, 0, 0, 0);
    return l;
}

QHBoxLayout *row(int spacing) {
    return row(nullptr, spacing);
}

} // namespace Layouts

using Layouts::column;
using Layouts::row;

// IconBadge

IconBadge::IconBadge(int side, double radius, double symbolSize, SurfaceTint surface, QWidget *parent)
    : QWidget(parent), side_(side), radius_(radius), symbolSize_(symbolSize), surface_(surface) {
    // The fixed policy makes sizeHint the actual size. Mouse events pass through to whatever lies
    // under the badge, so it does not swallow a click meant for its surroundings.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Page refreshes set the same symbol again and again; an equal one costs no repaint. setTint does
// likewise.
void IconBadge::setSymbol(std::string name) {
    if (name == symbol_)
        return;
    symbol_ = std::move(name);
    update();
}

void IconBadge::setTint(Tint tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    update();
}

QSize IconBadge::sizeHint() const {
    return {side_, side_};
}

// The ground uses the tint's colour at full strength, while the symbol also takes the tint's
// opacity: a tint at 0.5 fades the symbol and leaves the ground as it is.
void IconBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QRectF r(0, 0, side_, side_);
    QColor c = Theme::color(tint_.name);
    Surfaces::paint(p, r, radius_, c, surface_);
    Symbols::paint(p, r, symbol_, symbolSize_, tint_.color());
}

// StatusPill

namespace {
// Shared by sizeHint and paintEvent: the two must agree, or the words would no longer fit the
// pill.
constexpr int kPillDot = 6;
constexpr int kPillSpacing = 5;
constexpr int kPillPadX = 8;
constexpr int kPillPadY = 3;
} // namespace

// The font is set on the widget, so the metrics in sizeHint and the text drawn in paintEvent use
// the same one.
StatusPill::StatusPill(QWidget *parent) : QWidget(parent) {
    setFont(TextStyles::font(TextStyle::caption, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::setText(std::string_view text) {
    replaceShownText(*this, text_, text);
}

void StatusPill::setColor(Tint color) {
    color_ = color;
    update();
}

// Padding, dot, gap and text, plus one pixel to spare: a text 40 wide gives 16 + 6 + 5 + 40 + 1 =
// 68. Without text the gap drops out as well, leaving 23.
QSize StatusPill::sizeHint() const {
    QFontMetrics fm = fontMetrics();
    int textWidth = fm.horizontalAdvance(text_);
    int w = kPillPadX * 2 + kPillDot + (text_.isEmpty() ? 0 : kPillSpacing + textWidth);
    return {w + 1, fm.height() + kPillPadY * 2};
}

void StatusPill::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn at its hinted size and centred, so extra room from a layout does not stretch the pill.
    QRectF r(QPointF(0, 0), QSizeF(sizeHint()));
    r.moveCenter(QRectF(rect()).center());
    // Ground and dot take the colour at full strength; the tint's opacity reaches only the words.
    QColor c = Theme::color(color_.name);
    Surfaces::paint(p, r, -1, c, Surfaces::kPill);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    double x = r.left() + kPillPadX;
    p.drawEllipse(QRectF(x, r.center().y() - kPillDot / 2.0, kPillDot, kPillDot));
    // The dot keeps the pill's colour; the words are deepened until they read on the pill's tint.
    p.setPen(Theme::textColor(color_.name, color_.opacity, Surfaces::fill(c, Surfaces::kPill)));
    p.setFont(font());
    QRectF textRect(x + kPillDot + kPillSpacing, r.top(), r.right() - x, r.height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

// HeaderSwitchControl

HeaderSwitchControl::HeaderSwitchControl(QWidget *parent)
    : QWidget(parent), switch_(new Switch(Switch::Size::large)),
      caption_(new Label(TextStyle::caption2, {ColorName::secondaryLabel})) {
    auto *l = column(this, 3);
    l->addWidget(switch_, 0, Qt::AlignRight);
    l->addWidget(caption_, 0, Qt::AlignRight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The caption is a separate label, so the switch needs it as its accessible name too, or a screen
// reader would meet a switch without one.
void HeaderSwitchControl::setCaption(std::string_view caption) {
    caption_->setText(caption);
    switch_->setAccessibleName(toQString(caption));
}

void HeaderSwitchControl::setHelpText(std::string_view help) {
    switch_->setToolTip(toQString(help));
}

// DetailHeader

DetailHeader::DetailHeader(QWidget *parent)
    : QWidget(parent), icon_(new IconBadge(44, 11, 21, Surfaces::kIconBadge)),
      title_(new ElidingLabel(TextStyle::title2, {ColorName::label})), pill_(new StatusPill),
      subtitle_(new Label(TextStyle::callout, {ColorName::secondaryLabel})), row_(new QHBoxLayout),
      detailRow_(new QHBoxLayout) {
    title_->setStyle(TextStyle::title2, QFont::DemiBold);
    subtitle_->setWrap(Label::Wrap::lines);
    subtitle_->setSelectable(Label::Select::yes);
    // The icon's row, then the detail in line with the texts, so the trailing control comes first from the
    // keyboard.
    auto *whole = column(this, 8);
    whole->addLayout(row_);
    whole->addLayout(detailRow_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(14);
    // Indents the detail to where the title starts: 44 for the icon and 14 for the gap make 58.
    // The row's spacing has to be set before this line reads it.
    detailRow_->setContentsMargins(icon_->sizeHint().width() + row_->spacing(), 0, 12, 0);
    row_->addWidget(icon_, 0, Qt::AlignVCenter);
    auto *texts = column(3);
    auto *titleRow = row(8);
    // The stretch after the pill takes the spare width, so the pill stays next to the title and
    // does not drift to the far edge.
    titleRow->addWidget(title_, 0);
    titleRow->addWidget(pill_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(subtitle_);
    row_->addLayout(texts, 1);
    // This gap ends the row for now; setTrailing appends its control after it.
    row_->addSpacing(12);
    pill_->hide();
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void DetailHeader::setIcon(std::string name, Tint tint) {
    icon_->setSymbol(std::move(name));
    icon_->setTint(tint);
}

void DetailHeader::setTitle(std::string_view title) {
    title_->setText(title);
}

void DetailHeader::setSubtitle(std::string_view subtitle) {
    subtitle_->setText(subtitle);
}

// Without a text the pill is hidden and its room goes to the title row.
void DetailHeader::setBadge(std::optional<std::string> text, Tint color) {
    pill_->setVisible(text.has_value());
    pill_->setText(text.value_or(""));
    pill_->setColor(color);
}

// Appends, where setTrailing replaces: a second call puts another widget beside the first.
void DetailHeader::setDetail(QWidget *detail) {
    detailRow_->addWidget(detail, 1);
}

// The header owns the trailing control and deletes the former one at once, so it must not be
// replaced from one of its own signal handlers, and pointers to it are dead afterwards. Passing
// the same widget again does nothing, which keeps it from being deleted and then added. Null just
// removes the control.
void DetailHeader::setTrailing(QWidget *trailing) {
    if (trailing_ == trailing)
        return;
    delete trailing_;
    trailing_ = trailing;
    if (trailing_)
        row_->addWidget(trailing_, 0, Qt::AlignVCenter);
}

// SettingsCard

SettingsCard::SettingsCard(QWidget *parent) : QWidget(parent), layout_(column(this, 0)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

// Each row but the first brings a divider in front of it, so three rows have two. updateDividers
// relies on this: the divider at i - 1 stands directly above row i.
void SettingsCard::addRow(QWidget *row) {
    if (!rows_.empty()) {
        auto *divider = new SettingsDivider;
        dividers_.push_back(divider);
        layout_->addWidget(divider);
    }
    rows_.push_back(row);
    layout_->addWidget(row);
    row->installEventFilter(this);
    // Needed at once, since the new row may already be hidden and then sends no event to say so.
    updateDividers();
}

void SettingsCard::clearRows() {
    truncateRows(0);
}

// Drops rows from the end, each with the divider above it. From four rows with keep at 2, two rows
// and one divider remain. The first row has no divider, hence the check for an empty list. A keep
// at or above the count removes nothing.
void SettingsCard::truncateRows(std::size_t keep) {
    // Out of the card at once, deleted later: the control that asked for the change may be in one.
    auto discard = [this](QWidget *w) {
        // The filter goes first, so that hiding the row does not run updateDividers in the middle
        // of the removal. Hiding matters because the widget remains a child of the card until the
        // event loop deletes it.
        w->removeEventFilter(this);
        layout_->removeWidget(w);
        w->hide();
        w->deleteLater();
    };
    while (rows_.size() > keep) {
        discard(rows_.back());
        rows_.pop_back();
        if (!dividers_.empty()) {
            discard(dividers_.back());
            dividers_.pop_back();
        }
    }
    updateDividers();
}

void SettingsCard::updateDividers() {
    // A divider stands between a visible row and the next visible row after it.
    bool seenVisible = false;
    // With rows A, B and C and B hidden, the divider above B is hidden and the one above C shown,
    // which leaves a single line between A and C. Leading hidden rows leave no line at the top.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // isHidden asks about the row's own state. isVisible would also be false for rows of a
        // card that is not on screen, and all the dividers would go.
        bool visible = !rows_[i]->isHidden();
        if (i > 0)
            dividers_[i - 1]->setVisible(visible && seenVisible);
        seenVisible = seenVisible || visible;
    }
}

// These two events tell of a row's own showing or hiding, even while the card itself is off
// screen. They are passed on, not consumed. Dividers are not watched, so changing them does not
// call back in here.
bool SettingsCard::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        updateDividers();
    return QWidget::eventFilter(watched, event);
}

// Must remain the colour paintEvent fills with, because focus rings and text are matched against
// it.
QColor SettingsCard::paintedGround() const {
    return Theme::cardFill();
}

void SettingsCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    bool dark = Theme::isDark();
    // A faint white edge shows on dark and a faint black one on light; a single colour would
    // vanish in one of the schemes.
    QColor outline = dark ? Theme::color(ColorName::white, 0.09) : Theme::color(ColorName::black, 0.08);
    Surfaces::paint(p, QRectF(rect()), 12, paintedGround(), outline);
}

// TintedCard, Divider

TintedCard::TintedCard(double radius, Tint fill, Tint outline, double lineWidth, QWidget *parent)
    : QWidget(parent), radius_(radius), fill_(fill), outline_(outline), lineWidth_(lineWidth) {}

void TintedCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    Surfaces::paint(p, QRectF(rect()), radius_, fill_.color(), outline_.color(), lineWidth_);
}

Divider::Divider(double opacity, int inset, QWidget *parent)
    : QWidget(parent), opacity_(opacity), inset_(inset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Divider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The inset applies at both ends: at a width of 300 and an inset of 14 the line runs from 14
    // to 286.
    p.fillRect(QRectF(inset_, 0, width() - 2 * inset_, 1), Theme::color(ColorName::separator, opacity_));
}

// SettingsRow

SettingsRow::SettingsRow(QWidget *parent) : QWidget(parent), content_(new QHBoxLayout(this)) {
    content_->setContentsMargins(14, 10, 14, 10);
    content_->setSpacing(12);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

// ValueLabel

QSize ValueLabel::sizeHint() const {
    // Asks for the full width of the longest line, where a wrapping label left to itself would
    // prefer a narrower, taller shape. Explicit line breaks count, so a value of two lines is as
    // wide as the longer one. The extra pixel guards against wrapping at exactly the hinted width.
    QMargins m = contentsMargins();
    int width = 0;
    for (const QString &line : text().split('\n'))
        width = std::max(width, fontMetrics().horizontalAdvance(line));
    width += m.left() + m.right() + 2 * margin() + 1;
    return {width, heightForWidth(width)};
}

// SettingsValueRow

SettingsValueRow::SettingsValueRow(std::string_view label, std::string_view value, bool monospaced,
                                   QWidget *parent)
    : SettingsRow(parent), label_(new Label(TextStyle::body, {ColorName::label})),
      value_(new ValueLabel(monospaced ? TextStyle::callout : TextStyle::body, {ColorName::secondaryLabel})) {
    setMonospaced(monospaced);
    value_->setWrap(Label::Wrap::lines);
    value_->setSelectable(Label::Select::yes);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_->setText(label);
    setValue(value);
    content()->addWidget(label_, 0, Qt::AlignVCenter);
    content()->addStretch(1);
    content()->addWidget(value_, 0, Qt::AlignVCenter);
}

void SettingsValueRow::setLabel(std::string_view label) {
    label_->setText(label);
}

void SettingsValueRow::setValue(std::string_view value) {
    // Wraps only when the row is short of room. (A minimum width set on the label would make it lay its
    // text out at that width, and wrap with room to spare.)
    value_->setText(value);
    // The hint depends on the text, so the layout has to be told to ask for it again.
    value_->updateGeometry();
}

// Can be switched at any time; the interfaces row does so as its value changes between names and a
// dash. Monospaced text takes the callout style, other text the body style.
void SettingsValueRow::setMonospaced(bool monospaced) {
    value_->setStyle(monospaced ? TextStyle::callout : TextStyle::body, std::nullopt, monospaced);
}

// SettingsToggleRow

SettingsToggleRow::SettingsToggleRow(QWidget *parent)
    : SettingsRow(parent), title_(new Label(TextStyle::body, {ColorName::label})),
      subtitle_(new Label(TextStyle::caption, {ColorName::secondaryLabel})),
      switch_(new Switch(Switch::Size::small)) {
    subtitle_->setWrap(Label::Wrap::lines);
    title_->setWrap(Label::Wrap::lines);
    auto *texts = column(2);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    content()->addLayout(texts, 1);
    content()->addWidget(switch_, 0, Qt::AlignVCenter);
    subtitle_->hide();
}

// The title doubles as the switch's accessible name, since the label beside it is a separate
// widget.
void SettingsToggleRow::setTitle(std::string_view title) {
    title_->setText(title);
    switch_->setAccessibleName(toQString(title));
}

void SettingsToggleRow::setSubtitle(std::optional<std::string> subtitle) {
    subtitle_->setVisible(subtitle.has_value());
    subtitle_->setText(subtitle.value_or(""));
}

// Set on the row, not the switch, so the help also appears over the title and subtitle.
void SettingsToggleRow::setHelpText(std::optional<std::string> help) {
    setToolTip(toQString(help.value_or("")));
}

// Only the switch is disabled and the title dimmed; the row itself stays enabled.
void SettingsToggleRow::setDisabled(bool disabled) {
    switch_->setEnabled(!disabled);
    title_->setTint({disabled ? ColorName::secondaryLabel : ColorName::label});
}

// SettingsSection

SettingsSection::SettingsSection(QWidget *parent)
    : QWidget(parent), header_(new QWidget), title_(new Label(TextStyle::headline, {ColorName::label})),
      headerRow_(new QHBoxLayout(header_)), card_(new SettingsCard),
      footer_(new Label(TextStyle::footnote, {ColorName::secondaryLabel})) {
    auto *l = column(this, 6);
    headerRow_->setContentsMargins(4, 0, 4, 0);
    headerRow_->setSpacing(8);
    headerRow_->addWidget(title_, 0, Qt::AlignBottom);
    headerRow_->addStretch(1);
    footer_->setWrap(Label::Wrap::lines);
    footer_->setContentsMargins(4, 1, 4, 0);
    l->addWidget(header_);
    l->addWidget(card_);
    l->addWidget(footer_);
    // Header and footer stay out of the layout until they are given a text, so a bare section is
    // just its card.
    header_->hide();
    footer_->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void SettingsSection::setTitle(std::optional<std::string> title) {
    header_->setVisible(title.has_value());
    title_->setText(title.value_or(""));
}

void SettingsSection::setFooter(std::optional<std::string> footer) {
    footer_->setVisible(footer.has_value());
    footer_->setText(footer.value_or(""));
}

// Lands at the right end, after the stretch. It lives inside the header, so a section without a
// title hides it too.
void SettingsSection::setHeaderAccessory(QWidget *accessory) {
    headerRow_->addWidget(accessory, 0, Qt::AlignVCenter);
}

// NoticeBanner

namespace {

// Reports the banner's current text as its name, read at each query, so no copy can go stale. The
// role is settled by the banner's kind when this object is made.
class BannerAccessible : public QAccessibleWidget {
public:
    explicit BannerAccessible(NoticeBanner *banner)
        : QAccessibleWidget(banner, banner->kind() == NoticeBanner::Kind::alert ? QAccessible::AlertMessage
                                                                                : QAccessible::Client) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<NoticeBanner *>(widget())->textLabel()->text();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

NoticeBanner::NoticeBanner(QWidget *parent, Kind kind)
    : QWidget(parent), kind_(kind), icon_(new SymbolView({}, 13)), text_(new Label(TextStyle::callout)),
      actions_(row(10)) {
    AccessibleControls::install<NoticeBanner, BannerAccessible>();
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(14, 10, 14, 10);
    l->setSpacing(10);
    icon_->setContentsMargins(0, 1, 0, 0);
    auto *iconBox = column(0);
    iconBox->addSpacing(1);
    iconBox->addWidget(icon_);
    iconBox->addStretch(1);
    l->addLayout(iconBox);
    texts_ = column(8);
    text_->setWrap(Label::Wrap::lines);
    text_->setSelectable(Label::Select::yes);
    texts_->addWidget(text_);
    texts_->addLayout(actions_);
    actions_->addStretch(1);
    l->addLayout(texts_, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The label gets a function, not a colour, because the ground changes with both the banner's
    // colour and the scheme.
    text_->setSurface([this] { return paintedGround(); });
}

// The colour is stored before the label is touched, because the label's surface function reads it.
// The final update repaints the ground even when just the colour changed and the text did not.
void NoticeBanner::set(std::string_view text, Tint color, std::string icon) {
    color_ = color;
    icon_->setSymbol(std::move(icon));
    icon_->setTint(color);
    // On red and orange the words stay in the label colour; only the icon and the tint carry the colour.
    bool loud = color.name == ColorName::red || color.name == ColorName::orange;
    text_->setTint(loud ? Tint{ColorName::label} : color);
    setText(text);
    update();
}

// Compares what the label holds before and after, so setting the same text again tells assistive
// technology nothing.
void NoticeBanner::setText(std::string_view text) {
    QString before = text_->text();
    text_->setText(text);
    if (text_->text() != before)
        textChanged();
}

// Inserted just above the actions, so several details stack in the order of the calls.
void NoticeBanner::setDetail(QWidget *detail) {
    texts_->insertWidget(texts_->indexOf(actions_), detail);
}

void NoticeBanner::textChanged() {
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    // Showing an alert announces it (the window system's "showing" event); a new text while it shows is
    // announced the same way.
    if (kind_ == Kind::alert && isVisible()) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

// Repeats an alert whose text has not changed, a case where setText stays silent. A hidden banner
// or one of another kind does nothing here.
void NoticeBanner::announce() {
    // The bus drops a "showing" that does not change the state it knows: the alert is told as hidden
    // first, so the showing that follows is heard.
    if (kind_ == Kind::alert && isVisible()) {
        QAccessibleEvent hidden(this, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

// The same fill that paintEvent arrives at through Surfaces::paint. It is translucent, so the
// opaque ground also depends on what lies under the banner.
QColor NoticeBanner::paintedGround() const {
    return Surfaces::fill(Theme::color(color_.name), Surfaces::kBanner);
}

void NoticeBanner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    Surfaces::paint(p, QRectF(rect()), 10, Theme::color(color_.name), Surfaces::kBanner);
}

// SheetHeader

SheetHeader::SheetHeader(QWidget *parent)
    : QWidget(parent), icon_(new IconBadge(36, 9, 17, Surfaces::kIconBadge)),
      title_(new Label(TextStyle::title3, {ColorName::label})),
      subtitle_(new Label(TextStyle::callout, {ColorName::secondaryLabel})) {
    title_->setStyle(TextStyle::title3, QFont::DemiBold);
    title_->setWrap(Label::Wrap::lines);
    subtitle_->setWrap(Label::Wrap::lines);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(icon_, 0, Qt::AlignVCenter);
    auto *texts = column(2);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    l->addLayout(texts, 1);
    subtitle_->hide();
}

void SheetHeader::setIcon(std::string name, Tint tint) {
    icon_->setSymbol(std::move(name));
    icon_->setTint(tint);
}

void SheetHeader::setTitle(std::string_view title) {
    title_->setText(title);
}

void SheetHeader::setSubtitle(std::optional<std::string> subtitle) {
    subtitle_->setVisible(subtitle.has_value());
    subtitle_->setText(subtitle.value_or(""));
}

// SheetFieldRow

SheetFieldRow::SheetFieldRow(std::string_view label, QWidget *field, QWidget *parent)
    : SettingsRow(parent), label_(new Label(TextStyle::callout, {ColorName::secondaryLabel})), field_(field) {
    label_->setStyle(TextStyle::callout, QFont::Medium);
    // A long label (a long login in the password prompt, a wide language) wraps rather than widen the sheet.
    label_->setWrap(Label::Wrap::lines);
    label_->setBuddy(field);
    auto *l = column(5);
    l->addWidget(label_);
    l->addWidget(field);
    content()->addLayout(l, 1);
    // Names the field as well as the label, so the field passed in must not be null.
    setLabel(label);
}

void SheetFieldRow::setLabel(std::string_view label) {
    label_->setText(label);
    // The field is named by its label: a screen reader says what to type, not just "edit text".
    field_->setAccessibleName(label_->text());
}

// Comes without a parent: the caller holds it until it is put into a row, whose layout then takes
// it in.
QLineEdit *SheetFieldRow::textField() {
    return new TextField;
}

// SheetFooter

SheetFooter::SheetFooter(QWidget *parent) : QWidget(parent), buttons_(row(10)) {
    auto *l = column(this, 12);
    l->addWidget(new Divider(1.0));
    // A layout cannot be given a minimum height itself, so the buttons' row sits in a widget that
    // keeps it at least 28 high.
    auto *buttonRow = new QWidget;
    buttonRow->setLayout(buttons_);
    buttonRow->setMinimumHeight(28);
    l->addWidget(buttonRow);
}

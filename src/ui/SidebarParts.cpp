/*
 * Draws and drives the sidebar's rows, collapsible sections, scan button and add row.
 * SidebarRowContainer wraps a content widget and turns clicks, keys and assistive actions into
 * signals; it doesn't select itself, but waits for its owner to call setSelected.
 * SidebarCollapsibleSection keeps one expanded flag, and applyExpanded brings height, chevron and
 * accessible name in line with it. The widgets with translated texts set them once in the
 * constructor and again when the language changes. Hover and selection are kept as flags or a fill
 * strength that the paint code reads.
 */
#include "ui/SidebarParts.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "ui/AccessibleControls.h"
#include "ui/Animations.h"
#include "ui/FocusRing.h"
#include "ui/IconButton.h"
#include "ui/Spinner.h"
#include "ui/StatusTexts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The scan button's symbol at rest: its thin strokes, smoothed at scale 1, read at 3:1 only this deep.
constexpr double kScanIconOpacity = 0.85;

// Rows report "selected" to assistive technology, and their default action selects them as a click does.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::ListItem) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // Read from the row on each query, so setSelected must store the new value before it
        // announces the change.
        s.selected = row()->selected();
        return s;
    }
    QStringList actionNames() const override {
        // The press action comes first because assistive technology treats the first name as the
        // default one.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (name == pressAction()) {
            emit row()->selectRequested();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        QStringList parts;
        // The search covers nested widgets too, so labels inside the content's layouts are found.
        // Labels reading "Office" and "Online" are announced as "Office, Online".
        for (QWidget *child : widget()->findChildren<QWidget *>()) {
            if (auto *e = qobject_cast<ElidingLabel *>(child))
                parts << e->text();
        }
        // Rows that draw their own texts name themselves.
        if (parts.isEmpty())
            if (auto *content = widget()->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                return content->accessibleName();
        return parts.join(", ");
    }

private:
    // The cast isn't checked, so this interface may only be created for a SidebarRowContainer.
    SidebarRowContainer *row() const { return static_cast<SidebarRowContainer *>(widget()); }
};

QColor rowFill(double strength) {
    // 1: hovered, 2: selected; in between while the fill animates.
    bool dark = Theme::isDark();
    double hover = dark ? 0.055 : 0.04;
    double select = dark ? 0.14 : 0.09;
    // Two straight pieces that meet at strength 1, so the fill doesn't jump between hovered and
    // selected. In the light theme 0.5 gives 0.02, 1 gives 0.04, 1.5 gives 0.065 and 2 gives 0.09.
    double a = strength <= 1 ? hover * strength : hover + (select - hover) * (strength - 1);
    return Theme::color(dark ? ColorName::white : ColorName::black, a);
}

} // namespace

// SidebarRowContainer

SidebarRowContainer::SidebarRowContainer(QWidget *content, QWidget *parent) : QWidget(parent) {
    AccessibleControls::install<SidebarRowContainer, RowAccessible>();
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(8, 6, 8, 6);
    l->addWidget(content, 1);
    // Reached by Tab or by code, but not by a click: selecting with the mouse leaves the keyboard
    // focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SidebarRowContainer::setSelected(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    // Starts from the current fill_, so a change in the middle of a fade goes on from the shade on
    // screen. A row deselected under the pointer stops at 1, the hovered fill, rather than going
    // to 0.
    Animations::run(this, fill_, selected_ ? 2.0 : (hovered_ ? 1.0 : 0.0), Animations::kSelectMs,
                    QEasingCurve::InOutQuad, [this](const QVariant &v) {
                        fill_ = v.toDouble();
                        update();
                    });
    // This state only marks which flag changed; its new value is read through
    // RowAccessible::state.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void SidebarRowContainer::fade(double to) {
    Animations::easeHover(this, fill_, to);
}

QColor SidebarRowContainer::paintedGround() const {
    return rowFill(fill_);
}

void SidebarRowContainer::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (fill_ > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(rowFill(fill_));
        p.drawRoundedRect(QRectF(rect()), 9, 9);
    }
    // The ring at the row's edge stands out from the selection's fill inside it and the bare sidebar
    // around it.
    if (FocusRing::shown(*this)) {
        // The ring gets the colour the user sees inside the row, so the translucent fill is first
        // laid over the ground behind it.
        QColor around = Theme::groundUnder(*this);
        FocusRing::paint(p, QRectF(rect()), 9, around, Theme::over(rowFill(fill_), around));
    }
}

void SidebarRowContainer::enterEvent(QEnterEvent *) {
    hovered_ = true;
    // A selected row keeps its stronger fill, but hovered_ is still recorded, because setSelected
    // needs it to choose where to fade when the selection leaves.
    if (!selected_)
        fade(1.0);
}

void SidebarRowContainer::leaveEvent(QEvent *) {
    hovered_ = false;
    if (!selected_)
        fade(0.0);
}

void SidebarRowContainer::mousePressEvent(QMouseEvent *event) {
    // QWidget would ignore the press and pass it to the parent; accepting it makes the row the one
    // that gets the release.
    event->accept();
}

void SidebarRowContainer::mouseReleaseEvent(QMouseEvent *event) {
    // The row counts as clicked on release, and only if the pointer is still inside, so dragging
    // off the row cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit selectRequested();
}

void SidebarRowContainer::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit selectRequested();
        return;
    case Qt::Key_Up:
        // The row doesn't know its neighbours; it only reports the direction, and the receiver
        // moves the focus.
        emit moveRequested(Move::previous);
        return;
    case Qt::Key_Down:
        emit moveRequested(Move::next);
        return;
    case Qt::Key_Home:
        emit moveRequested(Move::first);
        return;
    case Qt::Key_End:
        emit moveRequested(Move::last);
        return;
    default:
        // The base class ignores keys it doesn't use, which lets them travel on to the parent
        // widget.
        QWidget::keyPressEvent(event);
    }
}

// SidebarIconBadge

SidebarIconBadge::SidebarIconBadge(QWidget *parent)
    : IconBadge(28, 7, 13.5, Surfaces::kSidebarBadge, parent) {}

// SidebarCollapsibleSection

namespace {

// The section title: a plain button whose whole rectangle is clickable.
class SectionTitleButton : public QAbstractButton {
public:
    SectionTitleButton() {
        setFont(TextStyles::font(TextStyle::caption, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        // The chevron beside it does the same and is named for it: one Tab stop per header.
        setFocusPolicy(Qt::NoFocus);
    }
    void setHover(bool h) {
        hover_ = h;
        update();
    }
    // The height equals the chevron's 18, so both fill the same header line. The width is only a
    // wish: in a narrower header paintEvent shortens the title with an ellipsis.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 4, 18}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(Theme::color(ColorName::label, hover_ ? 0.82 : 0.66));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }

private:
    bool hover_ = false;
};

struct SectionTexts {
    std::string title;
    // Texts of their own, not a verb joined to the title: that reads wrongly in Russian (the title keeps
    // its capital) and in Chinese and Japanese (a space between the words).
    std::string collapse;
    std::string expand;
};

SectionTexts textsOf(SidebarCollapsibleSection::Section section) {
    switch (section) {
    case SidebarCollapsibleSection::Section::myComputers:
        return {loc("sidebar.myComputers", "My Computers"),
                loc("sidebar.collapseMyComputers", "Collapse My Computers"),
                loc("sidebar.expandMyComputers", "Expand My Computers")};
    case SidebarCollapsibleSection::Section::otherDevices:
        return {loc("sidebar.otherDevices", "Other Network Devices"),
                loc("sidebar.collapseOtherDevices", "Collapse Other Network Devices"),
                loc("sidebar.expandOtherDevices", "Expand Other Network Devices")};
    }
    return {};
}

} // namespace

// content_ is built on box_, so box_ must be declared before it in the class: members are
// initialised in the order of declaration, not of this list.
SidebarCollapsibleSection::SidebarCollapsibleSection(Section section, QWidget *accessory, QWidget *parent)
    : QWidget(parent), section_(section), titleButton_(new SectionTitleButton),
      chevron_(new IconButton(sym("chevron.right"), 10, {ColorName::label, 0.55}, {ColorName::label, 0.85},
                              {18, 18})),
      box_(new QWidget), content_(new QVBoxLayout(box_)) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(3);
    auto *header = new QWidget;
    header->setObjectName("sectionHeader");
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(6);
    row->addWidget(titleButton_, 1);
    // The accessory is optional. Once in the layout it becomes a child of the header and is
    // deleted with it.
    if (accessory)
        row->addWidget(accessory);
    row->addWidget(chevron_);
    header->installEventFilter(this);
    // Without this attribute Qt sends no HoverEnter or HoverLeave, and eventFilter would never
    // light up the title. The header is watched rather than the title, so pointing at the chevron
    // or the accessory counts as well.
    header->setAttribute(Qt::WA_Hover);
    l->addWidget(header);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(2);
    box_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    l->addWidget(box_);
    connect(titleButton_, &QAbstractButton::clicked, this, &SidebarCollapsibleSection::toggle);
    connect(chevron_, &QAbstractButton::clicked, this, &SidebarCollapsibleSection::toggle);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &SidebarCollapsibleSection::refreshTexts);
    // Gives the box and the chevron their first state without animation, so that they match
    // expanded_ from the start.
    applyExpanded(false);
}

// Changes the state from code: no animation and no expandedChanged, so restoring a saved state
// isn't reported back as a user's choice. Only toggle emits the signal.
void SidebarCollapsibleSection::setExpanded(bool expanded) {
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    applyExpanded(false);
}

void SidebarCollapsibleSection::toggle() {
    expanded_ = !expanded_;
    applyExpanded(true);
    emit expandedChanged(expanded_);
}

void SidebarCollapsibleSection::applyExpanded(bool animate) {
    refreshTexts();
    // Asked of the layout rather than the box, whose own height may be fixed at 0 or part of the
    // way by an earlier run.
    int natural = box_->layout()->sizeHint().height();
    // Must be read before the box is made visible below: a hidden box counts as 0 whatever height
    // it last had. One caught halfway starts from where it is.
    int from = box_->isVisible() ? box_->height() : 0;
    int to = expanded_ ? natural : 0;
    double fromAngle = expanded_ ? 0 : 90;
    double toAngle = expanded_ ? 90 : 0;
    // A closed section is 0 high, transparent, takes no clicks and is hidden from assistive technology.
    box_->setVisible(true);
    box_->setAttribute(Qt::WA_TransparentForMouseEvents, !expanded_);
    // Reads expanded_ when it runs, not when it was created. An open box gets its height limits
    // lifted, because apply fixed them; otherwise rows added later would be squeezed into the old
    // height. A closed box is hidden, which also takes its rows out of the Tab order.
    auto finish = [this] {
        if (expanded_) {
            box_->setMinimumHeight(0);
            box_->setMaximumHeight(QWIDGETSIZE_MAX);
            box_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        } else {
            box_->setVisible(false);
        }
    };
    box_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto apply = [this, from, to, fromAngle, toAngle, finish](const QVariant &v) {
        double t = v.toDouble();
        // With a natural height of 120, opening from closed gives 60 and an angle of 45 degrees at
        // t = 0.5, then 120 and 90 at t = 1.
        int h = static_cast<int>(from + (to - from) * t);
        box_->setFixedHeight(h);
        chevron_->setRotation(fromAngle + (toAngle - fromAngle) * t);
        // The box is released or hidden only in the last step, so the closing rows stay visible
        // while they shrink.
        if (t >= 1.0)
            finish();
    };
    if (!animate) {
        // One step at t = 1 sets the final height and angle and runs finish, so both paths end in
        // the same state.
        apply(1.0);
        return;
    }
    Animations::run(this, 0.0, 1.0, Animations::kSpringMs, QEasingCurve::OutCubic, apply);
}

void SidebarCollapsibleSection::refreshTexts() {
    SectionTexts texts = textsOf(section_);
    titleButton_->setText(toQString(texts.title));
    // The name tells what a press will do, not the present state, so it has to be renewed with
    // every change of expanded_.
    chevron_->setAccessibleName(toQString(expanded_ ? texts.collapse : texts.expand));
}

bool SidebarCollapsibleSection::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        bool hover = event->type() == QEvent::HoverEnter;
        // The cast holds because the constructor creates titleButton_ as a SectionTitleButton.
        static_cast<SectionTitleButton *>(titleButton_)->setHover(hover);
        Q_UNUSED(watched);
    }
    // The base class returns false here, so the header still gets the event after it was looked
    // at.
    return QWidget::eventFilter(watched, event);
}

// SidebarRefreshButton

SidebarRefreshButton::SidebarRefreshButton(QWidget *parent)
    : QWidget(parent),
      button_(new IconButton(sym("arrow.clockwise"), 10.5, {ColorName::label, kScanIconOpacity},
                             {ColorName::label, 1.0}, {18, 18})),
      spinner_(new Spinner(Spinner::Size::mini)) {
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(button_, 0, Qt::AlignCenter);
    l->addWidget(spinner_, 0, Qt::AlignCenter);
    // The button and the spinner take turns in the same 18 by 18 place, so the header doesn't
    // shift when a scan starts or ends.
    setFixedSize(18, 18);
    spinner_->hide();
    connect(button_, &QAbstractButton::clicked, this, &SidebarRefreshButton::scanRequested);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &SidebarRefreshButton::refreshTexts);
    refreshTexts();
}

void SidebarRefreshButton::setScanning(bool scanning) {
    // The focus stays at the button's place while the scan runs: on the progress indicator that stands
    // there, and back on the button when it returns (hiding a focused control would pass the focus on).
    QWidget *leaving = scanning ? static_cast<QWidget *>(button_) : spinner_;
    QWidget *coming = scanning ? static_cast<QWidget *>(spinner_) : button_;
    // Noted before anything is shown or hidden, since both can move the focus. If the focus was
    // elsewhere, it stays there.
    bool hadFocus = leaving->hasFocus();
    // The newcomer is shown first because a hidden widget can't take the keyboard focus; for a
    // moment both are visible.
    coming->setVisible(true);
    if (hadFocus)
        coming->setFocus(Qt::OtherFocusReason);
    leaving->setVisible(false);
}

void SidebarRefreshButton::refreshTexts() {
    spinner_->setAccessibleName(toQString(loc("sidebar.scanningNetwork", "Scanning network…")));
    button_->setAccessibleName(toQString(loc("sidebar.scanNetwork", "Scan network")));
    button_->setToolTip(
        toQString(loc("sidebar.scanNetworkHelp",
                      "Scan network to discover devices currently responding on your local network.")));
}

// AddByIPSidebarRow

AddByIPSidebarRow::AddByIPSidebarRow(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &AddByIPSidebarRow::refreshTexts);
    refreshTexts();
}

void AddByIPSidebarRow::refreshTexts() {
    setText(toQString(loc("sidebar.addComputer", "Add Computer")));
    setAccessibleName(text());
    setToolTip(
        toQString(loc("sidebar.addComputerHelp", "Add a computer by IP address even if network scan didn't "
                                                 "find it. Nothing on the computer will be changed.")));
    // The subtitle is looked up while painting and isn't stored, so a new language needs a repaint
    // even if the title stays the same.
    update();
}

QSize AddByIPSidebarRow::sizeHint() const {
    // The height is the 28 high badge with 6 above and 6 below; paintEvent places the badge by the
    // same numbers.
    return {180, 28 + 12};
}

void AddByIPSidebarRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    bool dark = Theme::isDark();
    // Offset by 8 and 6, the margins SidebarRowContainer puts around its content, so this badge
    // lines up with those in the rows.
    QRectF badge(8, 6, 28, 28);
    double fill = hovered_ ? (dark ? 0.14 : 0.10) : (dark ? 0.06 : 0.05);
    Surfaces::paint(p, badge, 7, Theme::color(ColorName::label, fill),
                    Theme::color(ColorName::label, hovered_ ? 0.24 : 0.10));
    Symbols::paint(p, badge, sym("plus"), 13, Theme::color(ColorName::label, hovered_ ? 1.0 : 0.7));
    QFont title = TextStyles::font(TextStyle::body);
    QFont caption = TextStyles::font(TextStyle::caption);
    // The badge ends at 36, so the texts start at 46. A row 240 wide leaves 186 for the title,
    // with 8 free at the right; longer titles are shortened.
    double x = badge.right() + 10;
    QRectF titleRect(x, 6, width() - x - 8, QFontMetricsF(title).height());
    p.setFont(title);
    p.setPen(Theme::color(ColorName::label, hovered_ ? 1.0 : 0.75));
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(title).elidedText(text(), Qt::ElideRight, int(titleRect.width())));
    // Placed from the measured bottom of the title plus 1, so it follows the font's height.
    QRectF subRect(x, titleRect.bottom() + 1, titleRect.width(), QFontMetricsF(caption).height());
    p.setFont(caption);
    p.setPen(Theme::color(ColorName::label, hovered_ ? 0.8 : 0.66));
    p.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
               toQString(loc("sidebar.addComputerSubtitle", "by IP address")));
    FocusRing::paintIfShown(p, *this, QRectF(rect()), 9);
}

void AddByIPSidebarRow::enterEvent(QEnterEvent *) {
    hovered_ = true;
    update();
}

void AddByIPSidebarRow::leaveEvent(QEvent *) {
    hovered_ = false;
    update();
}

// ThisComputerSidebarRow

ThisComputerSidebarRow::ThisComputerSidebarRow(GatewayModel &model, QWidget *parent)
    : QWidget(parent), model_(model), badge_(new SidebarIconBadge),
      title_(new ElidingLabel(TextStyle::body, {ColorName::label})),
      subtitle_(new ElidingLabel(TextStyle::caption, {ColorName::secondaryLabel})) {
    title_->setStyle(TextStyle::body, QFont::Medium);
    auto *l = new QHBoxLayout(this);
    // No margins of its own: the space around the content belongs to the container that holds it.
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(badge_);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    l->addLayout(texts, 1);
    badge_->setSymbol(sym("laptopcomputer"));
    connect(&model_, &GatewayModel::changed, this, &ThisComputerSidebarRow::refresh);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &ThisComputerSidebarRow::refresh);
    refresh();
}

// This flag doesn't come from the model, so a model change alone won't update it; the owner has to
// call this whenever it may have changed.
void ThisComputerSidebarRow::setAnyEnabled(bool anyEnabled) {
    anyEnabled_ = anyEnabled;
    refresh();
}

void ThisComputerSidebarRow::refresh() {
    // The badge and the subtitle are worked out from the same phase and flag in one pass, so
    // colour and text can't describe different moments.
    badge_->setTint(
        {ThisComputerStatus::iconTint(model_.phase(), anyEnabled_, model_.iconColor(), model_.leftBehind())});
    title_->setText(loc("common.thisMac", "This Computer"));
    subtitle_->setText(ThisComputerStatus::sidebarSubtitle(model_.phase(), anyEnabled_,
                                                           model_.otherUsersGateway(), model_.leftBehind()));
}

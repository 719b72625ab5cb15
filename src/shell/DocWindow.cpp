/*
 * Puts a real sidebar and a given page side by side and paints the rest of the window around them.
 * The constructor leaves empty bands above both columns and a gap between them; paintEvent fills
 * the backgrounds and paintTitleBar draws the header into the band over the page. Layout and
 * painting share the size constants and do not read each other's geometry, so a width or height
 * replaced in one must be replaced in the other.
 */
#include "shell/DocWindow.h"

#include "foundation/QtText.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "ui/SidebarView.h"
#include "ui/Symbols.h"
#include "ui/TextStyle.h"
#include "ui/Theme.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr double kSidebarGrey = 0.145;
constexpr double kDetailGrey = 0.115;
// The divider is white at 8 % over the card (grey 0.12), drawn opaque.
constexpr double kDividerGrey = 0.12 + 0.08 * (1 - 0.12);
constexpr int kDividerWidth = 1;

QColor grey(double level, double alpha = 1.0) {
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level),
                            static_cast<float>(alpha));
}

QColor white(double alpha) {
    return grey(1.0, alpha);
}

// A round button of the title bar: a faint disc with a hairline ring and a symbol in it.
void paintRoundButton(QPainter &p, const QRectF &box, const char *symbol, double size, const QColor &color,
                      double fill, double ring) {
    // The inset is half the pen's width, so the ring stays inside `box`.
    p.setPen(QPen(white(ring), 0.8));
    p.setBrush(white(fill));
    p.drawEllipse(box.adjusted(0.4, 0.4, -0.4, -0.4));
    Symbols::paint(p, box, symbol, size, color);
}

} // namespace

// `detail` must not be null. Adding it and the new sidebar to the column layouts places both under
// this window, which then deletes them with its other children.
DocSplitWindow::DocSplitWindow(GatewayModel &model, DevicesModel &devices, const SidebarID &selection,
                               std::string title, bool showTerminal, QWidget *detail, QWidget *parent)
    : QWidget(parent), title_(std::move(title)), showTerminal_(showTerminal),
      sidebar_(new SidebarView(model, devices)), detail_(detail) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *left = new QWidget;
    left->setFixedWidth(kSidebarWidth);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, kSidebarTop, 0, 0);
    leftColumn->setSpacing(0);
    leftColumn->addWidget(sidebar_);
    sidebar_->setSelection(selection);

    auto *right = new QWidget;
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, kTitleHeight, 0, 0);
    rightColumn->setSpacing(0);
    // Clears an explicit minimum the page may carry, so that such a floor cannot hold the window
    // open.
    detail_->setMinimumSize(0, 0);
    // A still picture shows no scroll bars: the page simply ends at the window's edge.
    if (auto *scroll = qobject_cast<QAbstractScrollArea *>(detail_)) {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    rightColumn->addWidget(detail_, 1);

    row->addWidget(left);
    // Keeps the divider's pixel free of both columns; a child there would cover the line
    // paintEvent draws.
    row->addSpacing(kDividerWidth);
    row->addWidget(right, 1);
}

void DocSplitWindow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRect sidebar(0, 0, kSidebarWidth, height());
    QRect divider(kSidebarWidth, 0, kDividerWidth, height());
    // The three rectangles tile the width without overlap: in a window 1000 wide the sidebar takes
    // x 0 to 265, the divider 266 and the page the 733 pixels from 267.
    QRect detail(kSidebarWidth + kDividerWidth, 0, width() - kSidebarWidth - kDividerWidth, height());
    p.fillRect(sidebar, grey(kSidebarGrey));
    p.fillRect(divider, grey(kDividerGrey));
    p.fillRect(detail, grey(kDetailGrey));
    paintTitleBar(p, detail);
}

void DocSplitWindow::paintTitleBar(QPainter &p, const QRect &column) const {
    constexpr double kInset = 16;
    constexpr double kSpacing = 12;
    constexpr double kButton = 32;
    const double top = (kTitleHeight - kButton) / 2;
    QRectF toggle(column.left() + kInset, top, kButton, kButton);
    paintRoundButton(p, toggle, sym("sidebar.leading"), 14.5,
                     Theme::color(ColorName::secondaryLabel, Scheme::dark), 0.06, 0.11);

    double textLeft = toggle.right() + kSpacing;
    // QRect::right() is the last pixel inside the column, hence the + 1. From here textRight moves
    // left past the buttons as they are drawn: with the column ending at 1000 it is 984, then 948
    // after the close button and 904 after the terminal button.
    double textRight = column.right() + 1 - kInset;
    // The window's own close button at the trailing end, as a Linux desktop draws it in a header bar.
    constexpr double kClose = 24;
    QRectF close(textRight - kClose, (kTitleHeight - kClose) / 2, kClose, kClose);
    paintRoundButton(p, close, sym("xmark"), 12, Theme::color(ColorName::label, Scheme::dark, 0.88), 0.10,
                     0.0);
    textRight = close.left() - kSpacing;
    if (showTerminal_) {
        QRectF terminal(textRight - kButton, top, kButton, kButton);
        paintRoundButton(p, terminal, sym("terminal"), 14, Theme::color(ColorName::label, Scheme::dark, 0.88),
                         0.07, 0.12);
        textRight = terminal.left() - kSpacing;
    }
    p.setFont(TextStyles::font(TextStyle::title3, QFont::DemiBold));
    p.setPen(Theme::color(ColorName::label, Scheme::dark));
    // Clamped at zero, as a narrow window can leave the title no room between the buttons.
    QRectF text(textLeft, 0, std::max(0.0, textRight - textLeft), kTitleHeight);
    QString shown =
        p.fontMetrics().elidedText(toQString(title_), Qt::ElideRight, static_cast<int>(text.width()));
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

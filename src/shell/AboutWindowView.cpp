/*
 * Stacks the About window's content at a fixed width: header, dedication, links, update controls
 * and footer. The build functions create the widgets, mostly without translated text, and
 * refreshTexts() fills that in at the end of construction and again on each language change.
 * contentChanged, sent from there and passed on from the update section, tells the window that its
 * height may need to follow. A click on the version copies a diagnostic summary and swaps the
 * version for a confirmation until a timer swaps it back, with copied_ as the one record of which
 * is showing.
 */
#include "shell/AboutWindowView.h"

#include "foundation/CorvaneInfo.h"
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "platform/Opener.h"
#include "shell/AboutLinkButton.h"
#include "shell/AboutUpdateSection.h"
#include "ui/Animations.h"
#include "ui/HoverButton.h"
#include "ui/Label.h"
#include "ui/Symbols.h"
#include "ui/ViewKit.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kIconSide = 84;
constexpr int kNamePixels = 22;

// The application's own icon, else the desktop theme's generic program icon, else nothing (an empty
// square of the same size).
QPixmap applicationIcon(double dpr) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    QPixmap pixmap;
    if (!icon.isNull())
        pixmap = icon.pixmap(QSize(kIconSide, kIconSide), dpr);
    // Catches both cases: no icon at all, and an icon that yields no picture.
    if (pixmap.isNull()) {
        pixmap = QPixmap(QSize(kIconSide, kIconSide) * dpr);
        pixmap.fill(Qt::transparent);
    } else if (pixmap.size() != QSize(kIconSide, kIconSide) * dpr) {
        // An icon may supply a smaller picture than asked for. At a ratio of 2 the target is 84 ×
        // 2 = 168 pixels, so a 128-pixel picture is enlarged to 168; one that is not square keeps
        // its proportions.
        pixmap =
            pixmap.scaled(QSize(kIconSide, kIconSide) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A pixmap created above starts at ratio 1. With ratio 2 its 168 pixels cover 84 logical ones
    // and fit the label; without it they would count as 168.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QHBoxLayout *centred(QWidget *widget) {
    // Stretches on both sides keep the widget at its preferred width, so a button's surface does
    // not spread across the window.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    return row;
}

Label *centredText(TextStyle style, Tint tint) {
    auto *label = new Label(style, tint);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWrap(Label::Wrap::lines);
    return label;
}

} // namespace

AboutWindowView::AboutWindowView(Updater &updater, QWidget *parent)
    : QWidget(parent), update_(new AboutUpdateSection(updater)) {
    // Wrapped labels have a definite height only for a known width; the window computes its own
    // height from the same constant.
    setFixedWidth(kWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 12, 24, 22);
    stack->setSpacing(16);
    stack->addWidget(buildHeader());
    stack->addWidget(buildDedication());
    stack->addWidget(buildLinks());
    stack->addWidget(update_);
    stack->addWidget(new Divider(0.5));
    stack->addWidget(buildFooter());

    // The update section follows language changes itself, so refreshTexts() leaves it alone and
    // only its signal is passed on.
    connect(update_, &AboutUpdateSection::contentChanged, this, &AboutWindowView::contentChanged);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &AboutWindowView::refreshTexts);
    // Needs every widget to exist, the three links included, so it comes after all the build
    // calls.
    refreshTexts();
}

QWidget *AboutWindowView::buildHeader() {
    auto *header = new QWidget;
    auto *l = new QVBoxLayout(header);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);

    icon_ = new QLabel;
    icon_->setFixedSize(kIconSide, kIconSide);
    icon_->setPixmap(applicationIcon(devicePixelRatioF()));
    auto *shadow = new QGraphicsDropShadowEffect(icon_);
    shadow->setColor(QColor(0, 0, 0, 56)); // black at 22 %
    shadow->setBlurRadius(20);             // Qt's radius spans the whole blur, twice the spread
    shadow->setOffset(0, 4);
    icon_->setGraphicsEffect(shadow);
    l->addLayout(centred(icon_));

    // The product name is the same in every language.
    auto *name = new Label(TextStyle::title2, {ColorName::label});
    QFont nameFont = TextStyles::font(TextStyle::title2, QFont::Bold);
    // Replaces the size that came with the text style and keeps its bold weight.
    nameFont.setPixelSize(kNamePixels);
    name->setFont(nameFont);
    name->setText(std::string_view("Corvane"));
    name->setAlignment(Qt::AlignCenter);
    l->addLayout(centred(name));

    version_ =
        new HoverButton({-1, Tint{ColorName::label, 0.05}, Tint{ColorName::label, 0.09}, std::nullopt, 1});
    version_->row()->setContentsMargins(10, 3, 10, 3);
    version_->row()->setSpacing(5);
    versionText_ = new Label(TextStyle::caption, {ColorName::secondaryLabel});
    copiedSymbol_ = new SymbolView(sym("checkmark"), 10.5, {ColorName::green});
    copiedText_ = new Label(TextStyle::caption, {ColorName::green});
    // All three sit in one row, but either the version or the symbol with its confirmation is
    // visible; refreshVersion() decides which.
    version_->row()->addWidget(versionText_);
    version_->row()->addWidget(copiedSymbol_);
    version_->row()->addWidget(copiedText_);
    connect(version_, &QAbstractButton::clicked, this, &AboutWindowView::copyDiagnosticSummary);
    l->addLayout(centred(version_));

    tagline_ = centredText(TextStyle::subheadline, {ColorName::secondaryLabel});
    tagline_->setContentsMargins(0, 2, 0, 0);
    // Added directly, not through centred(): the label needs the full width to wrap in, and its
    // alignment centres the lines.
    l->addWidget(tagline_);
    return header;
}

QWidget *AboutWindowView::buildDedication() {
    auto *card = new TintedCard(11, {ColorName::label, 0.04}, {ColorName::label, 0.08}, 1);
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(16, 12, 16, 12);
    l->setSpacing(7);
    l->addLayout(centred(new SymbolView(sym("heart.fill"), 12, {ColorName::pink})));
    dedication_ = centredText(TextStyle::callout, {ColorName::label, 0.88});
    QFont italic = dedication_->font();
    italic.setItalic(true);
    dedication_->setFont(italic);
    l->addWidget(dedication_);
    return card;
}

QWidget *AboutWindowView::buildLinks() {
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addStretch(1);
    // Each opens its page in the default browser; a page the desktop cannot open changes nothing here.
    auto add = [&](const char *symbol, std::string url) {
        auto *link = new AboutLinkButton(symbol, [url = std::move(url)] { Opener::open(url); });
        // The position matters: refreshTexts() titles the links by index, 0 for the repository, 1
        // for the issues and 2 for the releases. Adding or moving a link here means changing the
        // indices there.
        links_.push_back(link);
        l->addWidget(link);
    };
    add(sym("chevron.left.forwardslash.chevron.right"), CorvaneInfo::repoURL());
    add(sym("exclamationmark.bubble"), CorvaneInfo::issuesURL());
    add(sym("arrow.down.circle"), CorvaneInfo::releasesURL());
    l->addStretch(1);
    return row;
}

QWidget *AboutWindowView::buildFooter() {
    auto *footer = new QWidget;
    auto *l = new QVBoxLayout(footer);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(5);
    auto *author = new Label(TextStyle::caption, {ColorName::secondaryLabel});
    author->setText(std::string_view(kAuthorLine));
    author->setAlignment(Qt::AlignCenter);
    l->addWidget(author);

    contact_ = new HoverButton;
    contact_->row()->setSpacing(5);
    contactSymbol_ = new SymbolView(sym("envelope"), 11);
    contactText_ = new Label(TextStyle::caption);
    // The address is the same in every language, so it is set once here; refreshTexts() later
    // reads it back as the button's accessible name.
    contactText_->setText(CorvaneInfo::authorMail());
    contact_->row()->addWidget(contactSymbol_);
    contact_->row()->addWidget(contactText_);
    connect(contact_, &QAbstractButton::clicked, this, [] { Opener::open(CorvaneInfo::mailtoURL()); });
    connect(contact_, &HoverButton::hoveredChanged, this, &AboutWindowView::refreshContact);
    l->addLayout(centred(contact_));
    // Gives the resting colours, as hoveredChanged has not fired yet.
    refreshContact();
    return footer;
}

void AboutWindowView::copyDiagnosticSummary() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(toQString(CorvaneInfo::diagnosticSummary()));
    setCopied(true);
    // The view owns the timer: a window closed before it fires gets no call.
    QTimer::singleShot(kCopiedMs, this, [this] { setCopied(false); });
}

// Repeating the current value neither fades nor signals. On a real change the visibility is
// switched first, so the fade runs on widgets already shown, and the signal comes last, when
// listeners can see the new state.
void AboutWindowView::setCopied(bool copied) {
    if (copied == copied_)
        return;
    copied_ = copied;
    refreshVersion();
    if (isVisible())
        fadeVersion();
    emit copiedChanged(copied_);
}

void AboutWindowView::refreshVersion() {
    versionText_->setVisible(!copied_);
    copiedSymbol_->setVisible(copied_);
    copiedText_->setVisible(copied_);
}

void AboutWindowView::fadeVersion() {
    // The capsule stays; what it says fades in, the confirmation a little faster than the version.
    if (copied_) {
        Animations::fadeIn(copiedSymbol_, kCopiedFadeInMs);
        Animations::fadeIn(copiedText_, kCopiedFadeInMs);
        return;
    }
    // Only the returning version fades: refreshVersion() has already hidden the confirmation.
    Animations::fadeIn(versionText_, kCopiedFadeOutMs);
}

void AboutWindowView::refreshContact() {
    bool hovered = contact_->hovered();
    Tint tint{hovered ? ColorName::label : ColorName::secondaryLabel};
    contactSymbol_->setTint(tint);
    contactText_->setTint(tint);
    contactText_->setUnderline(hovered);
}

void AboutWindowView::refreshTexts() {
    // Version 1.2 with build 34 is passed on as "1.2 (34)".
    versionText_->setText(
        L::about::version(CorvaneInfo::shortVersion() + " (" + CorvaneInfo::buildNumber() + ")"));
    copiedText_->setText(loc("about.copied", "Copied"));
    version_->setToolTip(
        toQString(loc("about.copyVersionHelp", "Click to copy app and Linux version for bug reports")));
    // A button of drawn children: named by its text for assistive technology.
    version_->setAccessibleName(versionText_->text());
    tagline_->setText(loc("about.tagline", "Turn your computer into a smart LAN & VPN gateway"));
    dedication_->setText(
        loc("about.dedication", "With love — to people everywhere, and to those we hold dear."));
    links_[0]->setTitle(loc("about.github", "GitHub"));
    links_[1]->setTitle(loc("about.reportIssue", "Report an Issue"));
    links_[2]->setTitle(loc("about.releases", "Releases"));
    contact_->setToolTip(toQString(loc("about.emailHelp", "Send an email — I'm always happy to reply")));
    contact_->setAccessibleName(contactText_->text());
    // In the constructor's call this is what first hides the confirmation; later it leaves a
    // confirmation that is showing in place.
    refreshVersion();
    // A translation may wrap to more or fewer lines, which changes the height the content needs.
    emit contentChanged();
}

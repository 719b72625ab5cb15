/*
 * Builds all pages of the update controls once and then only switches their visibility and texts
 * as the updater moves from state to state. Updater::stateChanged leads to showState(), which
 * stores a copy of the state, derives the layout from it, fills in the texts that carry data and
 * lets refreshTexts() set the fixed ones. Clicks go the other way, into the updater, and come back
 * as a new state. The stored copy serves the button handlers between changes and lets a language
 * change redraw the same state.
 */
#include "shell/AboutUpdateSection.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/Texts.h"
#include "platform/Opener.h"
#include "ui/Animations.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"
#include "ui/ViewKit.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kResultLineHeight = 16;

using Layouts::column;

// A row of widgets, centred in the section's width.
QHBoxLayout *centredRow(int spacing, std::initializer_list<QWidget *> widgets,
                        Qt::Alignment align = Qt::AlignVCenter) {
    // The row is built without a parent: the caller must hand it to addLayout() or setLayout(),
    // which also gives the widgets their parent. The equal stretches at both ends share the spare
    // width, while the widgets, at stretch 0, stay together in the middle.
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->addStretch(1);
    for (QWidget *w : widgets)
        row->addWidget(w, 0, align);
    row->addStretch(1);
    return row;
}

Label *captionText(ColorName colour) {
    auto *label = new Label(TextStyle::caption, {colour});
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Small buttons carry the smaller text.
Button *smallButton(Button::Style style) {
    auto *button = new Button({}, style);
    button->setFont(TextStyles::font(TextStyle::subheadline));
    return button;
}

} // namespace

// showState() writes through pointers that the build functions set, so all six pages must exist
// before its first call. The braced list is evaluated from left to right, which also fixes the
// order of the pages in the stack.
AboutUpdateSection::AboutUpdateSection(Updater &updater, QWidget *parent)
    : QWidget(parent), updater_(updater), shown_(updater.state()) {
    auto *stack = column(this, 0, {});
    for (QWidget *page :
         {checkPage_ = buildCheck(), availablePage_ = buildAvailable(), downloadingPage_ = buildDownloading(),
         busyPage_ = buildBusy(), openedPage_ = buildOpened(), failedPage_ = buildFailed()})
        stack->addWidget(page);

    connect(&updater_, &Updater::stateChanged, this, [this] { showState(updater_.state()); });
    // Goes through showState() and not just refreshTexts(), because the texts with a version or a
    // percentage are set only there and would otherwise stay in the old language.
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            [this] { showState(shown_); });
    showState(updater_.state());
}

QWidget *AboutUpdateSection::buildCheck() {
    auto *page = new QWidget;
    auto *l = column(page, 8, {});
    check_ = new Button({}, Button::Style::bordered);
    check_->setFont(TextStyles::font(TextStyle::caption, QFont::Medium));
    check_->setSymbol(sym("arrow.triangle.2.circlepath"));
    connect(check_, &QAbstractButton::clicked, this, [this] { updater_.checkForUpdates(); });
    l->addLayout(centredRow(0, {check_}));

    // The result line keeps its height whether it shows something or not, so the window stays put.
    auto *line = new QWidget;
    line->setFixedHeight(kResultLineHeight);
    auto *layered = new QHBoxLayout(line);
    // Margins from the widget style would eat into the 16 pixels of the line and squeeze the text;
    // the two inner rows drop theirs for the same reason.
    layered->setContentsMargins(0, 0, 0, 0);
    checkingLine_ = new QWidget;
    checkingText_ = captionText(ColorName::secondaryLabel);
    auto *checking = centredRow(6, {new Spinner(Spinner::Size::mini), checkingText_});
    checking->setContentsMargins(0, 0, 0, 0);
    checkingLine_->setLayout(checking);
    upToDateLine_ = new QWidget;
    upToDateText_ = captionText(ColorName::secondaryLabel);
    auto *upToDate =
        centredRow(5, {new SymbolView(sym("checkmark.circle.fill"), 12, {ColorName::green}), upToDateText_});
    upToDate->setContentsMargins(0, 0, 0, 0);
    upToDateLine_->setLayout(upToDate);
    // Both lines share one row, but showState() shows at most one of them. A hidden widget takes
    // no room in a layout, so the visible one is centred in the full width.
    layered->addWidget(checkingLine_);
    layered->addWidget(upToDateLine_);
    l->addWidget(line);
    return page;
}

QWidget *AboutUpdateSection::buildAvailable() {
    auto *card = new TintedCard(10, {ColorName::accent, 0.08}, {ColorName::accent, 0.22}, 1);
    auto *l = column(card, 8, {12, 12, 12, 12});
    availableTitle_ = new Label(TextStyle::callout);
    availableTitle_->setStyle(TextStyle::callout, QFont::DemiBold);
    l->addLayout(centredRow(
        6, {new SymbolView(sym("arrow.down.circle.fill"), 13, {ColorName::blue}), availableTitle_}));
    notes_ = captionText(ColorName::secondaryLabel);
    notes_->setWrap(Label::Wrap::lines);
    // Longer notes are cut after the third line: the top lines stay, the rest is clipped.
    notes_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // The cap comes from the label's own font: a line spacing of 15 pixels gives 3 × 15 = 45. It
    // is computed once, so a later change of font would need it set again.
    notes_->setMaximumHeight(kNotesLines * QFontMetrics(notes_->font()).lineSpacing());
    l->addWidget(notes_);
    install_ = smallButton(Button::Style::prominent);
    // The release is looked up at the click and not captured here, since the button is built
    // before any release is known and serves each later one. In any other state get_if gives null
    // and the click does nothing.
    connect(install_, &QAbstractButton::clicked, this, [this] {
        if (auto *available = std::get_if<UpdaterState::Available>(&shown_))
            updater_.install(available->release);
    });
    releasePage_ = smallButton(Button::Style::bordered);
    connect(releasePage_, &QAbstractButton::clicked, this, [this] {
        // A page the desktop cannot open leaves the window as it is.
        if (auto *available = std::get_if<UpdaterState::Available>(&shown_))
            Opener::open(available->release.htmlURL);
    });
    l->addLayout(centredRow(8, {install_, releasePage_}));
    return card;
}

QWidget *AboutUpdateSection::buildDownloading() {
    auto *page = new QWidget;
    auto *l = column(page, 6, {8, 4, 8, 4});
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    downloadText_ = captionText(ColorName::secondaryLabel);
    l->addWidget(progress_);
    l->addWidget(downloadText_);
    return page;
}

QWidget *AboutUpdateSection::buildBusy() {
    auto *page = new QWidget;
    auto *l = column(page, 0, {0, 4, 0, 4});
    // One label serves both verifying and installing; refreshTexts() picks the wording from the
    // layout.
    busyText_ = captionText(ColorName::secondaryLabel);
    l->addLayout(centredRow(8, {new Spinner(Spinner::Size::small), busyText_}));
    return page;
}

QWidget *AboutUpdateSection::buildOpened() {
    auto *page = new QWidget;
    auto *l = new QHBoxLayout(page);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(6);
    openedText_ = new Label(TextStyle::caption, {ColorName::secondaryLabel});
    openedText_->setWrap(Label::Wrap::lines);
    l->addWidget(new SymbolView(sym("checkmark.circle.fill"), 13, {ColorName::green}), 0, Qt::AlignTop);
    // The text takes all the width the symbol leaves, and both are aligned to the top so that the
    // symbol stays beside the first line when the text wraps.
    l->addWidget(openedText_, 1, Qt::AlignTop);
    return page;
}

QWidget *AboutUpdateSection::buildFailed() {
    auto *page = new QWidget;
    auto *l = column(page, 6, {0, 2, 0, 2});
    failure_ = captionText(ColorName::orange);
    failure_->setWrap(Label::Wrap::lines);
    retry_ = smallButton(Button::Style::bordered);
    // Trying again starts over with a new check, whichever step failed.
    connect(retry_, &QAbstractButton::clicked, this, [this] { updater_.checkForUpdates(); });
    l->addWidget(failure_);
    l->addLayout(centredRow(0, {retry_}));
    return page;
}

// Maps each state to its layout with one overload per alternative; std::visit does not compile if
// an alternative has no match, so a new state has to be given a layout here. Idle, checking and up
// to date share the check layout and differ only in the result line.
AboutUpdateSection::Layout AboutUpdateSection::layoutFor(const Updater::State &state) {
    struct Visitor {
        Layout operator()(const UpdaterState::Idle &) const { return Layout::check; }
        Layout operator()(const UpdaterState::Checking &) const { return Layout::check; }
        Layout operator()(const UpdaterState::UpToDate &) const { return Layout::check; }
        Layout operator()(const UpdaterState::Available &) const { return Layout::available; }
        Layout operator()(const UpdaterState::Downloading &) const { return Layout::downloading; }
        Layout operator()(const UpdaterState::Verifying &) const { return Layout::verifying; }
        Layout operator()(const UpdaterState::Installing &) const { return Layout::installing; }
        Layout operator()(const UpdaterState::OpenedArchive &) const { return Layout::openedArchive; }
        Layout operator()(const UpdaterState::Failed &) const { return Layout::failed; }
    };
    return std::visit(Visitor{}, state);
}

int AboutUpdateSection::downloadPercent(double progress) {
    if (!std::isfinite(progress))
        return 0;
    // std::lround rounds halves away from zero.
    return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 100));
}

// Null in every other state, including idle, which has the check layout but an empty result line;
// callers must test for it.
Label *AboutUpdateSection::resultText() const {
    if (std::holds_alternative<UpdaterState::Checking>(shown_))
        return checkingText_;
    if (std::holds_alternative<UpdaterState::UpToDate>(shown_))
        return upToDateText_;
    return nullptr;
}

void AboutUpdateSection::showState(const Updater::State &state) {
    // On a language change `state` refers to shown_ itself, so this is then a self-assignment. The
    // layout must follow before refreshTexts(), which reads it.
    shown_ = state;
    layout_ = layoutFor(state);
    checkPage_->setVisible(layout_ == Layout::check);
    availablePage_->setVisible(layout_ == Layout::available);
    downloadingPage_->setVisible(layout_ == Layout::downloading);
    // The one page that stands for two layouts.
    busyPage_->setVisible(layout_ == Layout::verifying || layout_ == Layout::installing);
    openedPage_->setVisible(layout_ == Layout::openedArchive);
    failedPage_->setVisible(layout_ == Layout::failed);

    check_->setEnabled(!Updater::isWorking(state));
    // The result lines fade in as they appear.
    for (auto [line, shown] :
         {std::pair{checkingLine_, std::holds_alternative<UpdaterState::Checking>(state)},
          std::pair{upToDateLine_, std::holds_alternative<UpdaterState::UpToDate>(state)}}) {
        // Fades only a line that was hidden, so redrawing the same state for a new language does
        // not fade it again. Off screen there is nothing to animate. The test has to come before
        // setVisible(), which clears the hidden flag.
        if (shown && line->isHidden() && isVisible())
            Animations::fadeIn(line, Animations::kFadeMs);
        line->setVisible(shown);
    }
    if (auto *upToDate = std::get_if<UpdaterState::UpToDate>(&state))
        upToDateText_->setText(L::updater::upToDate(upToDate->current));
    if (auto *available = std::get_if<UpdaterState::Available>(&state)) {
        availableTitle_->setText(L::updater::availableTitle(available->release.version.description()));
        notes_->setText(available->release.notes);
        // Hidden rather than left blank, so that empty notes leave no gap in the card.
        notes_->setVisible(!available->release.notes.empty());
    }
    if (auto *downloading = std::get_if<UpdaterState::Downloading>(&state)) {
        int percent = downloadPercent(downloading->progress);
        progress_->setValue(percent);
        downloadText_->setText(L::updater::downloading(percent));
    }
    if (auto *failed = std::get_if<UpdaterState::Failed>(&state))
        failure_->setText(failed->message);
    refreshTexts();
    // Sent on every call, even when only the percentage moved; the window compares heights itself
    // and ignores a signal that changes nothing. The call from the constructor reaches nobody, as
    // no one can have connected yet.
    emit contentChanged();
}

// Sets the wording that depends on the language and the layout alone; texts built from the state's
// data belong to showState().
void AboutUpdateSection::refreshTexts() {
    check_->setText(loc("updater.checkButton", "Check for Updates"));
    checkingText_->setText(loc("updater.checking", "Checking for updates…"));
    install_->setText(loc("updater.installButton", "Install & Relaunch"));
    releasePage_->setText(loc("updater.openInBrowser", "View Release"));
    // In the other layouts the label keeps its last text, unseen because its page is hidden.
    if (layout_ == Layout::verifying)
        busyText_->setText(loc("updater.verifying", "Verifying SHA-256 and signature…"));
    if (layout_ == Layout::installing)
        busyText_->setText(loc("updater.installing", "Stopping gateway and installing…"));
    openedText_->setText(
        loc("updater.openedDmg", "Corvane was saved to Downloads: unpack it and replace the old folder."));
    retry_->setText(loc("updater.retry", "Try Again"));
}

/*
 * Presents one setup session as a sheet with a page for each stage, of which one shows at a time.
 * Control runs in a circle: fields and buttons call the session, its changed signal calls refresh,
 * and refresh writes the session's state back into the widgets. The pages are built once in the
 * constructor and kept, so moving between stages only shows and hides them. The session can end
 * before the sheet does; its destruction dismisses the sheet, and the handlers test session_
 * before they use it.
 */
#include "ui/SetupSheet.h"

#include "devices/Validate.h"
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "ui/Animations.h"
#include "ui/Button.h"
#include "ui/FittingScroll.h"
#include "ui/SheetLogic.h"
#include "ui/Spinner.h"
#include "ui/ViewKit.h"

#include <QLineEdit>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace {

constexpr int kStageFadeMs = 180;
// The body's tallest, on a screen with room for it.
constexpr double kBodyUpper = 700;

// Puts the model's text into a field only when it differs, so typing keeps its cursor.
void mirror(QLineEdit *field, const std::string &text) {
    // Setting the text would also drop the selection and the undo history. A keystroke travels to
    // the session and comes back here through refresh, finds the same text and leaves the field
    // alone.
    QString q = toQString(text);
    if (field->text() != q)
        field->setText(q);
}

Label *wrapped(TextStyle style, Tint tint) {
    auto *label = new Label(style, tint);
    label->setWrap(Label::Wrap::lines);
    return label;
}

// One step of a run: its state icon (or spinner) and its title.
class StepRow : public SettingsRow {
public:
    explicit StepRow(const SetupSession::Step &step) {
        content()->setSpacing(10);
        content()->setAlignment(Qt::AlignTop);
        // Icon and spinner are placed by hand in one box of fixed size, with no layout, so the
        // title keeps its place when a state swaps one for the other.
        auto *box = new QWidget;
        box->setFixedSize(18, 18);
        icon_ = new SymbolView({}, 15, {}, box);
        icon_->setBox(QSize(18, 18));
        icon_->setGeometry(0, 0, 18, 18);
        // A small spinner at 0.85 of its size.
        spinner_ = new Spinner(Spinner::Size::small, box);
        spinner_->setFixedSize(14, 14);
        // Centres the spinner in the box: (18 - 14) / 2 = 2 on each side.
        spinner_->move(2, 2);
        title_ = wrapped(TextStyle::callout, {});
        content()->addWidget(box, 0, Qt::AlignTop);
        content()->addWidget(title_, 1);
        set(step);
    }

    // Rewrites the row in place, so a step can move through its states without a new row. Icon and
    // spinner exclude each other: the spinner shows only while the step is running.
    void set(const SetupSession::Step &step) {
        using State = SetupSession::StepState;
        bool running = step.state == State::running;
        spinner_->setVisible(running);
        icon_->setVisible(!running);
        switch (step.state) {
        case State::pending:
            icon_->setSymbol(sym("circle"));
            icon_->setTint({ColorName::tertiaryLabel});
            break;
        case State::done:
            icon_->setSymbol(sym("checkmark.circle.fill"));
            icon_->setTint({ColorName::green});
            break;
        case State::failed:
            icon_->setSymbol(sym("xmark.circle.fill"));
            icon_->setTint({ColorName::red});
            break;
        // The icon is hidden in this state and keeps the symbol it had before, which is why
        // symbol() looks at the spinner before it answers.
        case State::running:
            break;
        }
        title_->setStyle(TextStyle::callout, running ? QFont::Medium : QFont::Normal);
        title_->setTint({step.state == State::pending ? ColorName::secondaryLabel : ColorName::label});
        title_->setText(step.title);
    }

    // Empty while the step is running. isHidden tells whether the spinner itself was hidden, not
    // whether it is on screen, so the answer also holds while the page or the whole sheet is not
    // shown.
    std::string symbol() const { return spinner_->isHidden() ? icon_->symbol() : std::string(); }

private:
    SymbolView *icon_;
    Spinner *spinner_;
    Label *title_;
};

} // namespace

// SetupErrorBox

SetupErrorBox::SetupErrorBox(QWidget *parent)
    : QWidget(parent), banner_(new NoticeBanner(nullptr, NoticeBanner::Kind::alert)),
      turnOn_(new Button({}, Button::Style::prominent)), reenter_(new Button({}, Button::Style::bordered)) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(banner_);
    banner_->actions()->setSpacing(8);
    // The two buttons go to the front of the banner's action row, turning on before re-entering,
    // ahead of whatever that row already holds.
    banner_->actions()->insertWidget(0, turnOn_);
    banner_->actions()->insertWidget(1, reenter_);
    // The box knows no session. It passes clicks on as its own signals, and buildFailed connects
    // them for both boxes of the sheet.
    connect(turnOn_, &QPushButton::clicked, this, &SetupErrorBox::turnOnClicked);
    connect(reenter_, &QPushButton::clicked, this, &SetupErrorBox::reenterClicked);
}

// The button texts are set here and not in the constructor, so a change of language reaches them
// with the next refresh. The two flags are independent: both buttons, one or neither may show.
void SetupErrorBox::set(const std::string &text, ColorName color, const char *icon, bool gatewayOff,
                        bool canRetry) {
    banner_->set(text, {color}, icon);
    turnOn_->setText(loc("common.turnOnCorvane", "Turn On Corvane"));
    reenter_->setText(loc("setup.actionReenterPassword", "Re-enter Password"));
    turnOn_->setVisible(gatewayOff);
    reenter_->setVisible(canRetry);
}

// SetupStepList

SetupStepList::SetupStepList(QWidget *parent) : QWidget(parent), card_(new SettingsCard) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(card_);
}

// Has three outcomes. An equal list changes nothing; the same ids and titles in the same order
// update the rows in place; anything else rebuilds the card. When the second of three steps goes
// from running to done, the three rows stay; when a fourth step arrives, or a title changes with
// the language, all rows are made anew.
void SetupStepList::setSteps(const std::vector<SetupSession::Step> &steps) {
    if (steps == steps_)
        return;
    // The sizes are compared first because this form of std::equal takes no end for the second
    // list and would read past it if steps were the longer one.
    bool sameList = steps.size() == steps_.size() &&
                    std::equal(steps.begin(), steps.end(), steps_.begin(), [](const auto &a, const auto &b) {
                        return a.id == b.id && a.title == b.title;
                    });
    steps_ = steps;
    if (!sameList) {
        card_->clearRows();
        for (const SetupSession::Step &step : steps_)
            card_->addRow(new StepRow(step));
        return;
    }
    // Row i belongs to step i because the rows were added in the order of steps_. The cast relies
    // on this card being given nothing but StepRow rows.
    for (std::size_t i = 0; i < steps_.size(); ++i)
        static_cast<StepRow *>(card_->rows()[i])->set(steps_[i]);
}

std::string SetupStepList::symbolOf(std::size_t row) const {
    return static_cast<const StepRow *>(card_->rows().at(row))->symbol();
}

// SetupSheet

SetupSheet::SetupSheet(SetupSession &session, QWidget *parent)
    : Sheet(parent), session_(&session), header_(new SheetHeader),
      scroll_(new FittingScroll(220, maxBodyHeight(FittingScroll::mainScreenHeight()), 5)) {
    auto *body = Layouts::column(scroll_->body(), 14);
    // A page's place in this list is its index in stagePages_, and page() and stageChanged find it
    // by the numeric value of Stage, so the order here must match that enum. A braced list is
    // evaluated from left to right, which also fixes the order in which the pages are built.
    for (QWidget *page :
         {buildCredentials(), buildChecking(), buildReview(), buildRunning(), buildDone(), buildFailed()}) {
        stagePages_.push_back(page);
        body->addWidget(page);
        page->hide();
    }
    auto *footer = new SheetFooter;
    buildFooter(footer);

    column()->addWidget(header_);
    addBody(scroll_);
    scroll_->setScreenBound(kBodyUpper);
    column()->addWidget(footer);
    setWidths(520, 560, 640);
    setCancelAction([this] { closeAction(); });
    // With the session gone there is nothing left to wait for, so the sheet may close.
    setCanClose([this] { return !session_ || session_->canClose(); });

    connect(session_, &SetupSession::changed, this, &SetupSheet::refresh);
    // While a session exists closeAction does not dismiss the sheet; it asks the owner to close
    // the session. The sheet then goes away through this connection, once the session is
    // destroyed.
    connect(session_, &SetupSession::destroyed, this, [this] { dismiss(); });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &SetupSheet::refresh);
    // Has to come last: it writes to widgets of all the pages and of the footer, and it makes the
    // first stage's page visible after the loop above has hidden them all.
    refresh();
}

double SetupSheet::maxBodyHeight(std::optional<double> visibleHeight) {
    return FittingScroll::screenBound(visibleHeight, 170 + 120, kBodyUpper, 240, 510);
}

QWidget *SetupSheet::page(Stage stage) const {
    return stagePages_.at(static_cast<std::size_t>(stage));
}

// Builds the rows for all three modes at once, without texts. refreshCredentials then decides
// which of them show and which can be edited, so the mode is not consulted here.
QWidget *SetupSheet::buildCredentials() {
    auto *page = new QWidget;
    auto *l = Layouts::column(page, 14);
    intro_ = wrapped(TextStyle::callout, {ColorName::secondaryLabel});
    l->addWidget(intro_);

    auto *card = new SettingsCard;
    name_ = SheetFieldRow::textField();
    user_ = SheetFieldRow::textField();
    password_ = SheetFieldRow::textField();
    password_->setEchoMode(QLineEdit::Password);
    nameRow_ = new SheetFieldRow({}, name_);
    userRow_ = new SheetFieldRow({}, user_);
    passwordRow_ = new SheetFieldRow({}, password_);
    // The counterpart of the password row: refreshCredentials shows this one only when no password
    // is needed, and the password row only when one is.
    keyHintRow_ = new SettingsRow;
    keyHintRow_->content()->setSpacing(8);
    keyHintRow_->content()->addWidget(new SymbolView(sym("key.fill"), 13, {ColorName::green}), 0,
                                      Qt::AlignVCenter);
    keyHint_ = wrapped(TextStyle::callout, {ColorName::secondaryLabel});
    keyHintRow_->content()->addWidget(keyHint_, 1);
    card->addRow(nameRow_);
    card->addRow(userRow_);
    card->addRow(passwordRow_);
    card->addRow(keyHintRow_);
    l->addWidget(card);

    usernameBanner_ = new NoticeBanner;
    l->addWidget(usernameBanner_);
    authHintNote_ = wrapped(TextStyle::footnote, {ColorName::secondaryLabel});
    authHintNote_->setContentsMargins(4, 0, 4, 0);
    l->addWidget(authHintNote_);
    credentialsError_ = new NoticeBanner(nullptr, NoticeBanner::Kind::alert);
    l->addWidget(credentialsError_);

    // textEdited is emitted for the user's typing and not for setText, so text that mirror writes
    // into a field is not sent back to the session. The same holds for the two fields below.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (session_)
            session_->setName(toStdString(text));
    });
    connect(user_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (session_)
            session_->setUser(toStdString(text));
    });
    connect(password_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (session_)
            session_->setPassword(toStdString(text));
    });
    return page;
}

QWidget *SetupSheet::buildChecking() {
    auto *page = new QWidget;
    auto *l = Layouts::column(page, 0);
    auto *card = new SettingsCard;
    auto *inner = new QWidget;
    auto *c = new QVBoxLayout(inner);
    c->setContentsMargins(16, 36, 16, 36);
    c->setSpacing(12);
    auto *spinner = new Spinner(Spinner::Size::small);
    spinner->setFixedSize(28, 28); // the regular size
    // The labels start empty and get their words in refresh, although these do not depend on the
    // session, so that a change of language reaches them too.
    checkingTitle_ = wrapped(TextStyle::headline, {});
    checkingNote_ = wrapped(TextStyle::callout, {ColorName::secondaryLabel});
    checkingTitle_->setAlignment(Qt::AlignHCenter);
    checkingNote_->setAlignment(Qt::AlignHCenter);
    c->addWidget(spinner, 0, Qt::AlignHCenter);
    c->addWidget(checkingTitle_);
    c->addWidget(checkingNote_);
    card->addRow(inner);
    l->addWidget(card);
    return page;
}

QWidget *SetupSheet::buildReview() {
    auto *page = new QWidget;
    auto *l = Layouts::column(page, 14);
    // Only created here; its two buttons are connected in buildFailed together with those of the
    // other error box.
    reviewError_ = new SetupErrorBox;
    l->addWidget(reviewError_);

    // The host card.
    auto *host = new SettingsCard;
    auto *hostRow = new SettingsRow;
    hostRow->content()->setSpacing(10);
    auto *computer = new SymbolView(sym("desktopcomputer"), 18, {ColorName::secondaryLabel});
    computer->setBox(QSize(22, 22));
    hostRow->content()->addWidget(computer, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    hostName_ = wrapped(TextStyle::headline, {});
    hostSystem_ = wrapped(TextStyle::caption, {ColorName::secondaryLabel});
    names->addWidget(hostName_);
    names->addWidget(hostSystem_);
    hostRow->content()->addLayout(names, 1);
    sshKeyPill_ = new StatusPill;
    hostRow->content()->addWidget(sshKeyPill_, 0, Qt::AlignVCenter);
    host->addRow(hostRow);
    alreadyRoutingRow_ = new SettingsRow;
    alreadyRoutingRow_->content()->setSpacing(8);
    alreadyRoutingRow_->content()->addWidget(new SymbolView(sym("info.circle.fill"), 13, {ColorName::blue}),
                                             0, Qt::AlignVCenter);
    alreadyRouting_ = wrapped(TextStyle::callout, {ColorName::secondaryLabel});
    alreadyRoutingRow_->content()->addWidget(alreadyRouting_, 1);
    host->addRow(alreadyRoutingRow_);
    l->addWidget(host);

    // What will change.
    changes_ = new SettingsSection;
    // These rows are paired by position with the items array in refreshReview: the first symbol
    // goes with the first text, and so on through the fifth. A symbol added here needs a text
    // added there, or the loop over changeItems_ would read past the end of that array.
    for (const char *symbol :
         {sym("network"), sym("arrow.uturn.backward"), sym("number"), sym("timer"), sym("wifi.slash")}) {
        auto *row = new SettingsRow;
        row->content()->setSpacing(10);
        row->content()->setAlignment(Qt::AlignTop);
        auto *icon = new SymbolView(symbol, 13, {ColorName::secondaryLabel});
        icon->setBox(QSize(18, 16));
        icon->setContentsMargins(0, 1, 0, 0);
        row->content()->addWidget(icon, 0, Qt::AlignTop);
        auto *text = wrapped(TextStyle::callout, {});
        row->content()->addWidget(text, 1);
        changeItems_.push_back(text);
        changes_->card()->addRow(row);
    }
    l->addWidget(changes_);

    // Technical details, folded.
    detailsCard_ = new SettingsCard;
    auto *details = new QWidget;
    auto *d = new QVBoxLayout(details);
    d->setContentsMargins(14, 10, 14, 10);
    d->setSpacing(8);
    // Has neither icon nor text yet. refreshReview gives it its words and calls setShowDetails,
    // which draws the chevron and folds or unfolds the body to match showDetails_.
    detailsToggle_ = new QToolButton;
    detailsToggle_->setAutoRaise(true);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setFont(TextStyles::font(TextStyle::callout, QFont::Medium));
    detailsToggle_->setCursor(Qt::PointingHandCursor);
    d->addWidget(detailsToggle_, 0, Qt::AlignLeft);
    // Starts without lines; refreshReview adds labels as the number of details calls for them.
    detailsBody_ = new QWidget;
    auto *lines = new QVBoxLayout(detailsBody_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    d->addWidget(detailsBody_);
    detailsCard_->addRow(details);
    l->addWidget(detailsCard_);
    connect(detailsToggle_, &QToolButton::clicked, this, [this] { setShowDetails(!showDetails_); });
    return page;
}

QWidget *SetupSheet::buildRunning() {
    auto *page = new QWidget;
    auto *l = Layouts::column(page, 14);
    // This list and the one on the failed page are given the same steps on each refresh, so a run
    // that fails shows the states it had reached.
    runningSteps_ = new SetupStepList;
    l->addWidget(runningSteps_);
    closeEarly_ = wrapped(TextStyle::footnote, {ColorName::secondaryLabel});
    closeEarly_->setContentsMargins(4, 0, 4, 0);
    l->addWidget(closeEarly_);
    return page;
}

QWidget *SetupSheet::buildDone() {
    auto *page = new QWidget;
    auto *l = Layouts::column(page, 0);
    auto *card = new SettingsCard;
    auto *inner = new QWidget;
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(new SymbolView(sym("checkmark.circle.fill"), 24, {ColorName::green}), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    doneTitle_ = new Label(TextStyle::headline);
    doneText_ = wrapped(TextStyle::callout, {ColorName::secondaryLabel});
    texts->addWidget(doneTitle_);
    texts->addWidget(doneText_);
    row->addLayout(texts, 1);
    card->addRow(inner);
    l->addWidget(card);
    return page;
}

QWidget *SetupSheet::buildFailed() {
    auto *page = new QWidget;
    auto *l = Layouts::column(page, 14);
    failedError_ = new SetupErrorBox;
    l->addWidget(failedError_);
    failedSteps_ = new SetupStepList;
    l->addWidget(failedSteps_);
    // Both boxes offer the same two ways on, so they are connected in one place. reviewError_ must
    // already exist by now, which means the review page has to be built before this one.
    for (SetupErrorBox *box : {reviewError_, failedError_}) {
        connect(box, &SetupErrorBox::turnOnClicked, this, [this] {
            if (session_)
                session_->enableGateway();
        });
        connect(box, &SetupErrorBox::reenterClicked, this, [this] {
            if (session_)
                session_->backToCredentials();
        });
    }
    return page;
}

// Puts in the status and all four buttons, whatever the stage; refreshFooter later shows the ones
// that apply. The stretch keeps the status at the left and the buttons at the right.
void SetupSheet::buildFooter(SheetFooter *footer) {
    QHBoxLayout *buttons = footer->buttons();
    footerStatus_ = new QWidget;
    auto *status = new QHBoxLayout(footerStatus_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    status->addWidget(new Spinner(Spinner::Size::mini), 0, Qt::AlignVCenter);
    footerText_ = new Label(TextStyle::callout, {ColorName::secondaryLabel});
    status->addWidget(footerText_);
    buttons->addWidget(footerStatus_);
    buttons->addStretch(1);
    cancel_ = new Button({}, Button::Style::bordered);
    primary_ = new Button({}, Button::Style::prominent);
    connect_ = new Button({}, Button::Style::prominent);
    close_ = new Button({}, Button::Style::prominent);
    for (Button *b : {cancel_, primary_, connect_, close_})
        buttons->addWidget(b);
    connect(cancel_, &QPushButton::clicked, this, &SetupSheet::closeAction);
    connect(close_, &QPushButton::clicked, this, &SetupSheet::closeAction);
    connect(primary_, &QPushButton::clicked, this, &SetupSheet::runPrimary);
    // The condition is tested again at the click, because the button's disabled state is only as
    // recent as the last refresh.
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (session_ && !session_->gatewayStarting())
            session_->start();
    });
}

void SetupSheet::showEvent(QShowEvent *event) {
    // The first field of the credentials takes the first keystrokes.
    setInitialFocus(nullptr);
    if (session_ && session_->stage() == Stage::credentials) {
        const std::pair<QWidget *, QLineEdit *> fields[] = {
            {nameRow_, name_}, {userRow_, user_}, {passwordRow_, password_}};
        // Takes the first field that is both shown and editable. In a rollback the name row is
        // hidden and the user field is disabled when the login is known, so the password gets the
        // focus if its row shows. The test is isHidden and not isVisible, as the sheet may not be
        // on screen yet and isVisible would then be false for every row.
        for (const auto &[row, field] : fields) {
            if (!row->isHidden() && field->isEnabled()) {
                setInitialFocus(field);
                break;
            }
        }
    }
    // Called after the choice above, so that the initial focus is already set when the base class
    // handles the event.
    Sheet::showEvent(event);
    // A sheet can be hidden and shown again, and each time brings another show event; only the
    // first one with a session goes on to the probe.
    if (probed_ || !session_)
        return;
    // Once per sheet; the session itself probes only once, only at the credentials stage.
    probed_ = true;
    // The mark is set before the call, so a show event that arrives while the probe is being
    // started does not start another.
    session_->probe();
}

// The common path for Cancel, Close and the sheet's own cancel action. It does nothing while the
// session cannot be closed, and without a session it simply dismisses the sheet.
void SetupSheet::closeAction() {
    if (!session_) {
        dismiss();
        return;
    }
    if (!session_->canClose())
        return;
    // The password is cleared before the owner is asked to close, because the session may no
    // longer exist once closeSession returns.
    session_->setPassword(std::string());
    if (DevicesModel *owner = session_->owner())
        owner->closeSession();
}

void SetupSheet::runPrimary() {
    if (!session_)
        return;
    // The button is disabled when its conditions fail; Return reaches here only through it.
    if (!SetupSheetLogic::primaryEnabled(session_->mode(), session_->user(), session_->needsPassword(),
                                         session_->password(), session_->loginUnknown()))
        return;
    // One button serves three modes, and refreshFooter gives it the matching words. In setup mode
    // it is not the final step: the review page has its own button, which calls start.
    switch (session_->mode()) {
    case SessionMode::setup:
        session_->connect();
        break;
    case SessionMode::rollback:
        session_->rollback();
        break;
    case SessionMode::adopt:
        session_->adopt();
        break;
    }
}

// Also called with an unchanged value, by refreshReview, to bring the icon up to date: the chevron
// is a finished pixmap in the colour and pixel ratio of the moment and does not follow later
// changes by itself.
void SetupSheet::setShowDetails(bool on) {
    showDetails_ = on;
    detailsBody_->setVisible(on);
    QTransform turn;
    // The symbol points right when folded. Qt's y axis points down, so a positive angle turns
    // clockwise and 90 degrees makes it point down.
    turn.rotate(on ? 90 : 0);
    QPixmap chevron = Symbols::pixmap(sym("chevron.right"), 10, Theme::color(ColorName::secondaryLabel),
                                      devicePixelRatioF());
    detailsToggle_->setIcon(QIcon(chevron.transformed(turn, Qt::SmoothTransformation)));
}

// Writes the whole state each time and does not track what changed, which is why it can serve the
// session's signal, the language change and the constructor alike. The parts it calls rely on the
// check here and use session_ without one of their own.
void SetupSheet::refresh() {
    if (!session_)
        return;
    const SetupSession &s = *session_;
    SetupSheetLogic::Header h = SetupSheetLogic::header(s.mode(), s.name(), s.ip());
    header_->setIcon(h.icon, {h.tint});
    header_->setTitle(h.title);
    header_->setSubtitle(h.subtitle);
    setWindowTitle(toQString(h.title));
    // Worked out again on each refresh, since the height of the main screen may differ from what
    // it was at construction.
    scroll_->setMaxHeight(maxBodyHeight(FittingScroll::mainScreenHeight()));

    refreshCredentials();
    checkingTitle_->setText(loc("setup.checkingSettings", "Connecting and inspecting network settings…"));
    checkingNote_->setText(loc("setup.nothingChangedYet", "Nothing is being changed on the computer yet."));
    // The review reads this computer's interfaces for its details: only while it shows.
    if (s.stage() == Stage::review)
        refreshReview();

    runningSteps_->setSteps(s.steps());
    closeEarly_->setText(loc("setup.closeEarlyWarning", "If you close the app before completion, the remote "
                                                        "computer will restore direct internet automatically "
                                                        "within minutes."));
    doneTitle_->setText(loc("common.done", "Done"));
    doneText_->setText(s.doneText().value_or(loc("setup.completed", "Setup completed successfully.")));
    // A failure that comes without an error still gets a general message, so the failed page does
    // not show an empty box.
    failedError_->set(s.error() ? s.error()->text()
                                : loc("setup.unknownError", "Unknown error. Close this sheet and try again."),
                      ColorName::red, sym("xmark.octagon.fill"), s.gatewayOff(), s.canRetryWithPassword());
    failedSteps_->setSteps(s.steps());
    failedSteps_->setVisible(!s.steps().empty());

    refreshFooter();
    // Follows the refreshes above for two reasons: a page appears with its texts already in place,
    // and the choice of focus reads the user field's enabled state and the password row's
    // visibility, which refreshCredentials has just set. revealNewError comes after it, as it
    // looks for the error box on the page now shown.
    stageChanged();
    // A new error is scrolled into view: the user hears of it (an alert) and sees it whole.
    revealNewError();
}

void SetupSheet::refreshCredentials() {
    const SetupSession &s = *session_;
    bool adopt = s.mode() == SessionMode::adopt;
    switch (s.mode()) {
    case SessionMode::setup:
        intro_->setText(
            loc("setup.introSetup",
                "The remote computer will route internet traffic through this computer (and its VPN if "
                "active). First, I'll only inspect its settings — nothing changes until you confirm."));
        break;
    case SessionMode::rollback:
        intro_->setText(loc("setup.introRollback", "The remote computer will go back to connecting directly "
                                                   "through your router. If a password is needed, it's used "
                                                   "once and never saved."));
        break;
    case SessionMode::adopt:
        intro_->setText(loc("setup.introAdopt",
                            "The remote computer is already configured to route through this "
                            "computer. It will simply be added to the list without "
                            "modifying its settings."));
        break;
    }
    nameRow_->setLabel(loc("common.name", "Name"));
    name_->setPlaceholderText(toQString(loc("common.name", "Name")));
    // A rollback has no use for a new name, so the row is hidden there; setup and adopt both show
    // it.
    nameRow_->setVisible(s.mode() != SessionMode::rollback);
    mirror(name_, s.name());
    userRow_->setLabel(loc("setup.usernameLabel", "Username on the remote computer"));
    user_->setPlaceholderText(toQString(loc("setup.usernamePlaceholder", "username on the remote computer")));
    // Setup and adopt leave the user name open to editing. A rollback locks it to the known login
    // and opens it only when that login is unknown.
    user_->setEnabled(s.mode() != SessionMode::rollback || s.loginUnknown());
    mirror(user_, s.user());
    // The prompt contains the user name and the address, so it is made again on each refresh to
    // keep up with what is typed above it.
    passwordRow_->setLabel(L::setup::passwordPrompt(s.user(), s.ip()));
    password_->setPlaceholderText(toQString(loc("setup.passwordPlaceholder", "Password")));
    passwordRow_->setVisible(!adopt && s.needsPassword());
    mirror(password_, s.password());
    keyHint_->setText(s.authHint().value_or(std::string()));
    // The same hint text has two places. With no password needed it stands in this row beside the
    // key; with one needed it becomes the note below the card. The conditions on needsPassword are
    // opposite, so both cannot show at once, and an unknown login hides both in favour of the user
    // name banner. An error hides the note but not this row.
    keyHintRow_->setVisible(!adopt && !s.needsPassword() && s.authHint() && !s.loginUnknown());

    usernameBanner_->set(loc("setup.usernameAutoDetectFailed",
                             "Could not detect the username automatically — "
                             "enter the account name on that computer."),
                         {ColorName::secondaryLabel}, sym("person.crop.circle.badge.questionmark"));
    usernameBanner_->setVisible(s.loginUnknown());
    authHintNote_->setText(s.authHint().value_or(std::string()));
    authHintNote_->setVisible(!adopt && s.needsPassword() && s.authHint() && !s.error() && !s.loginUnknown());
    credentialsError_->set(s.error() ? s.error()->text() : std::string(), {ColorName::orange},
                           sym("exclamationmark.triangle.fill"));
    credentialsError_->setVisible(s.error().has_value());
}

void SetupSheet::revealNewError() {
    // The error box of the stage shown. An error is brought into view each time it is raised: when it
    // appears, when its text changes, and when it shows again after a new attempt cleared it or hid its
    // stage (the same failure again: the focus has moved to a field and the body may have scrolled away).
    QWidget *box = nullptr;
    // At most one candidate is found, because each box lives on a different page and one page
    // shows at a time. isVisibleTo asks whether the box would show if the sheet did, so this also
    // works before the sheet is on screen.
    for (QWidget *candidate : {static_cast<QWidget *>(credentialsError_),
                               static_cast<QWidget *>(reviewError_), static_cast<QWidget *>(failedError_)})
        if (candidate->isVisibleTo(this))
            box = candidate;
    const std::optional<Phrase> &error = session_->error();
    // Forgetting the pair is what makes a repeated failure count as new. A retry passes through a
    // stage without an error box, which clears the memory here; when the same error then returns,
    // the comparison below fails and the box is revealed again.
    if (!box || !error) {
        revealedBox_ = nullptr;
        revealedError_.reset();
        return;
    }
    // The same error in the same box was already brought into view. Without this test a refresh
    // caused by typing would scroll the body back to the box each time.
    if (box == revealedBox_ && error == revealedError_)
        return;
    revealedBox_ = box;
    revealedError_ = error;
    scroll_->reveal(box);
}

// Runs only at the review stage, so at other stages these widgets keep their last values; that
// does not show, as their page is hidden then.
void SetupSheet::refreshReview() {
    const SetupSession &s = *session_;
    reviewError_->set(s.error() ? s.error()->text() : std::string(), ColorName::orange,
                      sym("exclamationmark.triangle.fill"), s.gatewayOff(), s.canRetryWithPassword());
    reviewError_->setVisible(s.error().has_value());
    hostName_->setText(SetupSheetLogic::hostName(s.info()));
    std::string system = SetupSheetLogic::hostSystem(s.info());
    hostSystem_->setText(system);
    hostSystem_->setVisible(!system.empty());
    sshKeyPill_->setText(loc("setup.sshKey", "SSH Key"));
    sshKeyPill_->setColor({ColorName::green});
    // The pill stands for a login that works without a password, so it is tied to needsPassword
    // and not to the host's details.
    sshKeyPill_->setVisible(!s.needsPassword());
    alreadyRouting_->setText(
        loc("setup.alreadyRoutingHint",
            "The remote computer is already routing via this computer — re-running setup is safe."));
    alreadyRoutingRow_->setVisible(SetupSheetLogic::alreadyRouting(s.info()));

    changes_->setTitle(loc("setup.review.whatWillChange", "What will change"));
    changes_->setFooter(loc("setup.review.filesUntouched",
                            "Personal files, drives, and private keys are never "
                            "touched."));
    const std::string items[] = {
        loc("setup.review.bulletTraffic",
            "The remote computer will access the internet through this computer (and its VPN if active)."),
        loc("setup.review.bulletBackup",
            "Current network settings are backed up so you can restore direct router access in one click."),
        loc("setup.review.bulletLocalIp", "The remote computer's local LAN IP address will not change."),
        loc("setup.review.bulletAutoRollback", "If connectivity is lost after applying, the remote computer "
                                               "automatically rolls back within minutes."),
        loc("setup.review.bulletGatewayOff", "While routing through this computer is turned off, the remote "
                                             "computer will have no internet access."),
    };
    for (std::size_t i = 0; i < changeItems_.size(); ++i)
        changeItems_[i]->setText(items[i]);

    std::vector<std::string> details =
        SetupSheetLogic::technicalDetails(s.info(), s.gatewayAddress(), s.user());
    detailsCard_->setVisible(!details.empty());
    detailsToggle_->setText(toQString(loc("setup.review.technicalDetails", "Technical details")));
    // Labels are added when there are too few and are not removed when there are too many, so
    // there are as many as the longest list so far has needed.
    while (detailLines_.size() < details.size()) {
        Label *line = wrapped(TextStyle::footnote, {ColorName::secondaryLabel});
        line->setSelectable(Label::Select::yes);
        detailsBody_->layout()->addWidget(line);
        detailLines_.push_back(line);
    }
    // Surplus labels are hidden. With five labels and three details, labels 0 to 2 get a text and
    // labels 3 and 4 disappear.
    for (std::size_t i = 0; i < detailLines_.size(); ++i) {
        detailLines_[i]->setVisible(i < details.size());
        if (i < details.size())
            detailLines_[i]->setText("• " + details[i]);
    }
    setShowDetails(showDetails_);
}

void SetupSheet::refreshFooter() {
    const SetupSession &s = *session_;
    Stage stage = s.stage();
    bool busy = stage == Stage::checking || stage == Stage::running;
    // The gateway can be starting while the review page still shows. It counts as work in progress
    // only at that stage, and its message then takes the place of the other two.
    const bool turningOn = stage == Stage::review && s.gatewayStarting();
    footerStatus_->setVisible(busy || turningOn);
    if (turningOn)
        footerText_->setText(loc("setup.turningOnGateway", "Turning on the gateway on this computer…"));
    else
        footerText_->setText(stage == Stage::checking
                                 ? loc("setup.checkingConnection", "Checking connection to computer…")
                                 : loc("setup.keepAppOpen", "Keep the app open until finished…"));
    cancel_->setText(loc("common.cancel", "Cancel"));
    // Cancel belongs to the stages before a run and Close to those after it. While checking or
    // running neither shows, and the footer has only the spinner and its text.
    cancel_->setVisible(stage == Stage::credentials || stage == Stage::review);

    switch (s.mode()) {
    case SessionMode::setup:
        primary_->setText(loc("setup.actionCheckComputer", "Check Computer"));
        primary_->setProminentTint(ColorName::accent);
        break;
    case SessionMode::rollback:
        primary_->setText(loc("common.restoreDirectInternet", "Restore Direct Internet"));
        primary_->setProminentTint(ColorName::orange);
        break;
    case SessionMode::adopt:
        primary_->setText(loc("common.add", "Add"));
        primary_->setProminentTint(ColorName::accent);
        break;
    }
    primary_->setVisible(stage == Stage::credentials);
    // The same test as in runPrimary, with the same arguments; the two have to stay alike, or the
    // button could be enabled and yet do nothing.
    primary_->setEnabled(SetupSheetLogic::primaryEnabled(s.mode(), s.user(), s.needsPassword(), s.password(),
                                                         s.loginUnknown()));
    connect_->setText(loc("setup.actionConnect", "Connect"));
    connect_->setVisible(stage == Stage::review);
    connect_->setEnabled(!s.gatewayStarting());
    close_->setText(loc("common.close", "Close"));
    close_->setVisible(stage == Stage::done || stage == Stage::failed);
}

void SetupSheet::stageChanged() {
    Stage stage = session_->stage();
    // Refreshes within one stage stop here. Otherwise each of them would pull the focus away from
    // the field in use and play the fade again.
    if (shownStage_ == stage)
        return;
    // shownStage_ is empty only until the refresh at the end of the constructor, so the first page
    // appears at once and only later changes fade in.
    bool first = !shownStage_;
    shownStage_ = stage;
    for (std::size_t i = 0; i < stagePages_.size(); ++i)
        stagePages_[i]->setVisible(i == static_cast<std::size_t>(stage));
    switch (stage) {
    case Stage::credentials:
        setDefaultButton(primary_);
        break;
    case Stage::review:
        setDefaultButton(connect_);
        break;
    case Stage::done:
    case Stage::failed:
        setDefaultButton(close_);
        break;
    // No button takes Return while the work is under way.
    case Stage::checking:
    case Stage::running:
        setDefaultButton(nullptr);
        break;
    }
    // For a return to this stage while the sheet is open, as after the button for re-entering the
    // password. During construction the sheet is not visible yet, and showEvent chooses the field
    // instead.
    if (stage == Stage::credentials && isVisible()) {
        // The field the user has to fill: a login that is missing or could not be found, else the password.
        if (user_->isEnabled() && (!Validate::isUser(session_->user()) || session_->loginUnknown()))
            user_->setFocus();
        else if (!passwordRow_->isHidden())
            password_->setFocus();
    }
    if (first)
        return;
    // The new stage fades in while the sheet fits its height.
    Animations::fadeIn(scroll_->body(), kStageFadeMs);
}

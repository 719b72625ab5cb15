/*
 * Collects an address, a name and a login, and turns them into an enabled Device for the
 * DevicesModel. Each change of the address runs addressEdited, which restarts a one-shot timer;
 * its timeout leads through startPrefill and the prefill coroutine to applyPrefill. generation_
 * links the two ends: a look-up carries the number it began with, and its result is dropped if the
 * number has moved on. refresh derives the labels, the banner and the Add button from the current
 * state, so it can run at any time after construction. add repeats the checks itself, then either
 * keeps a refusal for refresh to show or stores the device and closes.
 */
#include "ui/ManualAddSheet.h"

#include "devices/Validate.h"
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "models/DevicesModel.h"
#include "ui/Button.h"
#include "ui/FittingScroll.h"
#include "ui/ViewKit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {

// The result is a string of its own, so it does not depend on the temporary text that toStdString
// produces here.
std::string trimmed(const QLineEdit *field) {
    return std::string(Text::trimWhitespace(toStdString(field->text())));
}

// The login candidates of a found host; `ssh -G` may run the user's own commands, so never on the main
// thread.
Flow::Pending<std::vector<std::string>> candidatesOnPool(DevicesServices::LoginResolver resolve,
                                                         std::string ip, std::optional<std::string> mac,
                                                         std::optional<std::string> hostname,
                                                         std::vector<Device> managed, KnownUsers known) {
    // The captures are copies because the job runs on another thread while this call has already
    // returned; references to the parameters would dangle.
    return Flow::onPool([resolve, ip, mac, hostname, managed, known] {
        // Without a resolver the list is empty, which prefill treats as no login found.
        return resolve ? resolve(ip, mac, hostname, managed, known) : std::vector<std::string>();
    });
}

} // namespace

// Rows and buttons are created with empty texts, and the closing refresh fills them in. That call
// has to stay behind the creation of the three rows, because refresh uses their pointers.
ManualAddSheet::ManualAddSheet(DevicesModel &devices, std::function<void()> onClose, QWidget *parent)
    : Sheet(parent), devices_(devices), onClose_(std::move(onClose)), header_(new SheetHeader),
      fields_(new SettingsSection), ip_(SheetFieldRow::textField()), name_(SheetFieldRow::textField()),
      user_(SheetFieldRow::textField()), error_(new NoticeBanner(nullptr, NoticeBanner::Kind::alert)),
      scroll_(new FittingScroll(40, 380, 5)), cancel_(new Button({}, Button::Style::bordered)),
      add_(new Button({}, Button::Style::prominent)), debounce_(new QTimer(this)) {
    header_->setIcon(sym("plus.circle.fill"), {ColorName::accent});
    ipRow_ = new SheetFieldRow({}, ip_);
    nameRow_ = new SheetFieldRow({}, name_);
    userRow_ = new SheetFieldRow({}, user_);
    fields_->card()->addRow(ipRow_);
    fields_->card()->addRow(nameRow_);
    fields_->card()->addRow(userRow_);
    auto *body = new QVBoxLayout(scroll_->body());
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    body->addWidget(fields_);
    body->addWidget(error_);

    auto *footer = new SheetFooter;
    footer->buttons()->addStretch(1);
    footer->buttons()->addWidget(cancel_);
    footer->buttons()->addWidget(add_);
    column()->addWidget(header_);
    addBody(scroll_);
    column()->addWidget(footer);
    setWidths(460, 500, 560);
    setMaximumHeight(560);
    setDefaultButton(add_);
    setInitialFocus(ip_);
    setCancelAction(onClose_);

    // Single shot, so one pause in typing causes one look-up instead of a repeating series.
    debounce_->setSingleShot(true);
    debounce_->setInterval(kPrefillDelay);
    connect(debounce_, &QTimer::timeout, this, &ManualAddSheet::startPrefill);
    // The address listens to textChanged, so a text set by code also starts the look-up path. Name
    // and login below use textEdited, which Qt emits for the user's edits but not for setText;
    // otherwise a prefilled value would be taken for a typed one.
    connect(ip_, &QLineEdit::textChanged, this, &ManualAddSheet::addressEdited);
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString &t) { autoName_.edited(toStdString(t)); });
    connect(user_, &QLineEdit::textEdited, this,
            [this](const QString &t) { autoUser_.edited(toStdString(t)); });
    // The login takes part in canAdd, so the Add button is checked again after typing and after a
    // prefill. The name has no such connection because it has no part in that check.
    connect(user_, &QLineEdit::textChanged, this, &ManualAddSheet::refresh);
    connect(cancel_, &QPushButton::clicked, this, [this] { onClose_(); });
    connect(add_, &QPushButton::clicked, this, &ManualAddSheet::add);
    // The address placeholder is derived from the primary network address, so it is renewed when
    // the network changes.
    connect(&devices_, &DevicesModel::netChanged, this, &ManualAddSheet::refresh);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &ManualAddSheet::refresh);
    refresh();
}

// Sets labels, placeholders and states but never the text of the three fields, so it does not set
// off their textChanged signals and cannot call itself in a loop.
void ManualAddSheet::refresh() {
    header_->setTitle(loc("device.addByIpTitle", "Add Computer by IP"));
    header_->setSubtitle(
        loc("device.addByIpSubtitle",
            "Nothing will be modified on the remote computer — it's only added to the list"));
    setWindowTitle(header_->titleLabel()->text());
    fields_->setFooter(
        loc("device.addByIpSshHint",
            "SSH username is only needed for Linux computers. For iPhone, iPad, Apple TV, PS5, or "
            "Windows leave it blank — ready-to-copy gateway settings will appear on the device's "
            "page."));
    // There may be no primary network; the suggestion is then asked for with an empty optional
    // instead of an address.
    const auto &primary = devices_.net().primary;
    std::string suggestion =
        ManualAddLogic::suggestion(primary ? std::optional<std::string>(primary->address) : std::nullopt);
    ipRow_->setLabel(loc("device.addByIpLocalAddress", "Local IP address"));
    ip_->setPlaceholderText(toQString(L::device::addIpPlaceholder(suggestion)));
    nameRow_->setLabel(loc("common.name", "Name"));
    name_->setPlaceholderText(toQString(loc("common.name", "Name")));
    userRow_->setLabel(loc("device.addByIpSshUsernameLabel", "SSH username (optional)"));
    user_->setPlaceholderText(toQString(loc("device.addByIpSshUsernamePlaceholder", "Linux / SSH only")));
    error_->set(refusal_ ? refusal_->text() : std::string(), {ColorName::orange},
                sym("exclamationmark.triangle.fill"));
    error_->setVisible(refusal_.has_value());
    cancel_->setText(loc("common.cancel", "Cancel"));
    add_->setText(loc("common.add", "Add"));
    add_->setEnabled(ManualAddLogic::canAdd(toStdString(ip_->text()), toStdString(user_->text())));
}

void ManualAddSheet::addressEdited() {
    ++generation_; // a look-up still running belongs to the old address
    std::string ip = trimmed(ip_);
    // What was filled for another address never stands beside this one, not even until the look-up ends.
    setField(user_, autoUser_.addressChanged(ip));
    setField(name_, autoName_.addressChanged(ip));
    refresh();
    // When the address stops being valid, a timer started for an earlier valid one must not run
    // on. The old look-up, if already under way, is outdated by the new generation.
    if (!Validate::isClientIP(ip)) {
        debounce_->stop();
        return;
    }
    // Starting a running timer begins its interval again: with edits at 0, 200 and 400 ms and a
    // delay of 350 ms, the look-up starts at 750 ms.
    debounce_->start();
}

// Reads the field afresh and passes the current generation along, so that prefill can tell later
// whether the address was edited during its wait.
void ManualAddSheet::startPrefill() {
    std::string ip = trimmed(ip_);
    if (Validate::isClientIP(ip))
        prefill(ip, generation_);
}

// The address is taken by value because the coroutine keeps its parameters across co_await, while
// the local string in startPrefill is gone once that function returns.
Flow ManualAddSheet::prefill(std::string ip, uint64_t generation) {
    std::optional<DiscoveredHost> host = devices_.discoveredInfo(ip);
    std::optional<std::string> mac;
    // An empty MAC becomes no MAC, so the look-ups below are not given an empty string as if it
    // were known.
    if (host && !host->mac.empty())
        mac = host->mac;
    std::optional<std::string> user;
    // Only a discovered host with SSH gets a login look-up. For others the coroutine goes straight
    // to the name, with no wait in which the address could change.
    if (host && host->ssh) {
        std::vector<std::string> candidates = co_await candidatesOnPool(
            devices_.loginResolver(), ip, mac, host->name, devices_.managed(), devices_.knownUsers());
        // A look-up begun at generation 4 finds 5 after one edit and ends here, without touching
        // the fields or counting in prefillsDone_.
        if (generation != generation_)
            co_return; // the address changed meanwhile
        if (!candidates.empty())
            user = candidates.front();
    }
    // A name from the known users wins; the discovered host name is used only when there is none
    // and it is not empty.
    std::optional<std::string> name = devices_.knownUsers().name(ip, mac);
    if (!name && host && host->name && !host->name->empty())
        name = host->name;
    applyPrefill(ip, user, name);
}

// Passes both results through the AutoFields, which decide whether a field gets a new text. The
// count rises even when nothing was found, since the look-up has still finished.
void ManualAddSheet::applyPrefill(const std::string &ip, const std::optional<std::string> &user,
                                  const std::optional<std::string> &name) {
    setField(user_, autoUser_.filled(ip, user));
    setField(name_, autoName_.filled(ip, name));
    ++prefillsDone_;
}

// No value leaves the field alone, whereas an empty string clears it. An equal text is not set
// again, because setText moves the cursor to the end and drops the selection and undo history.
void ManualAddSheet::setField(QLineEdit *field, const std::optional<std::string> &text) {
    if (text && field->text() != toQString(*text))
        field->setText(toQString(*text));
}

void ManualAddSheet::add() {
    std::string ip = trimmed(ip_);
    std::string user = trimmed(user_);
    std::string name = trimmed(name_);
    bool listed = false;
    for (const Device &d : devices_.managed())
        listed = listed || d.ip == ip;
    // Copied before the next line overwrites it; the comparison below needs both the old and the
    // new refusal.
    std::optional<Phrase> before = refusal_;
    refusal_ = ManualAddLogic::problem(devices_.clientProblem(ip), user, listed);
    if (refusal_) {
        // Visibility is read before refresh, which shows the banner; read afterwards, a first
        // refusal could not be told from a repeated one by it.
        bool repeated = error_->isVisible() && refusal_ == before;
        refresh();
        // The same refusal again keeps the banner's text: it is announced anew, so the user hears of it.
        if (repeated)
            error_->announce();
        // Below the fields on a short screen: brought into view, each time, so the user sees it too.
        scroll_->reveal(error_);
        return;
    }
    Device device;
    device.ip = ip;
    device.name = name.empty() ? ip : name;
    device.user = user;
    if (std::optional<DiscoveredHost> host = devices_.discoveredInfo(ip))
        device.mac = host->mac; // kept even when empty
    device.enabled = true;
    devices_.addManaged(device);
    onClose_();
}

void ManualAddSheet::keyPressEvent(QKeyEvent *event) {
    // Return while Add is disabled (the dialog would do nothing) runs the same checks, so the user hears
    // why the address or login is refused instead of the earlier refusal standing beside the new text.
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, so that one is ignored. With Shift, Ctrl
    // or another modifier the key goes to the base class, as it does while Add is enabled.
    Qt::KeyboardModifiers others = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && others == Qt::NoModifier && !add_->isEnabled()) {
        add();
        return;
    }
    Sheet::keyPressEvent(event);
}

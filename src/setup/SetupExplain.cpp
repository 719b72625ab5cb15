#include "setup/SetupExplain.h"

#include "devices/Validate.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "setup/SetupEngine.h"

#include <array>
#include <string_view>

namespace {

constexpr std::size_t kQuotedOutputLength = 600;
constexpr std::size_t kReplyLength = 400;
constexpr std::size_t kReplyLines = 4;

enum class Rule {
    Timeout,
    Unreachable,
    SilentLoss, // a key attempt's connection lost in the greeting, ssh saying nothing
    HostKey,
    KeyRejected,
    PermissionDenied,
    SudoNotAllowed,
    SudoPasswordMissing,
    SudoPasswordWrong,
    NotConfigured,
    Output,
    ExitCode,
};

// The error output, a line feed and the standard output, trimmed at both ends.
std::string combined(const SSHResult &r) {
    return std::string(Text::trimWhitespace(r.err + "\n" + r.out));
}

bool containsAny(std::string_view probe, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        if (Text::contains(probe, part))
            return true;
    return false;
}

bool killed(int code) {
    return code == 9 || code == 15;
}

bool isTimeout(const SSHResult &r, std::string_view probe) {
    return killed(r.code) || Text::contains(probe, "timed out");
}

// Also what the client says when something other than an SSH server answers on the port: it closes or
// resets the connection, or sends no SSH greeting. Which of these it says depends on timing, so every one
// of them counts, and none is ever taken for a refused key.
bool isUnreachable(std::string_view probe) {
    return containsAny(probe, {"connection refused", "no route", "connection closed", "connection reset",
                               "network is unreachable", "kex_exchange_identification",
                               "ssh_exchange_identification"});
}

// The client ends with 255 and says nothing but warnings when the connection fails under its first write
// (a reset while it sends its greeting). A refused key is always said ("Permission denied"), so this is
// never one.
bool isSilentConnectionFailure(const SSHResult &r, std::string_view probe) {
    if (r.code != 255)
        return false;
    for (auto line : Text::words(probe, '\n')) {
        line = Text::trimWhitespace(line);
        if (!line.empty() && !line.starts_with("warning:"))
            return false;
    }
    return true;
}

bool isHostKey(std::string_view probe) {
    return containsAny(probe, {"host key verification failed", "remote host identification has changed"});
}

Rule ruleOf(const SSHResult &r, bool keyAttempt) {
    std::string text = combined(r);
    std::string probe = Text::asciiLower(text);
    if (isTimeout(r, probe))
        return Rule::Timeout;
    if (isUnreachable(probe))
        return Rule::Unreachable;
    if (keyAttempt && isSilentConnectionFailure(r, probe))
        return Rule::SilentLoss;
    if (isHostKey(probe))
        return Rule::HostKey;
    if (keyAttempt && (r.code == 255 || Text::contains(probe, "permission denied")))
        return Rule::KeyRejected;
    if (Text::contains(probe, "permission denied"))
        return Rule::PermissionDenied;
    if (containsAny(probe, {"is not in the sudoers file", "not allowed to execute", "may not run sudo"}))
        return Rule::SudoNotAllowed;
    if (Text::contains(probe, "a password is required"))
        return Rule::SudoPasswordMissing;
    if (containsAny(probe, {"incorrect password", "try again", "no password was provided"}))
        return Rule::SudoPasswordWrong;
    if (Text::contains(probe, "corvane-setup") && containsAny(probe, {"not found", "no such file"}))
        return Rule::NotConfigured;
    if (!text.empty())
        return Rule::Output;
    return Rule::ExitCode;
}

} // namespace

namespace SetupExplain {

std::string lastLine(std::string_view text) {
    std::string_view last;
    for (auto piece : Text::words(text, '\n'))
        last = piece;
    return std::string(last);
}

std::string prefixScalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(text.substr(0, i));
}

std::string explain(const SSHResult &raw, const SSHResult &quoted, bool keyAttempt,
                    const std::optional<std::string> &user) {
    switch (ruleOf(raw, keyAttempt)) {
    case Rule::Timeout:
        return loc("setup.errorSshTimeout", "Cannot reach the computer (no response or timed out).");
    case Rule::Unreachable:
        return L::setup::errorSshUnreachable(lastLine(combined(quoted)));
    case Rule::SilentLoss:
        return L::setup::errorSshUnreachable(L::setup::errorSshExitCode(raw.code));
    case Rule::HostKey:
        return loc("setup.errorHostKeyChanged",
                   "A different computer appears to be at this address. Check your connection.");
    case Rule::KeyRejected:
        if (user && Validate::isUser(*user))
            return L::setup::errorKeyRejectedUser(*user);
        return loc("setup.errorKeyRejected", "SSH key rejected. This computer's key is not authorized on the "
                                             "remote computer or the username is incorrect.");
    case Rule::PermissionDenied:
        return loc("setup.errorSshPermissionDenied",
                   "Incorrect username or password (or password login is disabled on the computer).");
    case Rule::SudoNotAllowed:
        return loc("setup.errorSudoNotAllowed",
                   "This user does not have administrator (sudo) privileges to change network settings. Sign "
                   "in with a user in the sudo group.");
    case Rule::SudoPasswordMissing:
        return loc("setup.errorSudoPasswordMissing",
                   "sudo requested a password, but none was provided (passwordless sudo is not configured). "
                   "Enter the user's password and try again.");
    case Rule::SudoPasswordWrong:
        return loc("setup.errorSudoPasswordWrong",
                   "Incorrect sudo password on the computer. Enter the remote computer's password, not this "
                   "computer's password; check keyboard layout and Caps Lock (or verify sudo privileges).");
    case Rule::NotConfigured:
        return loc("setup.errorNotConfiguredByApp",
                   "The remote computer was not configured by Corvane — there is nothing to roll back "
                   "automatically.");
    case Rule::Output:
        return prefixScalars(combined(quoted), kQuotedOutputLength);
    case Rule::ExitCode:
        break;
    }
    return L::setup::errorSshExitCode(raw.code);
}

std::string failText(const std::string &title, const SSHResult &raw, const SSHResult &quoted, bool keyAttempt,
                     const std::optional<std::string> &user) {
    std::string explanation = explain(raw, quoted, keyAttempt, user);
    std::vector<std::string> pieces;
    const std::string text = quoted.err + "\n" + quoted.out;
    for (auto piece : Text::words(text, '\n')) {
        auto trimmed = Text::trimBlanks(piece);
        if (!trimmed.empty())
            pieces.emplace_back(trimmed);
    }
    if (pieces.size() > kReplyLines)
        pieces.erase(pieces.begin(), pieces.end() - kReplyLines);
    std::string tail = Text::join(pieces, " | ");
    std::string reply;
    if (!tail.empty() && !Text::contains(explanation, tail))
        reply = L::setup::errorComputerReply(raw.code, prefixScalars(tail, kReplyLength));
    return title + ": " + explanation + reply;
}

bool isSudoPasswordResult(const SSHResult &raw) {
    std::string probe = Text::asciiLower(raw.err + "\n" + raw.out);
    return containsAny(
        probe, {"a password is required", "incorrect password", "try again", "no password was provided"});
}

bool isKeyRejectedResult(const SSHResult &raw, bool keyAttempt) {
    return keyAttempt && ruleOf(raw, true) == Rule::KeyRejected;
}

} // namespace SetupExplain

std::string SetupEngine::explain(const SSHResult &result, bool keyAttempt,
                                 const std::optional<std::string> &user) {
    return SetupExplain::explain(result, result, keyAttempt, user);
}

std::string SetupEngine::failText(const std::string &title, const SSHResult &result, bool keyAttempt,
                                  const std::optional<std::string> &user) {
    return SetupExplain::failText(title, result, result, keyAttempt, user);
}

bool SetupEngine::isSudoPasswordResult(const SSHResult &result) {
    return SetupExplain::isSudoPasswordResult(result);
}

bool SetupEngine::isKeyRejectedResult(const SSHResult &result, bool keyAttempt) {
    return SetupExplain::isKeyRejectedResult(result, keyAttempt);
}

namespace {

// What the computer said, as much of it as other messages quote.
std::string excerpt(std::string_view text) {
    return SetupExplain::prefixScalars(text, kQuotedOutputLength);
}

// The message puts a full stop after the reason: a quoted sentence gives up its own.
std::string withoutFullStop(std::string_view reason) {
    reason = Text::trimWhitespace(reason);
    for (std::string_view stop : {".", "\u3002"})
        if (Text::endsWith(reason, stop))
            return std::string(reason.substr(0, reason.size() - stop.size()));
    return std::string(reason);
}

} // namespace

std::string SetupEngine::confirmFailureMessage(const PreflightInfo &info, const std::string &gw,
                                               const std::string &raw, bool rollbackOK, int timer) {
    std::string tail = rollbackOK ? loc("setup.errorRollbackOkTail", "Original settings were restored.")
                                  : L::setup::errorRollbackAutoTail(timer);
    return SetupExplain::confirmFailed(info, gw, raw, tail);
}

std::string SetupExplain::confirmFailed(const PreflightInfo &info, const std::string &gw,
                                        const std::string &raw, const std::string &tail) {
    std::string state = excerpt(info.value("apply_state"));
    std::string via = excerpt(info.value("default_via"));
    std::string error = excerpt(info.value("apply_error"));
    std::string noConfirmation = loc("setup.errorConfirmNoConfirmation",
                                     "the remote computer did not confirm routing through this computer");
    std::string reason;
    if (state == "failed") {
        reason = error.empty() ? loc("setup.errorConfirmProfileApply",
                                     "could not apply network settings on the computer")
                               : L::setup::errorConfirmProfileApplyDetail(error);
    } else if (state == "done" && !via.empty() && via != gw) {
        reason = L::setup::errorConfirmRouteWrong(via, gw);
    } else if (state == "running") {
        reason = noConfirmation;
    } else if (!state.empty()) {
        std::vector<std::string> pieces{L::setup::errorConfirmState(state)};
        if (!via.empty())
            pieces.push_back(L::setup::errorConfirmVia(via));
        if (!error.empty())
            pieces.push_back(error);
        reason = Text::join(pieces, ", ");
    } else {
        reason = raw.empty() ? noConfirmation : excerpt(raw);
    }
    return L::setup::errorConfirmFailed(withoutFullStop(reason), tail);
}

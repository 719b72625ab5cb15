#include "setup/SetupCLI.h"

#include "foundation/IoPool.h"
#include "foundation/SSHExec.h"
#include "foundation/Text.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "setup/SetupEngine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <variant>

namespace {

constexpr int kTimer = 180;
constexpr const char *kDNS = "1.1.1.1 9.9.9.9";
constexpr double kDefaultPoll = 3.0;
constexpr double kMaxPoll = 600;
constexpr std::size_t kMaxScriptBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxKeyBytes = 64 * 1024;
constexpr std::size_t kMaxPasswordBytes = 4096;

std::optional<std::string> env(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void say(const std::string &line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const std::string &message, int code = 1) {
    say("RESULT: error: " + message);
    return code;
}

// Takes CV_SETUP_PW and overwrites its value where the program received it: /proc/<pid>/environ shows
// that block for the whole run, and unsetenv alone only drops the pointer to it. Children never see it.
std::optional<std::string> takeEnvironmentPassword() {
    static constexpr std::string_view kName = "CV_SETUP_PW=";
    std::optional<std::string> password;
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, kName.data(), kName.size()) != 0)
            continue;
        char *value = *entry + kName.size();
        if (!password)
            password = std::string(value);
        ::explicit_bzero(value, std::strlen(value));
    }
    ::unsetenv("CV_SETUP_PW");
    return password;
}

// The first line of standard input (without its line feed), read byte by byte so that nothing after it
// is taken; end of input gives what came before it. Longer than any password: cut, and refused later.
std::string readPasswordLine() {
    std::string line;
    char c;
    while (line.size() <= kMaxPasswordBytes) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    return line;
}

std::string homeDirectory() {
    auto home = env("HOME");
    return home ? *home : "";
}

std::optional<std::string> readPublicKey(const std::string &path) {
    auto bytes = Files::readRegular(path, kMaxKeyBytes, Files::Links::Follow);
    if (!bytes || !Text::isValidUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

SetupEngine::Progress printer(std::vector<std::string> titles) {
    return [titles = std::move(titles)](int step, bool done) {
        if (!done || step < 0 || step >= static_cast<int>(titles.size()))
            return;
        say("step " + std::to_string(step + 1) + "/" + std::to_string(titles.size()) +
            " ok: " + titles[static_cast<std::size_t>(step)]);
    };
}

int preflight(SetupEngine &engine) {
    auto result = engine.preflight();
    if (auto *error = std::get_if<SetupError>(&result))
        return fail(error->message.text());
    const auto &info = std::get<PreflightInfo>(result);
    say("blocker=" + info.blocker().value_or("none"));
    say("profiles=" + std::to_string(info.profiles.size()));
    say("RESULT: ok");
    return 0;
}

int apply(SetupEngine &engine) {
    auto result = engine.preflight();
    if (auto *error = std::get_if<SetupError>(&result))
        return fail(error->message.text());
    if (auto blocker = std::get<PreflightInfo>(result).blocker())
        return fail(*blocker);
    if (auto error = engine.apply(printer(engine.applyStepTitles())))
        return fail(error->message.text());
    say("RESULT: ok");
    return 0;
}

int rollback(SetupEngine &engine) {
    (void)engine.preflight(); // only learns whether key login and sudo without a password work
    if (auto error = engine.rollback(printer(engine.rollbackStepTitles())))
        return fail(error->message.text());
    say("RESULT: ok");
    return 0;
}

int perform(const std::string &mode, SetupEngine &engine) {
    if (mode == "plan" || mode == "plan-rollback") {
        say(engine.dryRun(mode == "plan-rollback"));
        say("RESULT: ok");
        return 0;
    }
    if (mode == "preflight")
        return preflight(engine);
    if (mode == "apply")
        return apply(engine);
    if (mode == "rollback")
        return rollback(engine);
    return fail("unknown mode", 2);
}

} // namespace

namespace SetupCLI {

double pollInterval(const std::optional<std::string> &text) {
    if (!text || text->empty())
        return kDefaultPoll;
    char *end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || std::isnan(value))
        return kDefaultPoll;
    return std::clamp(value, 0.0, kMaxPoll);
}

int run(const std::string &mode, const std::string &user, const std::string &host, const std::string &gw,
        bool allowRealSSH) {
    // First of all: a password in the environment leaves it before anything else runs.
    std::optional<std::string> environmentPassword = takeEnvironmentPassword();
    bool planOnly = mode == "plan" || mode == "plan-rollback";
    SSHExec::Settings sshSettings = SSHExec::settings();
    if (!planOnly) {
        auto ssh = env("CV_SSH_BIN");
        if (ssh && !ssh->empty()) {
            sshSettings.binary = *ssh;
        } else if (!allowRealSSH) {
            std::fputs("setup-cli: CV_SSH_BIN (mock ssh) is required. For real setup use: --setup-device ... "
                       "(key and sudo -n, password only in CV_SETUP_PW if needed)\n",
                       stderr);
            return 2;
        }
    }
    // Without CV_SETUP_PW the password is the first line of standard input when that is not a terminal:
    // then it never is in the program's environment at all.
    std::string password = environmentPassword.value_or("");
    if (!environmentPassword && !planOnly && !::isatty(STDIN_FILENO))
        password = readPasswordLine();

    sshSettings.askpass = env("CV_ASKPASS");
    sshSettings.identity = env("CV_IDENTITY");
    sshSettings.sshDir = env("CV_SSH_DIR");
    SSHExec::setSettings(std::move(sshSettings));

    std::string scriptPath =
        env("CV_DEVICE_SCRIPT").value_or(Bundle::resourcePath("device-setup", "sh").value_or(""));
    std::string keyPath =
        env("CV_PUBKEY")
            .value_or(SSHExec::publicKeyFile().value_or(homeDirectory() + "/.ssh/id_ed25519.pub"));
    std::optional<std::string> pubKey = readPublicKey(keyPath);

    const std::string invalid = "invalid arguments, script, or key";
    auto script = Files::readRegular(scriptPath, kMaxScriptBytes, Files::Links::Follow);
    if (!script)
        return fail(invalid, 2);
    if ((mode == "apply" || mode == "plan") && !pubKey)
        return fail(invalid, 2);
    auto engine =
        SetupEngine::create(user, host, gw, std::move(password), kTimer, kDNS, std::move(*script), pubKey);
    if (!engine)
        return fail(invalid, 2);
    engine->pollInterval = pollInterval(env("CV_POLL"));

    // The operation blocks on SSH; it runs on the pool so that nothing waits on this thread.
    return IoPool::run([&] { return perform(mode, *engine); }).result();
}

} // namespace SetupCLI

#include "gateway/FakeCore.h"

#include "gateway/StatusFile.h"
#include "platform/Files.h"
#include "platform/SystemTools.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr auto kStopPoll = std::chrono::milliseconds(50);
constexpr auto kStopDelay = std::chrono::milliseconds(250);

pid_t spawnSleeper() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    std::string arg0 = SystemTools::kSleep;
    char arg1[] = "60";
    char *argv[] = {arg0.data(), arg1, nullptr};
    int rc = ::posix_spawn(&pid, SystemTools::kSleep, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

} // namespace

FakeCore::FakeCore(std::string dir)
    : dir_(std::move(dir)), stopPath_(dir_ + "/stop"), statusPath_(dir_ + "/status") {}

void FakeCore::start() {
    pid_t pid = spawnSleeper();
    if (pid <= 0) {
        // pid 1 never counts as alive, so a quit does not wait for a core that never started.
        write("vpn", "1");
        return;
    }
    child_ = pid;
    write("vpn", std::to_string(pid));
    std::thread(watch, weak_from_this()).detach();
}

void FakeCore::write(const std::string &mode, const std::string &pid) const {
    auto heartbeat =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Files::writeAtomically(statusPath_, "mode=" + mode + "\npid=" + pid +
                                            "\nheartbeat=" + std::to_string(heartbeat) + "\n");
}

bool FakeCore::isAlive() const {
    return StatusFile::coreAlive(StatusFile::parse(StatusFile::read(statusPath_)));
}

void FakeCore::requestStop() const {
    Files::writeAtomically(stopPath_, "");
}

void FakeCore::watch(std::weak_ptr<FakeCore> weak) {
    std::shared_ptr<FakeCore> core = weak.lock();
    if (!core)
        return;
    struct stat st {};
    while (::lstat(core->stopPath_.c_str(), &st) != 0)
        std::this_thread::sleep_for(kStopPoll);
    std::this_thread::sleep_for(kStopDelay);
    // The child ends first: once the status says off the harness may exit at once, and a child
    // signalled after that would outlive it. It is reaped only after the status says off: until then it
    // stays a zombie whose pid still counts as alive, so the harness never sees a dead core with a
    // status that does not say off yet.
    pid_t pid = core->child_.exchange(0);
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
    core->write("off", "");
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

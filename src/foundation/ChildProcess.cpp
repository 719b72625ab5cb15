/*
 * Runs one child per call of run, on the calling thread: it makes the pipes, spawns the child as
 * leader of its own process group, enters the pid in the registry and hands its pipe ends to a
 * Supervisor. The Supervisor's loop repeats timers, one poll and a try at reaping until the child
 * is reaped and its output has ended or the drain time is over. The registry's lock ties
 * concurrent runs to endAll, which signals the listed children and stops later starts.
 */
#include "foundation/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace ChildProcess {
namespace {

using Clock = std::chrono::steady_clock;

// A time limit longer than any run can last; a larger one would overflow the clock's nanoseconds, so
// it is cut to this and means no practical limit.
constexpr double kLongestLimitSeconds = 100.0 * 365 * 24 * 3600;

// Every child started and not yet reaped, so that the end of the program can end them. A child leaves
// the list in the same critical section that reaps it: a pid in the list is never a reused one.
struct Registry {
    std::mutex lock;         // guards the fields below
    std::set<pid_t> running; // started, not reaped
    long long started = 0;   // ever
    bool closed = false;     // endAll has run: nothing more is started
};

// Never destroyed: pool threads may still reap children while the static objects go.
Registry &registry() {
    static Registry *instance = new Registry;
    return *instance;
}

// The negative pid addresses the whole group, whose id equals the pid because run spawns with
// group 0. The second call still reaches the child if it has moved to another group. The pid must
// not have been reaped yet, or the signal could hit a stranger.
void signalChild(pid_t pid, int sig) {
    ::kill(-pid, sig);
    ::kill(pid, sig);
}

// Sole owner of a descriptor, closed on destruction. It cannot be copied, since two owners would
// close the same number twice, the second time perhaps after its reuse. reset may be called
// repeatedly.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool open() const { return fd >= 0; }
};

struct Pipe {
    Fd read, write;
};

bool makePipe(Pipe &p) {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a child that another thread spawns at that
    // moment does not inherit a write end and hold back this pipe's end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    p.read.fd = fds[0];
    p.write.fd = fds[1];
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged while the
// result is in use. The null at the end is the terminator that posix_spawn expects.
std::vector<char *> cStrings(std::vector<std::string> &items) {
    std::vector<char *> out;
    out.reserve(items.size() + 1);
    for (auto &s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Exit status and signal number share one range: a child that exits with 9 and one ended by
// SIGKILL both give 9.
int codeFromStatus(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return WEXITSTATUS(status);
}

int msUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now)
        return 0;
    // The cast cuts fractions off, so one is added: with 1.4 ms left the wait is 2 ms, and poll
    // does not return just before the deadline only to spin. The cap of a minute keeps the value
    // within an int; the loop simply polls again.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Everything the loop tracks about one started child.
class Supervisor {
public:
    // Takes ownership of the three descriptors; -1 stands for a stream that is not used.
    Supervisor(pid_t pid, int outFd, int errFd, int inFd, const Request &request)
        : pid_(pid), out_(outFd), err_(errFd), in_(inFd), onOutput_(request.onOutput),
          room_(request.maxOutput) {
        const std::optional<std::string> &input = request.input;
        const std::optional<double> &timeout = request.timeout;
        // The pidfd becomes readable when the child exits, which lets poll wait for the exit
        // together with the pipes. If the call fails, the -1 leaves it closed and pollTimeout
        // falls back to short waits.
        pidfd_.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (input)
            pendingInput_ = *input;
        if (in_.open() && pendingInput_.empty())
            in_.reset(); // nothing to send: end of file at once
        // drainInto and feedInput go on until the pipe would block; on a blocking descriptor they
        // would hang there and the timers would not fire.
        for (Fd *f : {&out_, &err_, &in_})
            if (f->open())
                setNonBlocking(f->fd);
        if (timeout && *timeout > 0) // NaN is not > 0: no limit
            termAt_ =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(std::min(*timeout, kLongestLimitSeconds)));
    }

    Result loop() {
        for (;;) {
            auto now = Clock::now();
            // An exit alone does not end the loop, as output may still sit in the pipes. Closed
            // pipes alone do not either, as the child can run on without them.
            if (reaped_ && ((!out_.open() && !err_.open()) || now >= drainUntil_))
                break;
            fireTimers(now);
            pollOnce(now);
            if (!reaped_)
                reapIfExited();
        }
        Result r;
        r.out = std::move(outBuf_);
        r.err = std::move(errBuf_);
        r.code = waitError_.empty() ? codeFromStatus(status_) : -1;
        r.error = waitError_;
        r.outputLimitReached = overflowed_;
        return r;
    }

private:
    void signalGroup(int sig) {
        // Only while the child is unreaped: its pid (and group id) cannot have been reused.
        if (reaped_)
            return;
        signalChild(pid_, sig);
    }

    void fireTimers(Clock::time_point now) {
        if (reaped_)
            return;
        if (termAt_ && now >= *termAt_) {
            // Cleared so that SIGTERM goes out once; otherwise each round would send it again and
            // push the kill time further back.
            termAt_.reset();
            signalGroup(SIGTERM);
            killAt_ = now + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(kKillGraceSeconds));
        }
        if (killAt_ && now >= *killAt_) {
            killAt_.reset();
            signalGroup(SIGKILL);
        }
    }

    // Gives the milliseconds to the nearest pending deadline, or -1 to wait without end when there
    // is none. With 5 s to the time limit and no pidfd the result is 20; once the child is reaped
    // only the drain deadline counts.
    int pollTimeout(Clock::time_point now) const {
        int t = -1;
        auto consider = [&](std::optional<Clock::time_point> when) {
            if (!when)
                return;
            int ms = msUntil(*when, now);
            t = t < 0 ? ms : std::min(t, ms);
        };
        if (reaped_)
            consider(drainUntil_);
        else {
            consider(termAt_);
            consider(killAt_);
            if (!pidfd_.open())
                t = t < 0 ? 20 : std::min(t, 20); // no pidfd: look for the exit now and then
        }
        return t;
    }

    void pollOnce(Clock::time_point now) {
        pollfd fds[4];
        nfds_t n = 0;
        // Closed streams are left out of the array, so each index records where a stream landed,
        // and -1 that it was not polled.
        int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
        if (out_.open())
            outIdx = static_cast<int>(n), fds[n++] = {out_.fd, POLLIN, 0};
        if (err_.open())
            errIdx = static_cast<int>(n), fds[n++] = {err_.fd, POLLIN, 0};
        if (in_.open())
            inIdx = static_cast<int>(n), fds[n++] = {in_.fd, POLLOUT, 0};
        if (!reaped_ && pidfd_.open())
            pidIdx = static_cast<int>(n), fds[n++] = {pidfd_.fd, POLLIN, 0};
        int rc = ::poll(fds, n, pollTimeout(now));
        if (rc <= 0)
            return;
        // Any event counts, not just the requested one: a hang-up or error must also lead to the
        // read or write that then closes the stream.
        auto ready = [&](int idx) { return idx >= 0 && fds[idx].revents != 0; };
        if (ready(outIdx)) {
            std::size_t before = outBuf_.size();
            bool open = drainInto(out_.fd, outBuf_);
            // The view points into outBuf_, which may move when it grows, so it holds only during
            // the callback. The last piece before end of file or the output limit is delivered as
            // well.
            if (onOutput_ && outBuf_.size() > before)
                onOutput_(std::string_view(outBuf_).substr(before));
            if (!open)
                out_.reset();
        }
        // Draining stdout may just have passed the limit and closed this pipe too, which makes the
        // poll result for it stale; hence the test of overflowed_ first.
        if (ready(errIdx) && !overflowed_ && !drainInto(err_.fd, errBuf_))
            err_.reset();
        // The input pipe is closed by now as well. The loop itself still tries to reap the child
        // after this return.
        if (overflowed_)
            return;
        if (ready(inIdx))
            feedInput();
        if (ready(pidIdx))
            reapIfExited();
    }

    // Reads what is available; returns false at end of file, on a hard error, or once the output limit
    // is passed (the limit then ends the child).
    bool drainInto(int fd, std::string &sink) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                if (!keep(sink, buf, static_cast<std::size_t>(n)))
                    return false;
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    bool keep(std::string &sink, const char *data, std::size_t size) {
        // Both streams draw on the same room. With a limit of 10 and 7 bytes kept, a piece of 3
        // still fits and leaves 0, while a piece of 5 is cut to 3 and ends the run. Output of
        // exactly the limit is no overflow.
        if (!room_ || size <= *room_) {
            sink.append(data, size);
            if (room_)
                *room_ -= size;
            return true;
        }
        sink.append(data, *room_);
        *room_ = 0;
        overflow();
        return false;
    }

    // Past the limit nothing more is read: the pipes close (a writer gets a broken pipe) and the group
    // is ended as after a time limit.
    void overflow() {
        overflowed_ = true;
        out_.reset();
        err_.reset();
        in_.reset();
        // The kill time set below replaces the time limit; if that stayed armed, it could fire
        // later, send SIGTERM again and postpone the kill.
        termAt_.reset();
        signalGroup(SIGTERM);
        killAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(kKillGraceSeconds));
    }

    // Writes as much as the pipe takes; inputOffset_ remembers the position for the next round.
    // Closing the pipe after the last byte is what gives the child its end of file.
    void feedInput() {
        while (inputOffset_ < pendingInput_.size()) {
            ssize_t n =
                ::write(in_.fd, pendingInput_.data() + inputOffset_, pendingInput_.size() - inputOffset_);
            if (n > 0) {
                inputOffset_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break; // EPIPE and other errors: the child reads what reached it
        }
        in_.reset();
    }

    void reapIfExited() {
        int status = 0;
        pid_t r;
        {
            // The lock spans waitpid and the erase, so endAll cannot find a pid that has already
            // been freed. WNOHANG keeps the lock from being held while the child still runs.
            Registry &children = registry();
            std::lock_guard guard(children.lock);
            do
                r = ::waitpid(pid_, &status, WNOHANG);
            while (r < 0 && errno == EINTR);
            if (r == 0)
                return;
            children.running.erase(pid_);
        }
        if (r < 0)
            waitError_ = std::string("waitpid: ") + std::strerror(errno);
        status_ = status;
        // Also set when waitpid fails, since nothing is left to wait for; the loop then ends and
        // reports waitError_ with code -1.
        reaped_ = true;
        in_.reset();
        drainUntil_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(kDrainAfterExitSeconds));
    }

    pid_t pid_;
    Fd out_, err_, in_, pidfd_;
    std::function<void(std::string_view)> onOutput_;
    std::string outBuf_, errBuf_, pendingInput_;
    std::size_t inputOffset_ = 0;
    // Empty while not pending. killAt_ is set only together with a SIGTERM, by the time limit or
    // by the output limit.
    std::optional<Clock::time_point> termAt_, killAt_;
    Clock::time_point drainUntil_{};
    std::optional<std::size_t> room_; // output bytes still kept; none: no limit
    bool overflowed_ = false;
    bool reaped_ = false;
    int status_ = 0;
    std::string waitError_;
};

// Pairs the init calls with their destroy calls, so run can return at any point without leaking
// them.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

} // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    // environ itself may be null, for instance after clearenv.
    for (char **e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

Result run(const Request &request) {
    // A write to a child that has gone must fail, not end the program (children get the default back).
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    {
        Registry &children = registry();
        std::lock_guard guard(children.lock);
        if (children.closed) {
            Result r;
            r.error = "posix_spawn: the program is ending";
            return r;
        }
    }
    bool separate = request.streams == Streams::Separate;
    bool feedsInput = separate || request.input.has_value();
    Pipe out, err, in;
    // Pipes that are not needed are not made and keep -1, so the later resets and exchanges on
    // them do nothing harmful.
    if (!makePipe(out) || (separate && !makePipe(err)) || (feedsInput && !makePipe(in))) {
        Result r;
        r.error = "pipe: errno " + std::to_string(errno);
        return r;
    }

    SpawnSetup setup;
    if (separate) {
        // The copy that dup2 makes does not carry close-on-exec, so 0, 1 and 2 survive the exec
        // while the originals are closed.
        posix_spawn_file_actions_adddup2(&setup.actions, in.read.fd, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.fd, 1);
        posix_spawn_file_actions_adddup2(&setup.actions, err.write.fd, 2);
    } else {
        if (feedsInput)
            posix_spawn_file_actions_adddup2(&setup.actions, in.read.fd, 0);
        else
            posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.fd, 1);
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.fd, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM})
        sigaddset(&defaults, sig);
    // The child would otherwise inherit the calling thread's blocked signals and the ignored
    // SIGPIPE, and a blocked SIGTERM would not end it.
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);

    std::vector<std::string> argvStore;
    argvStore.reserve(request.args.size() + 1);
    argvStore.push_back(request.path);
    argvStore.insert(argvStore.end(), request.args.begin(), request.args.end());
    std::vector<std::string> envStore = request.env;
    auto argv = cStrings(argvStore);
    auto envp = cStrings(envStore);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, request.path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    // The child has its own copies now. Keeping the write ends open here would mean that its
    // output never reaches end of file.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    if (rc != 0 || pid <= 0) {
        Result r;
        // posix_spawn returns its error number instead of setting errno.
        r.error = std::string("posix_spawn: ") + std::strerror(rc != 0 ? rc : EINVAL);
        return r;
    }

    bool ending = false;
    {
        Registry &children = registry();
        std::lock_guard guard(children.lock);
        children.running.insert(pid);
        ++children.started;
        // endAll may have run between the check at the top and this insertion, in which case it
        // did not see the pid. Reading `closed` in the same critical section as the insertion
        // leaves no gap: either endAll finds the child or this thread signals it.
        ending = children.closed;
    }
    if (ending) // endAll ran while this child was being started: it ends like the others
        signalChild(pid, SIGTERM);

    // Moves ownership to the Supervisor; the -1 left behind keeps the Pipe destructors from
    // closing the same descriptors again.
    int outFd = std::exchange(out.read.fd, -1);
    int errFd = std::exchange(err.read.fd, -1);
    int inFd = std::exchange(in.write.fd, -1);
    Supervisor supervisor(pid, outFd, errFd, inFd, request);
    return supervisor.loop();
}

// Signals under the lock, so no listed child can be reaped halfway through. It does not wait for
// the children to end; the threads inside run reap them.
void endAll(int signal) {
    Registry &children = registry();
    std::lock_guard guard(children.lock);
    children.closed = true;
    for (pid_t pid : children.running)
        signalChild(pid, signal);
}

bool ending() {
    Registry &children = registry();
    std::lock_guard guard(children.lock);
    return children.closed;
}

int running() {
    Registry &children = registry();
    std::lock_guard guard(children.lock);
    return static_cast<int>(children.running.size());
}

long long started() {
    Registry &children = registry();
    std::lock_guard guard(children.lock);
    return children.started;
}

} // namespace ChildProcess

// gateway-events: the gateway core's reader of the kernel's network events. The core (root) starts it in
// place of a monitor program; it joins rtnetlink's groups for links, IPv4 addresses and routes, and IPv4
// and IPv6 rules, drains its socket whenever anything is there, folds what it read, and writes a few
// lines a second to its standard output (the core's event pipe), and twice a second that it is alive
// when it has nothing else to say. Every overflow the kernel reports becomes a "lost" line: the core
// reads everything again. It ends with its parent and when nobody reads its output any more.
//   gateway-events --parent PID --probe-address A.B.C.D --probe-mark MARK --own-tables FIRST-LAST
#include "core/EventFold.h"
#include "core/NetlinkClassify.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using namespace CoreEvents;
using Clock = EventFold::Clock;

// Asked with SO_RCVBUFFORCE (the kernel doubles it): room for about a second of the worst storm should
// the reader not be scheduled meanwhile. Memory is only taken while messages wait in it.
constexpr int kReceiveBuffer = 16 * 1024 * 1024;
// Datagrams per receive call, and room for each (a link's message is the largest, a few KiB).
constexpr unsigned kBatch = 64;
constexpr std::size_t kDatagramBytes = 32 * 1024;
// Datagrams read before the lines due are written: a storm never holds them up for long.
constexpr unsigned kDrainBound = 4096;
// In a storm the socket is emptied at most this often, each time whole: a wake per message would cost
// more than the messages. A change after a quiet spell is read at once. Meanwhile the buffer fills by
// a few hundred KiB at the worst storm, far from what it holds.
constexpr auto kDrainSpacing = std::chrono::milliseconds(20);

constexpr unsigned kGroups[] = {RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV4_RULE,
                                RTNLGRP_IPV6_RULE};

void complain(const std::string &what) {
    std::fprintf(stderr, "gateway-events: %s\n", what.c_str());
}

struct Options {
    pid_t parent = 0;
    ClassifySettings classify;
};

std::optional<unsigned long> numberOf(const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return std::nullopt;
    return value;
}

// "FIRST-LAST", two table numbers in order.
bool parseTables(const char *text, ClassifySettings &settings) {
    const std::string range = text;
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos)
        return false;
    std::optional<unsigned long> first = numberOf(range.substr(0, dash).c_str());
    std::optional<unsigned long> last = numberOf(range.substr(dash + 1).c_str());
    if (!first || !last || *first > *last || *last > 0xffffffffUL)
        return false;
    settings.ownTablesFirst = static_cast<uint32_t>(*first);
    settings.ownTablesLast = static_cast<uint32_t>(*last);
    return true;
}

std::optional<Options> parseOptions(int argc, char **argv) {
    Options options;
    bool parent = false, address = false, mark = false, tables = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char *value = argv[i + 1];
        if (flag == "--parent") {
            std::optional<unsigned long> pid = numberOf(value);
            if (!pid || *pid < 1 || *pid > 0x7fffffff)
                return std::nullopt;
            options.parent = static_cast<pid_t>(*pid);
            parent = true;
        } else if (flag == "--probe-address") {
            in_addr parsed{};
            if (inet_pton(AF_INET, value, &parsed) != 1)
                return std::nullopt;
            options.classify.probeAddress = ntohl(parsed.s_addr);
            address = true;
        } else if (flag == "--probe-mark") {
            std::optional<unsigned long> number = numberOf(value);
            if (!number || *number > 0xffffffffUL)
                return std::nullopt;
            options.classify.probeMark = static_cast<uint32_t>(*number);
            mark = true;
        } else if (flag == "--own-tables") {
            if (!parseTables(value, options.classify))
                return std::nullopt;
            tables = true;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || !parent || !address || !mark || !tables)
        return std::nullopt;
    return options;
}

// Interface names by index, kept from the link messages; the kernel is asked only for an index not seen.
class LinkNames {
public:
    void note(const nlmsghdr &message) {
        if (message.nlmsg_type != RTM_NEWLINK && message.nlmsg_type != RTM_DELLINK)
            return;
        if (mnl_nlmsg_get_payload_len(&message) < sizeof(ifinfomsg))
            return;
        const auto &header = *static_cast<const ifinfomsg *>(mnl_nlmsg_get_payload(&message));
        const auto index = static_cast<uint32_t>(header.ifi_index);
        names_.erase(index);
        if (message.nlmsg_type == RTM_DELLINK)
            return;
        const nlattr *name = nullptr;
        mnl_attr_parse(&message, sizeof(ifinfomsg), keepName, &name);
        if (name != nullptr && mnl_attr_validate(name, MNL_TYPE_NUL_STRING) >= 0)
            names_[index] = mnl_attr_get_str(name);
    }

    std::optional<std::string> operator()(uint32_t index) {
        if (auto found = names_.find(index); found != names_.end())
            return found->second;
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(index, name) == nullptr)
            return std::nullopt;
        names_[index] = name;
        return std::string(name);
    }

    void forget() { names_.clear(); }

private:
    static int keepName(const nlattr *attribute, void *data) {
        if (mnl_attr_get_type(attribute) == IFLA_IFNAME)
            *static_cast<const nlattr **>(data) = attribute;
        return MNL_CB_OK;
    }

    std::unordered_map<uint32_t, std::string> names_;
};

class Reader {
public:
    explicit Reader(const Options &options) : options_(options) {
        nameOf_ = [this](uint32_t index) { return names_(index); };
    }
    ~Reader() {
        if (socket_ != nullptr)
            mnl_socket_close(socket_);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool open() {
        socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket_ == nullptr || mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
            complain(std::string("no rtnetlink socket: ") + std::strerror(errno));
            return false;
        }
        const int fd = mnl_socket_get_fd(socket_);
        const int size = kReceiveBuffer;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        for (unsigned group : kGroups) {
            if (mnl_socket_setsockopt(socket_, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) < 0) {
                complain("cannot join group " + std::to_string(group) + ": " + std::strerror(errno));
                return false;
            }
        }
        openOutput();
        return true;
    }

    // Until the output is closed (0) or fails (1).
    int run() {
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (outbox_.empty() && now >= fold_.dueAt()) {
                std::vector<std::string> lines = fold_.take(now);
                outbox_.assign(lines.begin(), lines.end());
            }
            if (!outbox_.empty()) {
                if (std::optional<int> end = writeOut())
                    return *end;
            }
            const bool spaced = now - lastDrain_ >= kDrainSpacing;
            pollfd fds[2] = {{mnl_socket_get_fd(socket_), static_cast<short>(spaced ? POLLIN : 0), 0},
                             {STDOUT_FILENO, static_cast<short>(outbox_.empty() ? 0 : POLLOUT), 0}};
            if (poll(fds, 2, timeoutMs(now, spaced)) < 0) {
                if (errno == EINTR)
                    continue;
                complain(std::string("poll: ") + std::strerror(errno));
                return 1;
            }
            // No reader left on the pipe: the service is gone.
            if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return 0;
            if ((fds[0].revents & (POLLIN | POLLERR)) != 0) {
                lastDrain_ = Clock::now();
                if (!drain())
                    return 1;
            }
            // Stopped at its bound with more waiting: the rest is read once the lines are out, at once.
            if (!emptied_)
                lastDrain_ = Clock::time_point();
        }
    }

private:
    // A pipe as the output gets a description of its own, write-only and non-blocking, so a full pipe never
    // stops the reading (the core's pipe is shared: its flags must stay as they are), and the reader is
    // no reader of it: once nobody else reads, poll says so. Another kind of output is used as it is.
    static void openOutput() {
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
            return;
        const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }

    // Until the lines are due (or that it is alive), or the socket may be read again (SPACED: it may be
    // now).
    int timeoutMs(Clock::time_point now, bool spaced) const {
        std::optional<Clock::time_point> until;
        if (outbox_.empty())
            until = fold_.dueAt();
        if (!spaced && (!until || lastDrain_ + kDrainSpacing < *until))
            until = lastDrain_ + kDrainSpacing;
        if (!until)
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
        return wait < 0 ? 0 : static_cast<int>(wait);
    }

    // Reads what the socket holds, up to kDrainBound datagrams (emptied_ says whether that was all). False
    // on an error other than an overflow.
    bool drain() {
        emptied_ = false;
        for (unsigned read = 0; read < kDrainBound;) {
            for (unsigned i = 0; i < kBatch; ++i) {
                vectors_[i] = {buffer_.data() + i * kDatagramBytes, kDatagramBytes};
                headers_[i] = {};
                headers_[i].msg_hdr.msg_iov = &vectors_[i];
                headers_[i].msg_hdr.msg_iovlen = 1;
                headers_[i].msg_hdr.msg_name = &senders_[i];
                headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_nl);
            }
            const int count =
                recvmmsg(mnl_socket_get_fd(socket_), headers_.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == ENOBUFS) {
                    // What was dropped may have renamed or removed a link too.
                    fold_.overflow();
                    names_.forget();
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    emptied_ = true;
                    return true;
                }
                complain(std::string("receive: ") + std::strerror(errno));
                return false;
            }
            for (int i = 0; i < count; ++i)
                handle(headers_[i], senders_[i], static_cast<const char *>(vectors_[i].iov_base));
            read += static_cast<unsigned>(count);
        }
        return true;
    }

    // Only the kernel speaks on rtnetlink's groups: a datagram from a process is not read.
    void handle(const mmsghdr &header, const sockaddr_nl &sender, const char *data) {
        if (sender.nl_pid != 0)
            return;
        if ((header.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
            fold_.note(NetEvent{NetEvent::Kind::System, {}});
            return;
        }
        int length = static_cast<int>(header.msg_len);
        for (auto *message = reinterpret_cast<const nlmsghdr *>(data); mnl_nlmsg_ok(message, length);
             message = mnl_nlmsg_next(message, &length)) {
            names_.note(*message);
            if (std::optional<NetEvent> event = classify(*message, options_.classify, nameOf_))
                fold_.note(*event);
        }
    }

    // Writes the lines taken, each whole or not at all; nothing when it must wait, else how it ended.
    std::optional<int> writeOut() {
        while (!outbox_.empty()) {
            std::string &line = outbox_.front();
            const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return std::nullopt;
                return errno == EPIPE ? 0 : 1;
            }
            if (static_cast<std::size_t>(written) < line.size()) {
                line.erase(0, static_cast<std::size_t>(written));
                continue;
            }
            outbox_.pop_front();
        }
        return std::nullopt;
    }

    Options options_;
    mnl_socket *socket_ = nullptr;
    EventFold fold_;
    LinkNames names_;
    NameOf nameOf_;
    std::deque<std::string> outbox_;
    Clock::time_point lastDrain_;
    bool emptied_ = true;
    std::vector<char> buffer_ = std::vector<char>(kBatch * kDatagramBytes);
    std::vector<mmsghdr> headers_ = std::vector<mmsghdr>(kBatch);
    std::vector<iovec> vectors_ = std::vector<iovec>(kBatch);
    std::vector<sockaddr_nl> senders_ = std::vector<sockaddr_nl>(kBatch);
};

} // namespace

int main(int argc, char **argv) {
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        complain("usage: gateway-events --parent PID --probe-address A.B.C.D --probe-mark MARK "
                 "--own-tables FIRST-LAST");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A parent that died before the signal was set is gone already: its child is then no longer ours.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != options->parent)
        return 0;
    Reader reader(*options);
    if (!reader.open())
        return 1;
    return reader.run();
}

// The command sources: the plain process runner and the Linux answers to the macOS route tools.
#include "networks/CommandSource.h"

#include "networks/Ipv4.h"
#include "networks/LinuxRoutes.h"
#include "networks/NetworkManagerSource.h"
#include "platform/InterfaceName.h"
#include "platform/SystemTools.h"

#include <net/if.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace Networks {

namespace {

// /proc/net/route is a few lines per route; anything larger is not the kernel's table.
constexpr std::size_t kProcRouteLimit = 1 << 20;
constexpr const char *kProcNetRoute = "/proc/net/route";

// Replaces an empty runner with Proc::run, so runner_ can be called without a check.
ProcessRunner orDefault(ProcessRunner runner) {
    if (runner)
        return runner;
    return [](const std::string &path, const std::vector<std::string> &args, std::optional<double> timeout) {
        return Proc::run(path, args, timeout);
    };
}

// Compares count, order and text; a command with one extra argument does not match.
bool isArgs(const Command &command, std::initializer_list<std::string_view> expected) {
    if (command.args.size() != expected.size())
        return false;
    std::size_t i = 0;
    for (std::string_view arg : expected)
        if (command.args[i++] != arg)
            return false;
    return true;
}

// `route -n get -ifscope D default`: the device, when the command has that shape.
std::optional<std::string> scopedDevice(const Command &command) {
    // Tests the shape only. The device name is returned unchecked, and routeGet validates it
    // before use.
    const auto &a = command.args;
    if (a.size() == 5 && a[0] == "-n" && a[1] == "get" && a[2] == "-ifscope" && a[4] == "default")
        return a[3];
    return std::nullopt;
}

// The target in args[2] is left open. The scoped form has five arguments, so a command cannot
// match both shapes.
bool isRouteGet(const Command &command) {
    return command.args.size() == 3 && command.args[0] == "-n" && command.args[1] == "get";
}

bool isRoutingTable(const Command &command) {
    return command.program == SystemTools::kNetstat && isArgs(command, {"-rn", "-f", "inet"});
}

// The macOS questions NetworkManager answers on Linux.
enum class NetworkManagerQuestion { None, ServiceOrder, VPNList, VPNStatus, WifiNetwork };

// Both provides and networkManager classify through this function, which keeps what is promised
// and what is answered in step.
NetworkManagerQuestion networkManagerQuestion(const Command &command) {
    const auto &a = command.args;
    if (command.program == SystemTools::kNetworksetup) {
        if (isArgs(command, {"-listnetworkserviceorder"}))
            return NetworkManagerQuestion::ServiceOrder;
        if (a.size() == 2 && a[0] == "-getairportnetwork")
            return NetworkManagerQuestion::WifiNetwork;
    }
    if (command.program == SystemTools::kScutil) {
        if (isArgs(command, {"--nc", "list"}))
            return NetworkManagerQuestion::VPNList;
        if (a.size() == 3 && a[0] == "--nc" && a[1] == "status")
            return NetworkManagerQuestion::VPNStatus;
    }
    return NetworkManagerQuestion::None;
}

std::string readProcRoutes() {
    std::ifstream in(kProcNetRoute, std::ios::binary);
    // Files under /proc report a size of 0, so the text is read into a full-size buffer and then
    // cut to the bytes received. If the file cannot be opened, gcount is 0 and the result is
    // empty.
    std::string text(kProcRouteLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

// Tested anew for each query, so the choice between `ip` and /proc follows the system as it is
// now.
bool haveIp() {
    return ::access(SystemTools::kIp, X_OK) == 0;
}

bool haveNmcli() {
    return ::access(SystemTools::kNmcli, X_OK) == 0;
}

unsigned linkIndex(const std::string &dev) {
    // Yields 0 when no interface has this name.
    return if_nametoindex(dev.c_str());
}

std::mutex overrideLock;             // guards testSource
CommandSource *testSource = nullptr; // guarded by overrideLock

} // namespace

ProcCommandSource::ProcCommandSource(ProcessRunner runner) : runner_(orDefault(std::move(runner))) {}

std::string ProcCommandSource::output(const Command &command) {
    return runner_(command.program, command.args, command.timeout).output;
}

bool ProcCommandSource::provides(const Command &) const {
    return true;
}

LinuxCommandSource::LinuxCommandSource(ProcessRunner runner) : runner_(orDefault(std::move(runner))) {}

// Judges the command's form, not whether `ip` or `nmcli` is installed, so a command accepted here
// can still get empty output.
bool LinuxCommandSource::provides(const Command &command) const {
    if (command.program == SystemTools::kRoute)
        return isRouteGet(command) || scopedDevice(command).has_value();
    if (command.program == SystemTools::kPs)
        return true;
    return isRoutingTable(command) || networkManagerQuestion(command) != NetworkManagerQuestion::None;
}

std::string LinuxCommandSource::output(const Command &command) {
    // Keeps the interface's promise not to throw. A command that no branch recognises ends in
    // networkManager, which returns empty text without starting a process.
    try {
        if (command.program == SystemTools::kPs)
            return run(command.program, command.args, command.timeout);
        if (command.program == SystemTools::kRoute)
            return routeGet(command.args, command.timeout);
        if (isRoutingTable(command))
            return routingTable(command.timeout);
        return networkManager(command);
    } catch (const std::exception &) {
        // A failed query is a tool that printed nothing.
    }
    return {};
}

std::string LinuxCommandSource::run(const std::string &path, const std::vector<std::string> &args,
                                    double timeout) {
    // Every process of this class starts through here, which makes the count complete. It is
    // raised before the run, so failed and timed-out runs count too.
    ++started_;
    return runner_(path, args, timeout).output;
}

std::string LinuxCommandSource::routeGet(const std::vector<std::string> &args, double timeout) {
    Command command{SystemTools::kRoute, args, timeout};
    if (auto device = scopedDevice(command)) {
        // The name goes onto a command line: only names that can never be read as options or syntax.
        if (!InterfaceName::isValid(*device))
            return {};
        // Without `ip`, the kernel's table is filtered down to the device's own routes and goes
        // through the same renderer.
        if (!haveIp()) {
            std::vector<LinuxRoutes::Route> own;
            for (auto &route : LinuxRoutes::parseProcNetRoute(readProcRoutes()))
                if (route.dev == *device)
                    own.push_back(std::move(route));
            return LinuxRoutes::renderDefaultRoute(own);
        }
        // "table all" is needed because a device's default route may sit in a policy routing
        // table, while `ip route show` alone lists the main table.
        std::string json =
            run(SystemTools::kIp, {"-j", "-4", "route", "show", "table", "all", "default", "dev", *device},
                timeout);
        return LinuxRoutes::renderDefaultRoute(LinuxRoutes::parseIpRoutes(json, *device));
    }
    if (!isRouteGet(command))
        return {};
    const std::string &target = args[2];
    if (target == "default") {
        if (!haveIp())
            return LinuxRoutes::renderDefaultRoute(LinuxRoutes::parseProcNetRoute(readProcRoutes()));
        return LinuxRoutes::renderDefaultRoute(LinuxRoutes::parseIpRoutes(
            run(SystemTools::kIp, {"-j", "-4", "route", "show", "default"}, timeout)));
    }
    // A target that is neither "default" nor an address toInt can read, such as a host name, gets
    // empty output.
    auto address = toInt(target);
    if (!address)
        return {};
    // Without `ip` the matching route is looked up in the parsed table; with it the kernel makes
    // the decision, policy rules included.
    if (!haveIp())
        return LinuxRoutes::renderLookup(LinuxRoutes::parseProcNetRoute(readProcRoutes()), *address);
    // The canonical dotted quad, never the caller's text, goes onto the command line.
    return LinuxRoutes::renderRouteGet(
        run(SystemTools::kIp, {"-j", "-4", "route", "get", toString(*address)}, timeout));
}

std::string LinuxCommandSource::routingTable(double timeout) {
    // linkIndex is handed over as a function, so the renderer can ask for the index of a device.
    if (!haveIp())
        return LinuxRoutes::renderNetstat(LinuxRoutes::parseProcNetRoute(readProcRoutes()), linkIndex);
    std::string json = run(SystemTools::kIp, {"-j", "-4", "route", "show", "table", "all"}, timeout);
    return LinuxRoutes::renderNetstat(LinuxRoutes::parseIpRoutes(json), linkIndex);
}

std::string LinuxCommandSource::networkManager(const Command &command) {
    // The reader gets its `nmcli` output through this callback, so its runs are counted as well.
    // Capturing this is fine because the reader lives no longer than the call.
    NetworkManager::Reader reader(
        [this](const std::vector<std::string> &args, double timeout) { return nmcli(args, timeout); });
    const auto &a = command.args;
    // The indexes a[1] and a[2] below are in range because networkManagerQuestion has checked the
    // argument count for those cases.
    switch (networkManagerQuestion(command)) {
    case NetworkManagerQuestion::ServiceOrder:
        return reader.serviceOrder(command.timeout);
    case NetworkManagerQuestion::VPNList:
        return reader.vpnList(command.timeout);
    case NetworkManagerQuestion::VPNStatus:
        return reader.vpnStatus(a[2], command.timeout);
    case NetworkManagerQuestion::WifiNetwork:
        return reader.wifiNetwork(a[1], command.timeout);
    case NetworkManagerQuestion::None:
        break;
    }
    return {};
}

std::string LinuxCommandSource::nmcli(const std::vector<std::string> &args, double timeout) {
    if (!haveNmcli())
        return {};
    // nmcli converts names to the locale's character set: a fixed UTF-8 locale keeps them intact.
    std::vector<std::string> line = {"LC_ALL=C.UTF-8", SystemTools::kNmcli};
    // `env` takes assignments up to the first word without "=", which is the program; the caller's
    // arguments must therefore follow `nmcli`.
    line.insert(line.end(), args.begin(), args.end());
    return run(SystemTools::kEnv, line, timeout);
}

CommandSource &systemCommandSource() {
#if defined(__linux__)
    // Built on first use and shared by the whole process, so its process count covers all callers.
    static LinuxCommandSource source;
#else
    static ProcCommandSource source;
#endif
    return source;
}

CommandSource &commandSource() {
    std::lock_guard guard(overrideLock);
    // The lock covers the choice, not the later use of the reference: a test source must stay
    // alive until its last user is done and be taken out before it is destroyed.
    return testSource ? *testSource : systemCommandSource();
}

void setCommandSourceForTesting(CommandSource *source) {
    std::lock_guard guard(overrideLock);
    // Stores the bare pointer; ownership stays with the caller.
    testSource = source;
}

bool isServiceUUID(std::string_view text) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    std::size_t at = 0;
    // Walks 32 hex digits and 4 hyphens, 36 characters in all, with hyphens at offsets 8, 13, 18
    // and 23.
    for (std::size_t g = 0; g < std::size(kGroups); ++g) {
        if (g > 0) {
            if (at >= text.size() || text[at] != '-')
                return false;
            ++at;
        }
        for (std::size_t i = 0; i < kGroups[g]; ++i, ++at)
            if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])))
                return false;
    }
    // Refuses trailing characters after a complete id.
    return at == text.size();
}

} // namespace Networks

// One network reading: interfaces, the base queries together, the per-device queries together, then
// the tunnel owners one command after another.
#include "networks/Snapshot.h"

#include "foundation/IoPool.h"
#include "foundation/Text.h"
#include "networks/AppCatalog.h"
#include "networks/Ipv4.h"
#include "networks/ToolParsers.h"
#include "networks/TunnelNameCache.h"
#include "networks/TunnelOwners.h"
#include "networks/TunnelReaders.h"
#include "platform/SystemTools.h"

#include <QFuture>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Networks {

// The gate receives the reading as a callback and decides when to call it, so code that wants the
// shared behaviour should come through here and not call takeSnapshot itself.
NetworkSnapshot snapshot() {
    return SnapshotGate::shared().run([] { return takeSnapshot(commandSource()); });
}

// ---- One reading ----

namespace {

// What one pool task of collect() hands back. The kind selects where the value is stored, and the
// key is the device or VPN id, left empty for routes. Tasks return this instead of writing to
// members, so the maps are filled on the calling thread alone.
struct Child {
    std::string kind;
    std::string key;
    std::optional<std::string> value;
};

// Results keep the order of the futures, and a failed child leaves an empty slot instead of
// shifting the rest. baseQueries() relies on this, because it reads its answers by index.
template <typename T> std::vector<std::optional<T>> waitAll(std::vector<QFuture<T>> &futures) {
    // Every child ends before any result is looked at, so no child outlives the reading. Waiting
    // rethrows a child's exception, so each wait is guarded on its own.
    for (auto &future : futures) {
        try {
            future.waitForFinished();
        } catch (...) {
        }
    }
    std::vector<std::optional<T>> results;
    for (auto &future : futures) {
        try {
            // A failed future throws again here even though the wait above already caught it,
            // hence the second guard.
            results.emplace_back(future.result());
        } catch (...) {
            results.emplace_back(std::nullopt);
        }
    }
    return results;
}

bool isWifiPort(std::string_view port) {
    return port == "Wi-Fi" || port == "AirPort";
}

// Holds the state of a single reading. Each step fills members that later steps use, so their
// order in take() matters. An object serves one reading: a second take() would append to the lists
// already gathered.
class Reading {
public:
    explicit Reading(CommandSource &source) : source_(source) {}

    NetworkSnapshot take() {
        try {
            readInterfaces();
            baseQueries();
            choosePrimary();
            collect();
            owners();
        } catch (...) {
            // A failed step still ends the reading: what was gathered so far is the snapshot.
        }
        return result();
    }

private:
    // The task captures the source pointer and its own copy of the command. Several such tasks may
    // run at once, so a CommandSource has to accept concurrent calls to output().
    QFuture<std::string> ask(Command command) {
        CommandSource *source = &source_;
        return IoPool::run([source, command] { return source->output(command); });
    }

    void readInterfaces() {
        in_.ifaces = interfaces();
        lans_ = lanSubnets(in_.ifaces);
        for (const std::string &name : interfaceNames())
            if (Text::startsWith(name, "utun"))
                tunnelNames_.push_back(name);
        for (const Iface &entry : in_.ifaces)
            if (entry.up && Text::startsWith(entry.name, "utun") && !Text::startsWith(entry.ip, "169.254."))
                liveTunnelAddresses_.emplace(entry.name, entry.ip);
        // This lookup needs both the tunnel names and the live addresses, so it comes after the
        // two loops. A hit lets owners() skip the socket and process scan.
        remembered_ = TunnelNameCache::cachedProgramsIfComplete(tunnelSet(), liveTunnelAddresses_);
    }

    void baseQueries() {
        std::vector<QFuture<std::string>> base;
        // The order of these four pushes fixes the indexes used with text() below; change both
        // together.
        base.push_back(ask(Commands::routeToInternet()));
        base.push_back(ask(Commands::defaultRoute()));
        base.push_back(ask(Commands::serviceOrder()));
        base.push_back(ask(Commands::vpnList()));
        auto outputs = waitAll(base);
        // A query that failed reads as empty text, so one failure doesn't stop the other three
        // answers from being parsed.
        auto text = [&](std::size_t i) { return outputs[i].value_or(std::string()); };
        in_.thisComputerEgress = parseRouteGet(text(0)).iface;
        defaultIface_ = parseRouteGet(text(1)).iface;
        in_.services = parseServiceOrder(text(2));
        vpnList_ = parseNCList(text(3));
    }

    void choosePrimary() {
        // The LAN of the default route's interface, else the one on en0, else the first.
        auto onDefault = std::find_if(lans_.begin(), lans_.end(), [&](const LANSubnet &lan) {
            // The optional is tested first because dereferencing it while empty is undefined.
            return defaultIface_ && lan.iface == *defaultIface_;
        });
        in_.primary = onDefault != lans_.end() ? std::optional<LANSubnet>(*onDefault) : quickPrimary(lans_);

        // An interface that is up either gets a gateway query or, if it is a tunnel, asks for the
        // routing table. Loopback gets neither.
        for (const Iface &entry : in_.ifaces) {
            if (entry.up && !isTunnel(entry.name) && !isLoopback(entry))
                gatewayDevices_.insert(entry.name);
            if (entry.up && isTunnel(entry.name))
                routeFlag_ = true;
        }
        // Membership in gatewayDevices_ doubles as the test for being up: a Wi-Fi service on en0
        // while en0 is down gets no name query.
        for (const ServiceEntry &service : in_.services)
            if (isWifiPort(service.port) && gatewayDevices_.count(service.device))
                wifiDevices_.insert(service.device);
        // A connected VPN asks for the routing table even when no tunnel interface was seen up.
        for (const VPNService &vpn : vpnList_)
            if (vpn.connected)
                routeFlag_ = true;
    }

    void collect() {
        std::vector<QFuture<Child>> children;
        CommandSource *source = &source_;
        if (routeFlag_)
            children.push_back(IoPool::run([source] {
                return Child{"routes", "", source->output(Commands::routingTable())};
            }));
        for (const std::string &device : gatewayDevices_)
            children.push_back(IoPool::run([source, device] {
                return Child{"gw", device,
                             parseRouteGet(source->output(Commands::deviceDefaultRoute(device))).gateway};
            }));
        for (const std::string &device : wifiDevices_)
            children.push_back(IoPool::run([source, device] {
                // The second command runs inside the same task, and only when the first yields no
                // network name.
                if (auto name = parseAirport(source->output(Commands::wifiNetwork(device))))
                    return Child{"ssid", device, name};
                return Child{"ssid", device,
                             parseIPConfigSummary(source->output(Commands::wifiSummary(device)))};
            }));
        for (const VPNService &vpn : vpnList_) {
            // The id goes onto a command line: only the canonical form, which can never be an option.
            if (!vpn.connected || !isServiceUUID(vpn.uuid))
                continue;
            std::string uuid = vpn.uuid;
            children.push_back(IoPool::run([source, uuid] {
                return Child{"vpn", uuid, parseNCInterface(source->output(Commands::vpnStatus(uuid)))};
            }));
        }
        // Empty answers are skipped so that no blank entry appears in the maps; result() reads a
        // missing key as unknown.
        for (const auto &child : waitAll(children)) {
            if (!child || !child->value)
                continue;
            if (child->kind == "routes")
                in_.routes = parseNetstat(*child->value);
            else if (child->kind == "gw")
                in_.gateways[child->key] = *child->value;
            else if (child->kind == "ssid")
                in_.ssids[child->key] = *child->value;
            else
                vpnInterfaces_[child->key] = *child->value;
        }
    }

    std::vector<std::string> providerIds() const {
        std::vector<std::string> ids;
        for (const VPNService &vpn : vpnList_)
            if (vpn.provider)
                ids.push_back(*vpn.provider);
        return ids;
    }

    // A provider id the catalog can't resolve adds no entry for that VPN.
    void nameVPNPrograms(const AppCatalog &catalog) {
        for (const VPNService &vpn : vpnList_)
            if (vpn.provider)
                if (auto app = resolveFromBundleId(*vpn.provider, catalog))
                    in_.vpnPrograms[vpn.uuid] = app->displayName;
    }

    void owners() {
        // The remembered table covers tunnels only, so VPN program names are still resolved here,
        // with a catalog loaded from the provider ids alone.
        if (remembered_) {
            in_.tunnelPrograms = *remembered_;
            std::vector<std::string> ids = providerIds();
            if (!ids.empty())
                nameVPNPrograms(loadCatalog({}, ids, {}));
            return;
        }
        ownerScan();
    }

    // Sources are tried from narrow to broad: kernel control sockets, all sockets if the utun
    // control name is absent, then open files if nothing parsed.
    void ownerScan() {
        std::string kernel = source_.output(Commands::kernelControlSockets());
        if (!Text::contains(kernel, "com.apple.net.utun_control"))
            kernel = source_.output(Commands::allSockets());
        sockets_ = parseUtunControl(kernel);
        if (sockets_.empty())
            sockets_ = parseLsof(source_.output(Commands::openFiles()));

        // Pids read from tool text are only trusted inside the range a live process can have.
        std::set<int64_t> held = socketPids(sockets_);
        std::vector<int64_t> pids = plausiblePids({held.begin(), held.end()});

        fillProcesses(source_.output(Commands::processes()));
        // Asking for particular pids is the fallback for an empty process list, and is pointless
        // without a plausible pid.
        if (processes_.empty() && !pids.empty())
            fillProcesses(source_.output(Commands::processesOf(pids)));

        CatalogInputs inputs = catalogInputs(sockets_, processes_);
        AppCatalog catalog = loadCatalog(inputs.helpers, providerIds(), inputs.knownPaths);
        nameVPNPrograms(catalog);
        in_.tunnelPrograms = resolveTunnels(sockets_, processes_, tunnelNames_, catalog);
        // Leftovers are filled in after the direct matches, since they concern tunnels still
        // lacking an owner, and before the cache call, which receives the completed table.
        applyLeftovers(catalog);
        TunnelNameCache::apply(tunnelSet(), processes_, sockets_, liveTunnelAddresses_, in_.tunnelPrograms);
    }

    void fillProcesses(const std::string &text) {
        // The subscript reads row.pid before the assignment moves the row's contents. A repeated
        // pid keeps the last row.
        for (ProcessRef &row : parsePS(text))
            processes_[row.pid] = std::move(row);
    }

    void applyLeftovers(const AppCatalog &catalog) {
        std::vector<std::string> leftover;
        for (const std::string &name : tunnelNames_)
            if (liveTunnelAddresses_.count(name) && lacksOwner(in_.tunnelPrograms, name))
                leftover.push_back(name);
        if (leftover.empty())
            return;
        std::vector<ProcessRef> rows;
        for (const auto &[pid, row] : processes_)
            rows.push_back(row);
        auto app = uniqueLeftoverHelper(rows, socketPids(sockets_), assignedSet(in_.tunnelPrograms), catalog);
        applyLeftoverProgram(in_.tunnelPrograms, leftover, app);
    }

    std::set<std::string> tunnelSet() const { return {tunnelNames_.begin(), tunnelNames_.end()}; }

    // Runs even after a failed step, so it has to cope with members that are still empty.
    NetworkSnapshot result() {
        for (const VPNService &vpn : vpnList_) {
            std::optional<std::string> iface;
            if (auto it = vpnInterfaces_.find(vpn.uuid); it != vpnInterfaces_.end())
                iface = it->second;
            in_.vpns.push_back(VPNInput{vpn, iface});
        }
        NetworkSnapshot snapshot;
        try {
            snapshot.networks = build(in_);
        } catch (...) {
            // If build() throws, the networks are emptied but the LANs, primary and router below
            // are still reported.
            snapshot.networks.clear();
        }
        snapshot.lans = lans_;
        snapshot.primary = in_.primary;
        if (in_.primary)
            if (auto it = in_.gateways.find(in_.primary->iface); it != in_.gateways.end())
                snapshot.router = it->second;
        snapshot.thisComputerEgressIface = in_.thisComputerEgress;
        // Set even when steps failed: it means a reading was made, not that it is complete.
        snapshot.loaded = true;
        return snapshot;
    }

    CommandSource &source_;
    Inputs in_;
    std::vector<LANSubnet> lans_;
    std::vector<std::string> tunnelNames_;
    std::map<std::string, std::string> liveTunnelAddresses_;
    std::optional<OwnerTable> remembered_;
    std::optional<std::string> defaultIface_;
    std::vector<VPNService> vpnList_;
    std::set<std::string> gatewayDevices_;
    std::set<std::string> wifiDevices_;
    // Set by a tunnel that is up or a connected VPN; otherwise collect() doesn't fetch the routing
    // table.
    bool routeFlag_ = false;
    std::map<std::string, std::string> vpnInterfaces_;
    std::vector<UtunSocket> sockets_;
    ProcessTable processes_;
};

} // namespace

// A fresh Reading per call means nothing carries over between readings here. The source is held by
// reference and must last until the call returns.
NetworkSnapshot takeSnapshot(CommandSource &source) {
    return Reading(source).take();
}

} // namespace Networks

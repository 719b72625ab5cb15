// The network diagnostics report. It changes nothing and has no failure path: every step prints what
// it found, empty or not.
#include "networks/NetworkReport.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "networks/AppCatalog.h"
#include "networks/Ipv4.h"
#include "networks/Snapshot.h"
#include "networks/ToolParsers.h"
#include "networks/TunnelOwners.h"
#include "networks/TunnelReaders.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace Networks {

namespace {

const std::string kDash = "\u2014";
const std::string kArrow = "\u2192";

// Runs one report from top to bottom. The steps share the members below: interface names are read
// first, then sockets and processes, and only then the catalog and the owners, which take their
// input from all of these. Each step prints its own result, so a later step never reprints an
// earlier one. One object serves one run, because the interface lists are appended to and never
// cleared.
class Report {
public:
    // The command source itself tells the platform: a source that does not provide the
    // kernel-control listing selects the Linux branch. Whoever passes the source therefore also
    // picks the steps that run.
    Report(std::ostream &out, CommandSource &source)
        : out_(out), source_(source), linux_(!source.provides(Commands::kernelControlSockets())) {}

    void run() {
        interfacesStep();
        if (linux_) {
            // No kernel-control sockets or utun units exist here: one note replaces those steps.
            line(loc("network.report.noKernelControl",
                     "tunnel owners: not available on Linux (no kernel-control socket listing), so tunnels "
                     "are listed without their programs"));
            // Processes are read on Linux too. sockets_ stays empty there, but the catalog inputs
            // and the helper list in ownersStep still come from the process table.
            processStep();
        } else {
            // lsof is only the fallback: openFilesStep replaces sockets_ and the source word, so
            // it must not run once netstat has given sockets.
            kernelControlStep();
            if (sockets_.empty())
                openFilesStep();
            processStep();
            unitStep();
            line("socket source: " + sourceWord_);
        }
        // The argument is evaluated before ownersStep starts, so the catalog is loaded from the
        // finished socket and process tables.
        ownersStep(catalogStep());
        networkListStep();
    }

private:
    // Tool output and interface names are outside text: nothing of it may steer the terminal.
    void line(const std::string &text) {
        // The newline is added after the stripping, so the only line break written is this one.
        out_ << Text::stripControls(text) << '\n';
        // Flushed line by line, so finished steps are visible while a later one still waits for a
        // tool.
        out_.flush();
    }

    void interfacesStep() {
        // Two lists are kept: the unit mapping needs every utun name, with or without an address,
        // while ownersStep asks only the tunnels with IPv4 for a missing owner.
        std::vector<std::string> names = interfaceNames();
        for (const std::string &name : names)
            if (Text::startsWith(name, "utun"))
                allUtun_.push_back(name);
        for (const Iface &entry : interfaces())
            if (Text::startsWith(entry.name, "utun"))
                ipv4Utun_.push_back(entry.name);
        line("interfaces: total " + std::to_string(names.size()) + ", utun all: " +
             Text::join(allUtun_, ", ") + ", utun with IPv4: " + Text::join(ipv4Utun_, ", "));
    }

    void kernelControlStep() {
        Command first = Commands::kernelControlSockets();
        std::string output = source_.output(first);
        // When the narrow listing does not mention the utun control, the full listing takes its
        // place, for the parse as well as for the section check below.
        if (!Text::contains(output, "com.apple.net.utun_control"))
            output = source_.output(Commands::allSockets());
        sockets_ = parseUtunControl(output);
        std::string text = "netstat -anv: utun_control sockets: " + std::to_string(sockets_.size());
        // Tells two zero counts apart: a listing without the kernel-control section, and a section
        // that is there but holds no utun socket.
        if (!Text::contains(output, "Active kernel control sockets"))
            text += " (no kctl section \u2014 expected for ad-hoc signed builds)";
        line(text);
        sourceWord_ = "netstat";
    }

    void openFilesStep() {
        Command command = Commands::openFiles();
        sockets_ = parseLsof(source_.output(command));
        line("lsof: utun_control sockets: " + std::to_string(sockets_.size()));
        sourceWord_ = "lsof";
    }

    void processStep() {
        // The rows are moved out of a parsed list that lives only for this loop. A pid listed
        // twice keeps its last row.
        for (ProcessRef &row : parsePS(source_.output(Commands::processes())))
            processes_[row.pid] = std::move(row);
    }

    void unitStep() {
        std::vector<int64_t> units;
        for (const UtunSocket &socket : sockets_)
            units.push_back(socket.unit);
        // The offset is worked out from both whole lists: units 1 to 8 against utun0 to utun7 give
        // offset 1, so unit 5 is utun4. An incomplete name list can leave several offsets possible
        // and the mapping empty.
        UnitMap mapping = mapUtunUnits(units, allUtun_);
        // A copy is sorted, so sockets_ keeps its parsed order for the catalog and owner steps.
        // The stable sort keeps sockets of one unit in listing order.
        std::vector<UtunSocket> sorted = sockets_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const UtunSocket &a, const UtunSocket &b) { return a.unit < b.unit; });
        auto mapped = [&](int64_t unit) -> std::optional<std::string> {
            auto it = mapping.find(unit);
            return it == mapping.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        if (mapping.empty()) {
            line("unit->utun mapping: empty (ambiguous offset or no data; expected when filtering by IPv4 "
                 "only).");
        } else {
            std::vector<std::string> parts;
            for (const UtunSocket &socket : sorted)
                parts.push_back("unit " + std::to_string(socket.unit) + kArrow +
                                mapped(socket.unit).value_or("?"));
            line("unit->utun mapping: " + Text::join(parts, ", "));
        }
        for (const UtunSocket &socket : sorted) {
            // These defaults stand for a socket without a pid. A pid that ps does not list gets
            // its own wording, and only a row that was found fills in user and command.
            std::string user = "-", comm = "no pid", pid = kDash;
            bool apple = false;
            if (socket.pid) {
                pid = std::to_string(*socket.pid);
                if (auto row = processes_.find(*socket.pid); row != processes_.end()) {
                    user = row->second.user;
                    comm = lastPathComponent(row->second.comm);
                    // The test gets the whole command, since a path can decide it; only the
                    // printed name is shortened.
                    apple = isAppleSystem(row->second.comm);
                } else {
                    comm = "pid " + pid + " not in ps";
                }
            }
            line("  " + mapped(socket.unit).value_or("?") + "  unit " + std::to_string(socket.unit) +
                 "  pid " + pid + "  user " + user + "  comm " + comm + (apple ? "  [Apple, hide]" : ""));
        }
    }

    AppCatalog catalogStep() {
        // The empty list in the next call means that no bundle ids are looked up here.
        CatalogInputs inputs = catalogInputs(sockets_, processes_);
        return loadCatalog(inputs.helpers, {}, inputs.knownPaths);
    }

    void ownersStep(const AppCatalog &catalog) {
        OwnerTable owners = resolveTunnels(sockets_, processes_, allUtun_, catalog);
        std::vector<std::string> unowned;
        for (const std::string &name : ipv4Utun_)
            if (lacksOwner(owners, name))
                unowned.push_back(name);
        AssignedSet assigned = assignedSet(owners);
        std::set<int64_t> held = socketPids(sockets_);
        std::vector<std::string> leftovers;
        // Candidates are processes that hold no utun socket, are not Apple's and resolve to a
        // helper's app. They are only listed: nothing is written back to the owner table.
        for (const auto &[pid, row] : processes_) {
            if (held.count(pid) || isAppleSystem(row.comm))
                continue;
            auto app = resolveHelper(row.comm, catalog);
            if (!app)
                continue;
            std::string text = lastPathComponent(row.comm) + " " + kArrow + " " + app->displayName;
            if (helperAlreadyAssigned(*app, assigned, catalog))
                text += " (already assigned)";
            leftovers.push_back(text);
        }
        line("unowned leftovers: " + (unowned.empty() ? std::string("none") : Text::join(unowned, ", ")) +
             "; already assigned: " + Text::join({assigned.begin(), assigned.end()}, ", ") +
             "; helpers: " + (leftovers.empty() ? std::string("none") : Text::join(leftovers, "; ")));
    }

    void networkListStep() {
        // Must come before the rows: it sets haveServices_, which rowSource reads for physical
        // networks.
        if (linux_)
            networkManagerNote();
        NetworkSnapshot snap = snapshot();
        line("network list (" + std::to_string(snap.networks.size()) + "):");
        for (const ThisComputerNetwork &row : snap.networks) {
            std::string program = row.program.value_or(kDash);
            line("  " + (row.iface.empty() ? kDash : row.iface) + "  " + std::string(rawValue(row.kind)) +
                 "  " + row.id + "  '" + row.title() + "'  program: " + program +
                 "  source: " + rowSource(row) + (row.up ? "  connected" : "  disconnected") +
                 (row.gateway ? "  gateway: " + *row.gateway : ""));
        }
    }

    // Whether NetworkManager named the services and VPNs the snapshot is about to list.
    void networkManagerNote() {
        // The parsed entries are counted, not the raw text, so a listing with nothing but a header
        // counts as no services.
        haveServices_ = !parseServiceOrder(source_.output(Commands::serviceOrder())).empty();
        bool haveVPNs = !parseNCList(source_.output(Commands::vpnList())).empty();
        if (haveServices_ || haveVPNs) {
            line(loc("network.report.networkManager",
                     "Linux: network services, VPN connections and Wi-Fi names come from NetworkManager."));
            return;
        }
        line(loc("network.report.linuxList",
                 "Linux: NetworkManager gave no connections (not running, nmcli missing, or no profiles): "
                 "every live interface is listed under its own name, with the gateway of its default "
                 "route; no VPN connections or Wi-Fi names."));
    }

    std::string rowSource(const ThisComputerNetwork &row) const {
        std::string app = row.program ? " + app '" + *row.program + "'" : std::string();
        switch (row.kind) {
        case NetKind::physical:
            if (!linux_)
                return "macOS service";
            return haveServices_ ? "NetworkManager" : "interface";
        case NetKind::vpn:
            return (linux_ ? "NetworkManager" : "scutil --nc") + app;
        case NetKind::tunnel:
            return row.program ? "process -> app '" + *row.program + "'"
                               : std::string("unresolved, labeled 'Unknown tunnel'");
        }
        // Reached only by a kind outside the three cases, which then prints an empty source.
        return {};
    }

    std::ostream &out_;
    CommandSource &source_;
    std::vector<std::string> allUtun_;
    std::vector<std::string> ipv4Utun_;
    std::vector<UtunSocket> sockets_;
    const bool linux_; // the source answers no kernel-control listing: this is Linux
    bool haveServices_ = false;
    std::string sourceWord_;
    ProcessTable processes_;
};

} // namespace

void writeNetworkDiagnostics(std::ostream &out, CommandSource &source) {
    Report(out, source).run();
}

void printNetworkDiagnostics() {
    writeNetworkDiagnostics(std::cout, commandSource());
}

} // namespace Networks

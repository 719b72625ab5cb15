// Tunnel owner resolution: sockets and process rows matched against the application catalog.
#include "networks/TunnelOwners.h"

#include "foundation/Text.h"
#include "networks/AppCatalog.h"
#include "networks/TunnelReaders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include <unistd.h>

namespace Networks {
namespace {

constexpr std::array<std::string_view, 4> kLaunchSuffixes = {".daemon", ".helper", ".agent", ".service"};

// Folder extensions that macOS shows as single files; a walk does not enter them.
constexpr std::array<std::string_view, 12> kPackageExtensions = {
    "app", "bundle", "framework", "plugin",          "kext",       "appex", "xpc",
    "pkg", "mpkg",   "prefPane",  "systemextension", "qlgenerator"};

// One id is the other or a dotted extension of it ("org.example.open.helper" and "org.example.open").
bool relatedIds(std::string_view key, std::string_view id) {
    // The added dot keeps "org.example.opener" from counting as an extension of
    // "org.example.open".
    return key == id || Text::startsWith(key, std::string(id) + ".") ||
           Text::startsWith(id, std::string(key) + ".");
}

// True when `inner` is `outer` or lies inside it.
bool within(std::string_view inner, std::string_view outer) {
    // The added slash stops a sibling whose name merely begins the same, such as "/Apps/A.app2"
    // beside "/Apps/A.app", from counting as inside.
    return inner == outer || Text::startsWith(inner, std::string(outer) + "/");
}

// The related entry with the outermost path.
std::optional<AppRef> outermostRelated(std::string_view id, const AppCatalog &catalog) {
    // The pointers refer to entries of the catalog's own map, which stays unchanged for the whole
    // call.
    std::vector<const std::pair<const std::string, AppCatalog::BundleEntry> *> related;
    std::vector<std::string> paths;
    for (const auto &entry : catalog.byBundleId) {
        if (relatedIds(entry.first, id)) {
            related.push_back(&entry);
            paths.push_back(entry.second.path);
        }
    }
    auto chosen = outerAppPath(paths);
    if (!chosen)
        return std::nullopt;
    for (const auto *entry : related) {
        // outerAppPath returns a standardized path, so each entry is standardized before
        // comparing; the result keeps the path as the catalog has it.
        if (standardizePath(entry->second.path) == *chosen)
            return AppRef{entry->second.name, entry->first, entry->second.path};
    }
    return std::nullopt;
}

// The entry for `id`, else the first dotted relative (an exact id wins).
std::optional<AppRef> relatedEntry(std::string_view id, const AppCatalog &catalog) {
    if (auto it = catalog.byBundleId.find(std::string(id)); it != catalog.byBundleId.end())
        return AppRef{it->second.name, it->first, it->second.path};
    // Takes the first relative in the catalog's order, without weighing paths as outermostRelated
    // does.
    for (const auto &[key, entry] : catalog.byBundleId) {
        if (relatedIds(key, id))
            return AppRef{entry.name, key, entry.path};
    }
    return std::nullopt;
}

// The owner named by the enclosing bundle of a command.
AppRef bundleOwner(const std::string &bundle, const AppCatalog &catalog) {
    // The bundle's property list gives the best answer. Without one, the id comes from a catalog
    // entry with exactly this path, and the name from the bundle's file name. An owner is returned
    // in either case, possibly without an id.
    if (auto it = catalog.plists.find(bundle); it != catalog.plists.end()) {
        std::optional<std::string> id;
        if (!it->second.id.empty())
            id = it->second.id;
        return AppRef{it->second.name, id, bundle};
    }
    std::optional<std::string> id;
    for (const auto &[key, entry] : catalog.byBundleId) {
        if (entry.path == bundle) {
            id = key;
            break;
        }
    }
    return AppRef{Text::stripControls(fileStem(bundle)), id, bundle};
}

// Matches by full path or by file name alone, because a process row may hold just "vpnhelper"
// while the job holds the whole path.
bool jobRuns(const AppCatalog::LaunchJob &job, std::string_view command, const std::string &fileName) {
    return job.program == command || lastPathComponent(job.program) == fileName ||
           Text::endsWith(job.program, "/" + fileName);
}

bool isPackage(const std::filesystem::path &path) {
    std::string extension = pathExtension(path.string());
    return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), extension) !=
           kPackageExtensions.end();
}

// Paths of the assigned applications, by bundle id or by display name.
std::vector<std::string> assignedPaths(const AssignedSet &assigned, const AppCatalog &catalog) {
    // Members mix bundle ids and display names, so each is tried as an id first and then as a
    // name. For a name the first match is taken, and a member the catalog does not know adds no
    // path.
    std::vector<std::string> paths;
    for (const auto &member : assigned) {
        if (auto it = catalog.byBundleId.find(member); it != catalog.byBundleId.end()) {
            paths.push_back(it->second.path);
            continue;
        }
        for (const auto &[key, entry] : catalog.byBundleId) {
            if (entry.name == member) {
                paths.push_back(entry.path);
                break;
            }
        }
    }
    return paths;
}

// Equal ids settle the question; otherwise equal names are enough, even when one side has no id or
// the ids differ.
bool sameApp(const AppRef &a, const AppRef &b) {
    if (a.bundleId && b.bundleId && *a.bundleId == *b.bundleId)
        return true;
    return a.displayName == b.displayName;
}

} // namespace

// Removes at most one suffix: "org.example.vpn.daemon" becomes "org.example.vpn". Letter case is
// ignored in the comparison but kept in the result.
std::string stripLaunchSuffix(std::string_view label) {
    std::string lowered = Text::asciiLower(label);
    for (auto suffix : kLaunchSuffixes) {
        if (Text::endsWith(lowered, suffix))
            return std::string(label.substr(0, label.size() - suffix.size()));
    }
    return std::string(label);
}

// Prefers a path that encloses the current choice, else the shorter of two unrelated paths; on
// equal length the earlier one stays. Blank results of standardizing are skipped, and with no
// usable path there is no choice.
std::optional<std::string> outerAppPath(const std::vector<std::string> &paths) {
    std::optional<std::string> choice;
    for (const auto &raw : paths) {
        std::string path = standardizePath(raw);
        if (path.empty())
            continue;
        if (!choice) {
            choice = path;
            continue;
        }
        bool choiceInside = Text::startsWith(*choice, path + "/");
        bool pathInside = Text::startsWith(path, *choice + "/");
        // "/Applications/Studio VPN.app" (28 characters) replaces the unrelated
        // "/Applications/Open Example/Open Example.app" (43). A path inside the current choice is
        // longer and cannot replace it.
        if (choiceInside || (!pathInside && path != *choice && path.size() < choice->size()))
            choice = path;
    }
    return choice;
}

// Tries the enclosing bundle, then bundles among the catalog's hits for the file name, then
// launchd jobs. The order runs from direct evidence to inference, and the first answer wins.
std::optional<AppRef> resolveFromComm(std::string_view comm, const AppCatalog &catalog) {
    std::string_view command = Text::trimBlanks(comm);
    if (command.empty())
        return std::nullopt;

    // A command inside a bundle belongs to that bundle, whatever else the catalog says.
    if (auto bundle = appBundle(command))
        return bundleOwner(*bundle, catalog);

    std::string fileName = lastPathComponent(command);
    if (auto hits = catalog.fileNameHits.find(fileName); hits != catalog.fileNameHits.end()) {
        // Hits outside a bundle are passed over; the first one inside a bundle decides, with or
        // without a property list.
        for (const auto &hit : hits->second) {
            auto bundle = appBundle(hit);
            if (!bundle)
                continue;
            if (auto it = catalog.plists.find(*bundle); it != catalog.plists.end())
                return AppRef{it->second.name, it->second.id, *bundle};
            return AppRef{Text::stripControls(fileStem(*bundle)), std::nullopt, *bundle};
        }
    }

    // For "vpnhelper" run by the job "org.example.vpn.daemon", the shortened label
    // "org.example.vpn" leads to Studio VPN. A matching job whose label leads to no application
    // does not end the search.
    for (const auto &job : catalog.launchd) {
        if (!jobRuns(job, command, fileName))
            continue;
        std::string id = stripLaunchSuffix(job.label);
        if (auto it = catalog.byBundleId.find(id); it != catalog.byBundleId.end())
            return AppRef{it->second.name, id, it->second.path};
        if (auto related = outermostRelated(id, catalog))
            return related;
    }
    return std::nullopt;
}

std::optional<AppRef> resolveFromBundleId(std::string_view bundleId, const AppCatalog &catalog) {
    // An exact id wins over any relative, even one with an outer path.
    if (auto it = catalog.byBundleId.find(std::string(bundleId)); it != catalog.byBundleId.end())
        return AppRef{it->second.name, it->first, it->second.path};
    return outermostRelated(bundleId, catalog);
}

// Maps sockets to interfaces by unit, then pids to commands and commands to applications. A socket
// whose unit maps to no tunnel is skipped, and a tunnel without a socket gets no entry, which
// lacksOwner also treats as unowned.
OwnerTable resolveTunnels(const std::vector<UtunSocket> &sockets, const ProcessTable &processes,
                          const std::vector<std::string> &tunnels, const AppCatalog &catalog) {
    std::vector<int64_t> units;
    units.reserve(sockets.size());
    for (const auto &socket : sockets)
        units.push_back(socket.unit);
    UnitMap ifaceOfUnit = mapUtunUnits(units, tunnels);

    OwnerTable owners;
    for (const auto &socket : sockets) {
        auto mapped = ifaceOfUnit.find(socket.unit);
        if (mapped == ifaceOfUnit.end())
            continue;
        const std::string &iface = mapped->second;
        std::string comm;
        if (socket.pid) {
            if (auto row = processes.find(*socket.pid); row != processes.end())
                comm = row->second.comm;
        }
        // System processes are marked hidden before the catalog is asked, so a catalog match
        // cannot give them an application's name.
        if (!comm.empty() && isAppleSystem(Text::trimBlanks(comm))) {
            owners[iface] = TunnelProgram{iface, std::nullopt, std::nullopt, true};
            continue;
        }
        if (!comm.empty()) {
            if (auto app = resolveFromComm(comm, catalog)) {
                owners[iface] = TunnelProgram{iface, app->displayName, app->bundleId, false};
                continue;
            }
        }
        // Records that the tunnel was seen without an owner, but leaves in place an owner found
        // through an earlier socket of the same interface. The hidden and named results above do
        // overwrite.
        owners.try_emplace(iface, TunnelProgram{iface, std::nullopt, std::nullopt, false});
    }
    return owners;
}

// Looks for an entry with exactly this name at any depth, within a limit on the entries visited. A
// name with a slash is refused because it is compared with single path components. An unreadable
// start folder counts as not found.
bool helperExists(std::string_view name, const std::string &folder, std::size_t maxFiles) {
    if (name.empty() || Text::contains(name, "/"))
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;
    std::size_t count = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::string entryName = it->path().filename().string();
        if (Text::startsWith(entryName, ".")) {
            it.disable_recursion_pending();
            continue; // hidden entries are neither counted nor entered
        }
        // Checked before the name, so with a limit of 100 the 101st visible entry ends the search
        // even if it matches. Folders count as well as files.
        if (++count > maxFiles)
            return false;
        if (entryName == name)
            return true;
        std::error_code dirError;
        // The package's own name has been compared by now; only its contents are skipped.
        if (it->is_directory(dirError) && isPackage(it->path()))
            it.disable_recursion_pending();
    }
    return false;
}

// First asks for a job that runs the program itself. Failing that, it looks for a job from the
// same product folder and takes the application its label points to, which covers helpers started
// by a sibling program.
std::optional<AppRef> resolveHelper(std::string_view comm, const AppCatalog &catalog) {
    std::string_view command = Text::trimBlanks(comm);
    if (appBundle(command))
        return std::nullopt; // running applications are not helpers
    std::string fileName = lastPathComponent(command);

    bool jobRunsIt = std::any_of(catalog.launchd.begin(), catalog.launchd.end(), [&](const auto &job) {
        return lastPathComponent(job.program) == fileName || job.program == command;
    });
    // A job that runs the program but leads to no application is not final; the folder route below
    // is still tried.
    if (jobRunsIt) {
        if (auto app = resolveFromComm(command, catalog))
            return app;
    }

    std::vector<std::string> candidates;
    if (auto hits = catalog.fileNameHits.find(fileName); hits != catalog.fileNameHits.end())
        candidates = hits->second;
    else if (Text::startsWith(command, "/"))
        candidates.emplace_back(command);
    // Reached when the catalog has no hit and the command is a bare name, or when the hit list is
    // empty. The search walks folders on disk, so it comes last and stops at the first one holding
    // the file.
    if (candidates.empty()) {
        for (const auto &job : catalog.launchd) {
            auto root = appSupportRoot(job.program);
            if (root && helperExists(fileName, *root, kHelperSearchLimit)) {
                // The file may lie deeper than this path says; the path serves below just to lead
                // back to the same root.
                candidates.push_back(*root + "/" + fileName);
                break;
            }
        }
    }

    for (const auto &candidate : candidates) {
        auto root = appSupportRoot(candidate);
        if (!root)
            continue;
        // With "vpnhelper" in ExampleVPN/bin and a job running "vpnagent" in ExampleVPN/sbin, the
        // shared root links the two, and the label "org.example.vpn.daemon" then gives Studio VPN.
        // Each candidate uses the first job with its root.
        auto job = std::find_if(catalog.launchd.begin(), catalog.launchd.end(),
                                [&](const auto &j) { return appSupportRoot(j.program) == root; });
        if (job == catalog.launchd.end())
            continue;
        if (auto app = relatedEntry(stripLaunchSuffix(job->label), catalog))
            return app;
    }
    return std::nullopt;
}

// Compares id and display name first, then paths, so a helper application nested in an assigned
// one is recognised under a different id and name.
bool helperAlreadyAssigned(const AppRef &helper, const AssignedSet &assigned, const AppCatalog &catalog) {
    if ((helper.bundleId && assigned.count(*helper.bundleId)) || assigned.count(helper.displayName))
        return true;
    if (!helper.path || helper.path->empty())
        return false;
    const std::string &path = *helper.path;
    auto paths = assignedPaths(assigned, catalog);
    return std::any_of(paths.begin(), paths.end(), [&](const std::string &p) {
        // Both directions count, since either the helper or the assigned application may be the
        // outer one. Empty paths are left out because they identify nothing.
        return !p.empty() && (within(p, path) || within(path, p));
    });
}

// Finds the one application whose helper runs but has no tunnel yet. Several processes of one
// application count once, while two different applications, or none, give no result.
std::optional<AppRef> uniqueLeftoverHelper(const std::vector<ProcessRef> &processes,
                                           const std::set<int64_t> &usedPids, const AssignedSet &assigned,
                                           const AppCatalog &catalog) {
    const int64_t ownPid = ::getpid();
    std::vector<AppRef> collected;
    for (const auto &process : processes) {
        // Skips this program itself, processes that already hold a tunnel socket and system
        // processes, as none of them can be a leftover.
        if (process.pid == ownPid || usedPids.count(process.pid) ||
            isAppleSystem(Text::trimBlanks(process.comm)))
            continue;
        auto app = resolveHelper(process.comm, catalog);
        if (!app || helperAlreadyAssigned(*app, assigned, catalog))
            continue;
        auto same = std::find_if(collected.begin(), collected.end(),
                                 [&](const AppRef &c) { return sameApp(c, *app); });
        if (same == collected.end()) {
            collected.push_back(*app);
            continue;
        }
        // Having the id lets later processes match by id even if their display name differs.
        if (!same->bundleId && app->bundleId)
            *same = *app; // the same application by name, now known with its bundle id
    }
    if (collected.size() != 1)
        return std::nullopt; // never guess between two helpers
    return collected.front();
}

// Gives the same helper to each listed interface that still lacks an owner. Named and hidden
// entries stay untouched, and interfaces without an entry get one.
void applyLeftoverProgram(OwnerTable &owners, const std::vector<std::string> &ifaces,
                          const std::optional<AppRef> &helper) {
    if (!helper)
        return;
    for (const auto &iface : ifaces) {
        auto it = owners.find(iface);
        if (it != owners.end() && (it->second.name || it->second.hide))
            continue;
        owners[iface] = TunnelProgram{iface, helper->displayName, helper->bundleId, false};
    }
}

// Collects what the catalog should look up: file names of socket holders and root processes, and
// the absolute paths of running programs. Duplicates are kept, so a root process that also holds a
// socket is listed twice among the helpers.
CatalogInputs catalogInputs(const std::vector<UtunSocket> &sockets, const ProcessTable &processes) {
    CatalogInputs inputs;
    auto addHelper = [&](const std::string &comm) {
        std::string name = lastPathComponent(comm);
        if (!name.empty() && name.find('/') == std::string::npos && !isAppleSystem(name))
            inputs.helpers.push_back(name);
    };
    for (const auto &socket : sockets)
        if (socket.pid)
            if (auto row = processes.find(*socket.pid); row != processes.end())
                addHelper(row->second.comm);
    // The full command is tested here and the bare name again in addHelper, so either form can
    // exclude a system process.
    for (const auto &[pid, row] : processes)
        if (row.user == "root" && !isAppleSystem(row.comm))
            addHelper(row.comm);
    // Bare names such as "vpnhelper" are left out because they give no location.
    for (const auto &[pid, row] : processes)
        if (Text::startsWith(row.comm, "/"))
            inputs.knownPaths.push_back(row.comm);
    return inputs;
}

std::set<int64_t> socketPids(const std::vector<UtunSocket> &sockets) {
    std::set<int64_t> pids;
    for (const auto &socket : sockets)
        if (socket.pid)
            pids.insert(*socket.pid);
    return pids;
}

// Ids and names share one set, which is why helperAlreadyAssigned and assignedPaths look members
// up both ways. An owner with neither, such as a hidden one from resolveTunnels, adds nothing.
AssignedSet assignedSet(const OwnerTable &owners) {
    AssignedSet assigned;
    for (const auto &[iface, program] : owners) {
        if (program.bundleId)
            assigned.insert(*program.bundleId);
        if (program.name)
            assigned.insert(*program.name);
    }
    return assigned;
}

// Hidden tunnels count as owned. The condition mirrors the one in applyLeftoverProgram; the two
// must agree, or a tunnel reported as lacking an owner would not be filled.
bool lacksOwner(const OwnerTable &owners, const std::string &iface) {
    auto it = owners.find(iface);
    return it == owners.end() || (!it->second.name && !it->second.hide);
}

} // namespace Networks

// The devices model's life: creation and start-up work, the gateway's callbacks, network refreshes,
// persistence and the edits of the device list.
#include "models/DevicesModel.h"

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "models/SetupSession.h"
#include "networks/ManualGatewayConfig.h"
#include "platform/Files.h"
#include "platform/NetworkMonitor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace {

constexpr unsigned kPrivateFileMode = 0600;

// How a notice names a device: its name, and its address when the name is another.
std::string shownName(const Device &device) {
    if (device.name.empty() || device.name == device.ip)
        return device.ip;
    return device.name + " (" + device.ip + ")";
}

// The devices of a list by address, so that a loop over a long list looks each one up at once.
template <typename List> auto byAddress(List &devices) {
    using D = std::remove_reference_t<decltype(*devices.begin())>;
    std::unordered_map<std::string_view, D *> index;
    for (D &d : devices)
        index.emplace(d.ip, &d);
    return index;
}

// The device of `index` at `ip`, or none.
template <typename D> D *lookUp(const std::unordered_map<std::string_view, D *> &index, std::string_view ip) {
    auto found = index.find(ip);
    return found == index.end() ? nullptr : found->second;
}

// The addresses whose device was added, removed or changed from `before` to `after`.
std::vector<std::string> changedAddresses(const std::vector<Device> &before,
                                          const std::vector<Device> &after) {
    std::map<std::string, const Device *> was;
    for (const Device &d : before)
        was.emplace(d.ip, &d);
    std::vector<std::string> changed;
    for (const Device &d : after) {
        auto found = was.find(d.ip);
        if (found == was.end() || !(*found->second == d))
            changed.push_back(d.ip);
        if (found != was.end())
            was.erase(found);
    }
    for (const auto &[ip, device] : was)
        changed.push_back(ip);
    return changed;
}

// Two messages as one (either may be missing): the first, then the second.
std::optional<Phrase> joined(std::optional<Phrase> first, std::optional<Phrase> second) {
    if (!first || !second)
        return first ? first : second;
    return Phrase::said([&] { return first->text() + " " + second->text(); });
}

// The names of a notice about several devices: the first few, then an ellipsis for the rest.
std::string namesList(const std::vector<std::string> &names) {
    constexpr std::size_t kNamed = 5;
    std::vector<std::string> shown(names.begin(), names.begin() + std::min(names.size(), kNamed));
    if (names.size() > kNamed)
        shown.emplace_back("…");
    return Text::join(shown, loc("devices.nameSeparator", ", "));
}

} // namespace

DevicesModel::DevicesModel(GatewayModel *gateway, bool passive, DevicesServices services,
                           DevicesTiming timing, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), services_(std::move(services)), timing_(timing), clock_(std::move(clock)),
      store_(gateway->baseDir(), gateway->ctlDir()), gateway_(gateway),
      statusPath_(gateway->settings().statusPath), passive_(passive) {
    // A file it cannot read whole is kept in a copy by the first save, never written over.
    knownUsers_ =
        KnownUsers::open((std::filesystem::path(gateway->baseDir()) / KnownUsers::kFileName).string());
    managed_ = store_.devices;
    lastAsked_ = store_.devices;
    // Every managed device is mirrored into the remembered logins, and the file is written once.
    const std::vector<KnownUser> loaded = knownUsers_.entries();
    for (const Device &d : managed_)
        knownUsers_.remember(d.ip, d.user, d.mac, d.name, KnownUsers::Write::Later);
    if (knownUsers_.entries() != loaded)
        knownUsers_.save();
    // A list that could not be saved says so first: the file on disk is then still the one that was read.
    if (auto problem = saveAtStart()) {
        notice_ = std::move(problem);
        noticeIsSaveFailure_ = true;
    } else if (store_.setAsideCopy) {
        notice_ = listCorrupted();
    }
    if (!passive_)
        startBackgroundWork();
}

DevicesModel::~DevicesModel() = default;

std::optional<Phrase> DevicesModel::saveAtStart() {
    // A list from before the limit, or from another version, may ask for more than the core reads.
    Routed routed = saveAndRoute(managed_); // the list as read
    managed_ = std::move(routed.shown);
    return joined(std::move(routed.notice), listProblem());
}

void DevicesModel::startBackgroundWork() {
    connect(gateway_.data(), &GatewayModel::statusPhaseChanged, this, &DevicesModel::gatewayPhaseChanged);
    connect(gateway_.data(), &GatewayModel::networkChanged, this,
            [this] { scheduleNetworkRefresh(timing_.refreshAfterActivation); });
    connect(gateway_.data(), &GatewayModel::controlFolderChanged, this, &DevicesModel::controlFolderChanged);

    pendingNetworkRefresh_ = new QTimer(this);
    pendingNetworkRefresh_->setSingleShot(true);
    connect(pendingNetworkRefresh_, &QTimer::timeout, this, &DevicesModel::refreshNetworks);

    pathMonitor_ = new NetworkMonitor(this);
    connect(pathMonitor_, &NetworkMonitor::pathChanged, this, &DevicesModel::pathChanged);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationActivated();
        });

    auto *pingTimer = new QTimer(this);
    connect(pingTimer, &QTimer::timeout, this, &DevicesModel::timerTick);
    pingTimer->start(timing_.pingInterval);
    auto *publicTimer = new QTimer(this);
    connect(publicTimer, &QTimer::timeout, this, [this] { refreshAllPublic(false); });
    publicTimer->start(timing_.publicInterval);
    timers_ = {pingTimer, publicTimer};

    pingAll();
    networksFlow([this] { scan(); });
}

// ---- published state

void DevicesModel::announce(void (DevicesModel::*signal)()) {
    if (signal)
        emit(this->*signal)();
    emit changed();
}

void DevicesModel::setNotice(std::optional<Phrase> notice) {
    noticeIsSaveFailure_ = false;
    publish(notice_, std::move(notice), &DevicesModel::noticeChanged);
}

void DevicesModel::setNet(Networks::NetworkSnapshot net) {
    publish(net_, std::move(net), &DevicesModel::netChanged);
}

void DevicesModel::setActivity(const std::string &ip, DeviceActivity activity) {
    auto next = activities_;
    next[ip] = std::move(activity);
    publish(activities_, std::move(next));
}

void DevicesModel::setDiscovered(std::vector<DiscoveredHost> hosts) {
    publish(discovered_, std::move(hosts), &DevicesModel::discoveredChanged);
}

void DevicesModel::setState(const std::string &ip, DeviceState state) {
    auto found = states_.find(ip);
    if (found != states_.end() && found->second == state)
        return;
    states_[ip] = std::move(state);
    announce(&DevicesModel::statesChanged);
}

DeviceState DevicesModel::state(const std::string &ip) const {
    auto found = states_.find(ip);
    return found == states_.end() ? DeviceState{} : found->second;
}

std::optional<DeviceActivity> DevicesModel::activity(const std::string &ip) const {
    auto found = activities_.find(ip);
    if (found == activities_.end())
        return std::nullopt;
    return found->second;
}

std::string DevicesModel::publicLine(const std::string &ip) const {
    if (const Device *d = device(ip); d && !d->enabled)
        return PublicIPDisplay::line(PublicIPView{});
    return PublicIPDisplay::line(state(ip).publicIP);
}

void DevicesModel::setPublicIP(const std::string &ip, const PublicIPView &view) {
    DeviceState next = state(ip);
    next.publicIP = view;
    setState(ip, std::move(next));
}

void DevicesModel::setReachable(const std::string &ip, bool reachable) {
    DeviceState &entry = states_[ip];
    if (entry.reachable == reachable)
        return;
    entry.reachable = reachable;
    if (statesAnnouncePending_)
        return;
    statesAnnouncePending_ = true;
    QMetaObject::invokeMethod(this, &DevicesModel::announceStatesNow, Qt::QueuedConnection);
}

void DevicesModel::announceStatesNow() {
    if (!std::exchange(statesAnnouncePending_, false))
        return;
    announce(&DevicesModel::statesChanged);
}

const Device *DevicesModel::device(const std::string &ip) const {
    for (const Device &d : managed_)
        if (d.ip == ip)
            return &d;
    return nullptr;
}

// ---- networks

void DevicesModel::refreshNetworks() {
    networksFlow({});
}

Flow DevicesModel::networksFlow(Then then) {
    if (networksRefreshing_) {
        // Not lost: the running refresh takes one more reading when it ends.
        networksRefreshAgain_ = true;
        if (then)
            then();
        co_return;
    }
    networksRefreshing_ = true;
    do {
        networksRefreshAgain_ = false;
        lastIfacesFingerprint_ = services_.interfaces();
        Networks::NetworkSnapshot snapshot =
            co_await Flow::Pending<Networks::NetworkSnapshot>(services_.snapshot());
        setNet(std::move(snapshot));
        syncClients();
    } while (networksRefreshAgain_);
    networksRefreshing_ = false;
    if (then)
        then();
}

void DevicesModel::scheduleNetworkRefresh(std::chrono::milliseconds delay) {
    if (!pendingNetworkRefresh_)
        return;
    pendingNetworkRefresh_->start(delay);
}

std::optional<std::chrono::milliseconds> DevicesModel::pendingNetworkRefresh() const {
    if (!pendingNetworkRefresh_ || !pendingNetworkRefresh_->isActive())
        return std::nullopt;
    return pendingNetworkRefresh_->intervalAsDuration();
}

void DevicesModel::pathChanged(const std::string &key) {
    if (!lastPathKey_) {
        lastPathKey_ = key; // the first report: creation has already started a refresh
        return;
    }
    if (*lastPathKey_ == key)
        return;
    lastPathKey_ = key;
    scheduleNetworkRefresh(timing_.refreshAfterPathChange);
}

void DevicesModel::applicationActivated() {
    scheduleNetworkRefresh(timing_.refreshAfterActivation);
}

void DevicesModel::timerTick() {
    pingRound([this] {
        if (services_.interfaces() != lastIfacesFingerprint_)
            refreshNetworks();
    });
}

void DevicesModel::gatewayPhaseChanged(Phase phase) {
    switch (phase) {
    case Phase::off:
    case Phase::stopping:
        for (const Device &d : managed_)
            setPublicIP(d.ip, PublicIPView{});
        return;
    case Phase::starting:
    case Phase::stale:
        return;
    case Phase::vpn:
    case Phase::direct:
        refreshThenCheckDue();
        return;
    case Phase::blocked:
        for (const Device &d : managed_) {
            using K = PublicIPView::Kind;
            if (!d.enabled)
                setPublicIP(d.ip, PublicIPView{});
            else if (d.egress)
                // Only the devices that will be probed show "checking".
                setPublicIP(d.ip, PublicIPView::of(canShowPublic(d.ip) ? K::checking : K::idle));
            else
                setPublicIP(d.ip, PublicIPView::of(K::unreachable));
        }
        refreshThenCheckDue();
        return;
    }
}

// ---- persistence

DeviceStore::Resolver DevicesModel::resolver() const {
    Networks::NetworkSnapshot net = net_;
    return [net](const Networks::EgressPolicy &policy) { return net.resolvedInterfaces(policy); };
}

std::vector<std::string> DevicesModel::pendingSetupList() const {
    return std::vector<std::string>(pendingSetupIPs_.begin(), pendingSetupIPs_.end());
}

bool DevicesModel::clientsDeferred() const {
    // Before the first network reading a device's own networks resolve to nothing, which the core reads
    // as " off": a core that is already routing would cut such devices off until the reading arrives.
    return !net_.loaded && std::any_of(store_.devices.begin(), store_.devices.end(),
                                       [](const Device &d) { return d.egress.has_value(); });
}

std::optional<Phrase> DevicesModel::listProblem() const {
    using Failed = std::string (*)(std::string_view, std::string_view);
    auto problem = [](ListFile::Outcome outcome, int error, const std::string &path,
                      Failed failed) -> std::optional<Phrase> {
        switch (outcome) {
        case ListFile::Outcome::Written:
            return std::nullopt;
        case ListFile::Outcome::NotSetAside:
            return Phrase::said([&] { return L::devices::errorNotSetAside(path); });
        case ListFile::Outcome::TooLarge:
            return Phrase::said([&] { return L::devices::errorTooLarge(path); });
        case ListFile::Outcome::Failed:
            return Phrase::said([&] { return failed(path, L::files::reason(error)); });
        }
        return std::nullopt;
    };
    if (auto list = problem(lastListWrite_.outcome, lastListWrite_.error, store_.file,
                            L::devices::errorSaveFailedAtPath))
        return list;
    return problem(knownUsers_.lastSave, knownUsers_.lastSaveError, knownUsers_.file,
                   L::devices::errorLoginsSaveFailed);
}

void DevicesModel::writeList() {
    lastListWrite_ = store_.writeList();
    // Remembered logins that could not be saved go with the device list, so their notice ends once
    // there is room again.
    if (knownUsers_.lastSave != ListFile::Outcome::Written)
        knownUsers_.save();
}

ClientsFile::Built DevicesModel::clientsFile(const std::vector<std::string> &admitted) const {
    return ClientsFile::build(store_.devices, resolver(), admitted, routedByCore_);
}

std::optional<DevicesModel::ClientsFailure> DevicesModel::writeClientsFile(const std::string &text) {
    // A core that holds a removed folder reads nothing written at its path any more.
    if (gateway_ && !gateway_->controlFolderReady())
        return ClientsFailure{ENOENT, true};
    auto error = Files::writeAtomically(store_.clientsFile, text, kPrivateFileMode);
    // Only the folder's sync may have failed: what the file holds counts.
    if (error &&
        Files::readRegular(store_.clientsFile, ClientsFile::kMaxBytes, Files::Links::DoNotFollow) != text)
        return ClientsFailure{error->code, false};
    lastClientsText_ = text;
    routedByCore_ = ClientsFile::routed(ClientsFile::read(text));
    return std::nullopt;
}

Phrase DevicesModel::clientsFailureText(const ClientsFailure &failure) const {
    if (failure.folderGone) {
        const std::string folder = gateway_ ? gateway_->ctlDir() : store_.clientsFile;
        return Phrase::said([&] { return L::devices::errorControlFolderGone(folder); });
    }
    return Phrase::said([&] {
        return L::devices::errorRoutingUnchanged(store_.clientsFile, L::files::reason(failure.error));
    });
}

DevicesModel::Fitted DevicesModel::fitLimit(const std::vector<Device> &before) {
    ClientsFile::Built built = clientsFile(pendingSetupList());
    if (built.leftOut.empty())
        return {std::move(built.text), std::nullopt};
    const auto was = byAddress(before);
    const auto devices = byAddress(store_.devices);
    for (const std::string &ip : built.leftOut) {
        Device *device = lookUp(devices, ip);
        if (!device)
            continue;
        // A device the core routed keeps what it had (a change that made its line longer is undone);
        // one that this change would have routed stays off.
        const Device *had = lookUp(was, ip);
        if (had && routedByCore_.count(ip) && had->enabled)
            device->egress = had->egress;
        else
            device->enabled = false;
    }
    ClientsFile::Built fits = clientsFile(pendingSetupList());
    for (const std::string &ip : fits.leftOut)
        if (Device *device = lookUp(devices, ip))
            device->enabled = false;
    if (!fits.leftOut.empty())
        fits = clientsFile(pendingSetupList());

    constexpr auto kMaxDevices = static_cast<int64_t>(ClientsFile::kMaxLines);
    constexpr auto kKibibytes = static_cast<int64_t>(ClientsFile::kMaxBytes / 1024);
    const auto count = static_cast<int64_t>(built.leftOut.size());
    if (count > 1)
        return {std::move(fits.text),
                Phrase::said([&] { return L::devices::limitSwitchedOff(count, kMaxDevices, kKibibytes); })};
    const std::string name = shownName(*store_.find(built.leftOut.front()));
    const bool bytesFull = built.bytesFull;
    return {std::move(fits.text), Phrase::said([&] {
                return bytesFull ? L::devices::limitListFull(name, kKibibytes)
                                 : L::devices::limitNotOn(name, kMaxDevices);
            })};
}

DevicesModel::Routed DevicesModel::saveAndRoute(const std::vector<Device> &before) {
    const bool deferred = clientsDeferred();
    Fitted fitted = deferred ? Fitted{} : fitLimit(before);
    writeList();
    if (deferred)
        return {store_.devices, std::move(fitted.notice)};
    Routed routed = route(before, fitted.text);
    if (!routed.notice)
        routed.notice = std::move(fitted.notice);
    return routed;
}

DevicesModel::Routed DevicesModel::route(const std::vector<Device> &before, const std::string &text) {
    auto failure = writeClientsFile(text);
    if (!failure) {
        lastAsked_ = store_.devices;
        return {store_.devices, std::nullopt};
    }
    lastClientsText_.clear();
    DeviceStore shown = store_;
    Phrase notice = showWhatIsRouted(before, *failure, shown);
    // The change that asked for this write is undone in the list as in the window. What the window shows
    // of the other devices is not saved: the list keeps what was asked of them, for the next write that
    // goes through to route.
    bool undone = false;
    const auto shownAt = byAddress(std::as_const(shown.devices));
    const auto askedAt = byAddress(store_.devices);
    std::vector<Device> removedButRouted;
    for (const std::string &ip : changedAddresses(lastAsked_, store_.devices)) {
        const Device *now = lookUp(shownAt, ip); // none: removed, and the core does not route it
        Device *asked = lookUp(askedAt, ip);
        if (!now || (asked && *asked == *now))
            continue;
        if (asked)
            *asked = *now;
        else
            removedButRouted.push_back(*now);
        undone = true;
    }
    for (Device &d : removedButRouted)
        store_.add(std::move(d));
    // Saved so, unless the list could not be saved in the first place.
    if (undone && lastListWrite_.outcome == ListFile::Outcome::Written)
        writeList();
    lastAsked_ = store_.devices;
    return {std::move(shown.devices), std::move(notice)};
}

Phrase DevicesModel::showWhatIsRouted(const std::vector<Device> &before, const ClientsFailure &failure,
                                      DeviceStore &shown) {
    // The file the core reads. None (a folder that went, no file) routes nothing; something else at its
    // path the core refuses, keeping the list it read last.
    std::map<std::string, std::string> held;
    auto text = failure.folderGone ? std::nullopt
                                   : Files::readPrefix(store_.clientsFile, ClientsFile::kMaxBytes + 1,
                                                       Files::Links::DoNotFollow);
    if (text) {
        held = ClientsFile::read(*text);
        routedByCore_ = ClientsFile::routed(held);
    } else if (failure.folderGone || !Files::exists(store_.clientsFile)) {
        routedByCore_.clear();
    }
    const DeviceStore::Resolver resolve = resolver();
    // The devices shown otherwise than asked, by what they show now: names, and the addresses of those
    // whose allowed networks went back.
    std::vector<std::string> notRouted, stillRouted, keptNetworks;
    // Removed, yet the core still routes it: it stays in the list, switched on.
    std::set<std::string> listed;
    for (const Device &d : shown.devices)
        listed.insert(d.ip);
    for (const Device &was : before)
        if (!listed.count(was.ip) && routedByCore_.count(was.ip)) {
            Device back = was;
            back.enabled = true;
            shown.add(back);
            stillRouted.push_back(shownName(back));
        }
    // Allowed networks the file does not hold go back to what they were.
    const auto wasAt = byAddress(before);
    const auto shownAt = byAddress(shown.devices);
    for (const std::string &ip : changedAddresses(before, shown.devices)) {
        const Device *was = lookUp(wasAt, ip);
        Device *now = lookUp(shownAt, ip);
        if (!was || !now || was->egress == now->egress)
            continue;
        auto found = held.find(ip);
        const std::string line = ClientsFile::line(*now, resolve);
        if (found != held.end() && line == ip + (found->second.empty() ? "" : " " + found->second))
            continue; // the file holds the change after all
        now->egress = was->egress;
        keptNetworks.push_back(ip);
    }
    // Every device shows whether the file routes it; one that is on but that its networks leave
    // unrouted keeps its switch.
    for (Device &d : shown.devices) {
        const bool routed = routedByCore_.count(d.ip) > 0;
        if (d.enabled == routed || (d.enabled && ClientsFile::line(d, resolve) == d.ip + " off"))
            continue;
        d.enabled = routed;
        (routed ? stillRouted : notRouted).push_back(shownName(d));
        std::erase(keptNetworks, d.ip);
    }
    for (std::string &ip : keptNetworks)
        ip = shownName(*lookUp(shownAt, ip));

    if (failure.folderGone || notRouted.size() + stillRouted.size() + keptNetworks.size() == 0)
        return clientsFailureText(failure);
    const std::string &path = store_.clientsFile;
    const int error = failure.error;
    return Phrase::said([&] {
        const std::string reason = L::files::reason(error);
        std::vector<std::string> sentences;
        if (notRouted.size() == 1)
            sentences.push_back(L::devices::errorNotRouted(notRouted.front(), path, reason));
        else if (!notRouted.empty())
            sentences.push_back(L::devices::errorNotRoutedSeveral(static_cast<int64_t>(notRouted.size()),
                                                                  namesList(notRouted), path, reason));
        if (stillRouted.size() == 1)
            sentences.push_back(L::devices::errorStillRouted(stillRouted.front(), path, reason));
        else if (!stillRouted.empty())
            sentences.push_back(L::devices::errorStillRoutedSeveral(static_cast<int64_t>(stillRouted.size()),
                                                                    namesList(stillRouted), path, reason));
        for (const std::string &name : keptNetworks)
            sentences.push_back(L::devices::errorNetworksUnchanged(name, path, reason));
        return Text::join(sentences, " ");
    });
}

void DevicesModel::showSaveNotice(std::optional<Phrase> routing, bool copyKept) {
    if (std::optional<Phrase> problem = joined(std::move(routing), listProblem())) {
        publish(notice_, std::move(problem), &DevicesModel::noticeChanged);
        noticeIsSaveFailure_ = true;
    } else if (!copyKept && store_.setAsideCopy) {
        // An unreadable list that an earlier save could not replace is replaced now: say where it went.
        setNotice(listCorrupted());
    } else if (noticeIsSaveFailure_) {
        setNotice(std::nullopt);
    }
}

Phrase DevicesModel::listCorrupted() const {
    const std::string copy = std::filesystem::path(store_.setAsideCopy.value_or("")).filename().string();
    return Phrase::said([&] { return L::devices::errorListCorrupted(copy); });
}

void DevicesModel::persist() {
    const bool copyKept = store_.setAsideCopy.has_value();
    // What the window showed until now: the list as it was before this change.
    Routed routed = saveAndRoute(managed_);
    publish(managed_, std::move(routed.shown), &DevicesModel::managedChanged);
    showSaveNotice(std::move(routed.notice), copyKept);
    std::set<std::string> listed;
    for (const Device &d : managed_)
        listed.insert(d.ip);
    std::map<std::string, DeviceState> kept;
    for (const auto &[ip, s] : states_)
        if (listed.count(ip))
            kept.emplace(ip, s);
    publish(states_, std::move(kept), &DevicesModel::statesChanged);
    if (!passive_)
        pingRound([this] { refreshAllPublic(true); });
}

void DevicesModel::syncClients() {
    if (clientsDeferred())
        return;
    // What the window showed until now.
    const std::vector<Device> &before = managed_;
    // A network change can make allow lists longer: devices past the limit are switched off.
    Fitted fitted = fitLimit(before);
    std::optional<Phrase> routing = std::move(fitted.notice);
    if (routing)
        writeList();
    else if (fitted.text == lastClientsText_)
        return;
    Routed routed = route(before, fitted.text);
    if (routed.notice)
        routing = std::move(routed.notice);
    publish(managed_, std::move(routed.shown), &DevicesModel::managedChanged);
    if (routing || noticeIsSaveFailure_)
        showSaveNotice(std::move(routing), true);
}

void DevicesModel::controlFolderChanged() {
    if (gateway_ && gateway_->controlFolderLost()) {
        lastClientsText_.clear();
        routedByCore_.clear(); // the core reads no clients file any more
        publish(notice_, std::optional<Phrase>(clientsFailureText(ClientsFailure{ENOENT, true})),
                &DevicesModel::noticeChanged);
        noticeIsSaveFailure_ = true;
        return;
    }
    lastClientsText_.clear();
    syncClients();
}

bool DevicesModel::roomToAdmit(const std::string &ip) const {
    std::vector<std::string> admitted = pendingSetupList();
    admitted.push_back(ip);
    return clientsFile(admitted).leftOut.empty();
}

// ---- edits

bool DevicesModel::addManaged(const Device &newDevice) {
    bool added = store_.add(newDevice);
    if (!added && store_.contains(newDevice.ip))
        store_.update(newDevice.ip, newDevice.name, newDevice.user, newDevice.mac);
    if (newDevice.viaApp == true)
        store_.setViaApp(newDevice.ip, true);
    if (newDevice.hasSSHLogin())
        knownUsers_.remember(newDevice.ip, newDevice.user, newDevice.mac, newDevice.name);
    persist();
    return added;
}

bool DevicesModel::addManualDevice(const DiscoveredHost &host) {
    if (clientProblem(host.ip))
        return false;
    std::optional<std::string> mac;
    if (!host.mac.empty())
        mac = host.mac;
    std::string name = host.name ? *host.name : knownUsers_.name(host.ip, mac).value_or(host.ip);
    Device d;
    d.ip = host.ip;
    d.name = name;
    d.mac = mac;
    d.enabled = true;
    bool added = store_.add(d);
    if (!added && store_.contains(host.ip))
        store_.update(host.ip, name, std::string(), mac);
    persist();
    return added;
}

void DevicesModel::remove(const std::string &ip) {
    for (const Device &d : store_.devices)
        if (d.ip == ip)
            knownUsers_.remember(d.ip, d.user, d.mac, d.name);
    store_.remove(ip);
    persist();
}

void DevicesModel::setEnabled(const std::string &ip, bool enabled) {
    store_.setEnabled(ip, enabled);
    persist();
    const Device *d = device(ip);
    if (d && d->enabled)
        startGatewayIfNeeded();
    else
        setPublicIP(ip, PublicIPView{});
}

void DevicesModel::enableAll() {
    for (const Device &d : std::vector<Device>(store_.devices))
        store_.setEnabled(d.ip, true);
    persist();
    if (anyEnabled())
        startGatewayIfNeeded();
}

void DevicesModel::disableAll() {
    for (const Device &d : std::vector<Device>(store_.devices))
        store_.setEnabled(d.ip, false);
    persist();
    for (const Device &d : managed_)
        setPublicIP(d.ip, PublicIPView{});
}

void DevicesModel::startGatewayIfNeeded() {
    if (!gateway_ || gateway_->isOn())
        return;
    if (gateway_->phase() == Phase::starting || gateway_->phase() == Phase::stopping)
        return;
    gateway_->turnOn();
}

std::optional<Phrase> DevicesModel::clientProblem(const std::string &ip) const {
    std::vector<Networks::LANSubnet> lans = net_.lans;
    if (lans.empty())
        lans = Networks::lanSubnets(services_.interfaces());
    return ClientChecks::problem(ip, services_.ownAddresses(), net_.router, lans);
}

std::optional<Networks::ManualGatewayConfig> DevicesModel::manualGatewayConfig(const std::string &ip) const {
    return Networks::manualGatewayConfig(net_, ip);
}

std::optional<DiscoveredHost> DevicesModel::discoveredInfo(const std::string &ip) const {
    for (const DiscoveredHost &h : discovered_)
        if (h.ip == ip)
            return h;
    return std::nullopt;
}

std::vector<DiscoveredHost> DevicesModel::discoveredUnmanaged() const {
    std::vector<DiscoveredHost> out;
    for (const DiscoveredHost &h : discovered_)
        if (!device(h.ip))
            out.push_back(h);
    return out;
}

bool DevicesModel::anyEnabled() const {
    return std::any_of(managed_.begin(), managed_.end(), [](const Device &d) { return d.enabled; });
}

bool DevicesModel::setupBusy(const std::string &ip) const {
    if (!session_ || session_->ip() != ip)
        return false;
    return session_->stage() == SetupSession::Stage::checking ||
           session_->stage() == SetupSession::Stage::running;
}

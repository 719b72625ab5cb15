// What the window shows against what the gateway core routes by: the clients file at the core's limit
// (devices, bytes, a computer admitted for setup), a data or control folder that is full or read-only,
// and a control folder removed during a run.
#include "ModelsTestSupport.h"

#include "devices/ClientsFile.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"

#include "support/CoreFunction.h"
#include "support/FixtureFiles.h"
#include "support/Shown.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

using namespace ModelsTest;
using TestSupport::readFile;
using TestSupport::shown;
using TestSupport::waitUntil;
namespace fs = std::filesystem;

namespace {

// The addresses of `count` devices from 10.20.0.1 on.
std::string address(int i) {
    return "10.20." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

std::set<std::string> lines(const std::string &text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.insert(line);
    return out;
}

// The devices the window shows switched on.
std::set<std::string> shownOn(const DevicesModel &m) {
    std::set<std::string> on;
    for (const Device &d : m.managed())
        if (d.enabled)
            on.insert(d.ip);
    return on;
}

std::size_t lineCount(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class RoutingListTest : public ::testing::Test {
protected:
    Bench bench;

    // `count` devices without a login, the first `on` of them switched on, as the start reads them.
    DevicesModel &withList(int count, int on, bool passive = true) {
        bench.makeGateway();
        DeviceStore store(bench.base(), bench.ctlDir());
        for (int i = 0; i < count; ++i) {
            Device d = device(address(i), "d" + std::to_string(i), "");
            d.enabled = i < on;
            store.devices.push_back(d);
        }
        sortByIpKey(store.devices, [](const Device &d) -> const std::string & { return d.ip; });
        store.writeList();
        return bench.make(passive);
    }

    // The devices the saved list has switched on.
    std::set<std::string> savedOn() const {
        std::set<std::string> on;
        for (const Device &d : DeviceStore(bench.base(), bench.ctlDir()).devices)
            if (d.enabled)
                on.insert(d.ip);
        return on;
    }

    // Every device the window shows on is routed by the core reading the clients file, and no other.
    void expectCoreRoutesWhatIsShown(const DevicesModel &m, const std::set<std::string> &admitted = {}) {
        std::set<std::string> expected = shownOn(m);
        expected.insert(admitted.begin(), admitted.end());
        EXPECT_EQ(lines(TestSupport::coreRoutedClients(bench.ctlDir())), expected);
        const std::string text = readFile(bench.clientsPath());
        EXPECT_LE(lineCount(text), ClientsFile::kMaxLines);
        EXPECT_LE(text.size(), ClientsFile::kMaxBytes);
    }
};

// ---- the core's limit

// The core drops what lies past its limits: the app holds the same two numbers.
TEST_F(RoutingListTest, TheAppKeepsTheCoresLimits) {
    const std::string function = TestSupport::coreFunction("parse_clients");
    ASSERT_FALSE(function.empty()) << "parse_clients not found in gateway-core.sh";
    EXPECT_EQ(
        TestSupport::coreOutput(function + "printf '%s %s' \"$MAX_CLIENT_LINES\" \"$MAX_FILE_BYTES\"\n", ""),
        std::to_string(ClientsFile::kMaxLines) + " " + std::to_string(ClientsFile::kMaxBytes));
}

TEST_F(RoutingListTest, SwitchingOnPastTheCoresLimitIsRefusedAndSaysSo) {
    DevicesModel &m = withList(1030, 1024);
    ASSERT_EQ(shownOn(m).size(), 1024u);
    const std::string past = address(1024);

    m.setEnabled(past, true);
    EXPECT_FALSE(m.device(past)->enabled);
    EXPECT_EQ(shown(m.notice()), L::devices::limitNotOn("d1024 (" + past + ")", 1024));
    expectCoreRoutesWhatIsShown(m);

    // One off, then the one that was refused fits.
    m.setEnabled(address(3), false);
    m.setEnabled(past, true);
    EXPECT_TRUE(m.device(past)->enabled);
    EXPECT_FALSE(m.notice());
    expectCoreRoutesWhatIsShown(m);

    // Switching all on takes what fits and says how many stayed off.
    m.enableAll();
    EXPECT_EQ(shownOn(m).size(), 1024u);
    EXPECT_EQ(shown(m.notice()), L::devices::limitSwitchedOff(6, 1024, 64));
    expectCoreRoutesWhatIsShown(m);
}

// A list from before the limit: the first devices by address stay on, the rest are switched off and
// saved so, and the window says how many.
TEST_F(RoutingListTest, AStartWithMoreDevicesOnThanTheCoreRoutesSwitchesTheRestOff) {
    DevicesModel &m = withList(1100, 1100);
    EXPECT_EQ(shownOn(m).size(), 1024u);
    EXPECT_TRUE(m.device(address(1023))->enabled);
    EXPECT_FALSE(m.device(address(1024))->enabled);
    EXPECT_EQ(shown(m.notice()), L::devices::limitSwitchedOff(76, 1024, 64));
    expectCoreRoutesWhatIsShown(m);
    std::vector<Device> saved = DeviceStore(bench.base(), bench.ctlDir()).devices;
    EXPECT_EQ(std::count_if(saved.begin(), saved.end(), [](const Device &d) { return d.enabled; }), 1024);
}

// Eight long interface names per device: the bytes run out long before the lines do.
TEST_F(RoutingListTest, AllowListsPastTheCoresBytesAreRefused) {
    Networks::NetworkSnapshot net = snapshotWithNetworks();
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        Networks::ThisComputerNetwork n = net.networks.front();
        n.id = "svc:Long" + std::to_string(i);
        n.name = "Long" + std::to_string(i);
        n.iface = "enp0s31f6long" + std::to_string(i) + "x";
        n.carriesThisComputer = false;
        net.networks.push_back(n);
        keys.push_back(n.id);
    }
    bench.makeGateway();
    {
        DeviceStore store(bench.base(), bench.ctlDir());
        for (int i = 0; i < 600; ++i) {
            Device d = device(address(i), "d" + std::to_string(i), "");
            if (i < 500)
                d.egress = policyOf(keys);
            store.devices.push_back(d);
        }
        store.writeList();
    }
    DevicesModel &m = bench.make(true);
    m.setNet(net);
    m.syncClients();

    const std::size_t on = shownOn(m).size();
    EXPECT_LT(on, 600u);
    EXPECT_GT(on, 100u);
    ASSERT_TRUE(m.notice());
    EXPECT_EQ(*shown(m.notice()), L::devices::limitSwitchedOff(600 - static_cast<int64_t>(on), 1024, 64));
    expectCoreRoutesWhatIsShown(m);

    // A device that is on asks for the long list: refused, its networks stay as they were.
    std::string follower;
    for (const Device &d : m.managed())
        if (d.enabled && !d.egress)
            follower = d.ip;
    ASSERT_FALSE(follower.empty());
    m.setEgress(follower, policyOf(keys));
    EXPECT_FALSE(m.device(follower)->egress);
    EXPECT_TRUE(m.device(follower)->enabled);
    EXPECT_EQ(shown(m.notice()),
              L::devices::limitListFull(m.device(follower)->name + " (" + follower + ")", 64));
    expectCoreRoutesWhatIsShown(m);
}

// The computer admitted for a setup is never the one left out: it is admitted only while there is room,
// and a device switched on while it is admitted is refused instead.
TEST_F(RoutingListTest, AComputerAdmittedForSetupIsNeverDropped) {
    DevicesModel &m = withList(1030, 1024);
    bench.writeStatus();
    bench.readStatus();
    const std::string computer = "10.30.0.7";
    auto admit = [&] {
        std::optional<std::optional<DevicesModel::PrepareSetupFailure>> outcome;
        m.prepareSetupClient(
            computer, [&](std::optional<DevicesModel::PrepareSetupFailure> failure) { outcome = failure; });
        // The stand-in core lists what the file admits.
        bench.writeStatus(FakeStatus().withClients(computer));
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(DevicesModel::PrepareSetupFailure::notListed);
    };

    EXPECT_EQ(admit(), DevicesModel::PrepareSetupFailure::routingFull);
    EXPECT_EQ(readFile(bench.clientsPath()).find(computer), std::string::npos);

    m.setEnabled(address(0), false);
    EXPECT_EQ(admit(), std::nullopt);
    m.setEnabled(address(1025), true);
    EXPECT_FALSE(m.device(address(1025))->enabled);
    EXPECT_TRUE(m.notice());
    expectCoreRoutesWhatIsShown(m, {computer});
}

// ---- folders that cannot be written

// A file system of a case's own, mounted in the mount namespace that unwritable_folders.sh runs the test
// binary in, and gone with the case.
class OwnMount {
public:
    // Only in a mount namespace that the parent (the script) is not in: nothing is mounted for the system.
    static bool available() {
        char self[64] = {}, parent[64] = {};
        const std::string parentNs = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
        return std::getenv("CORVANE_PRIVATE_MOUNTS") &&
               ::readlink("/proc/self/ns/mnt", self, sizeof self - 1) > 0 &&
               ::readlink(parentNs.c_str(), parent, sizeof parent - 1) > 0 && std::string(self) != parent;
    }

    // A small tmpfs at `path`.
    explicit OwnMount(std::string path) : path_(std::move(path)) {
        fs::create_directories(path_);
        mounted_ = ::mount("cv-routing", path_.c_str(), "tmpfs", 0, "size=128k,mode=0700") == 0;
    }
    ~OwnMount() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    enum class Way { Full, ReadOnly };
    // Fills it to its last byte, or makes it read-only.
    void make(Way way) const {
        if (way == Way::ReadOnly) {
            ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
            return;
        }
        int fd = ::open((path_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        for (std::size_t size = block.size(); fd >= 0 && size > 0; size /= 2)
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        if (fd >= 0)
            ::close(fd);
    }
    // Room again.
    void free() const {
        ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT, nullptr);
        fs::remove(path_ + "/.filler");
    }

private:
    std::string path_;
    bool mounted_ = false;
};

struct Unwritable {
    OwnMount::Way way;
    const char *reason; // what the notice says
};
const Unwritable kUnwritable[] = {{OwnMount::Way::Full, "No space left on device"},
                                  {OwnMount::Way::ReadOnly, "Read-only file system"}};

#define SKIP_WITHOUT_OWN_MOUNTS()                                                                            \
    if (!OwnMount::available())                                                                              \
    GTEST_SKIP() << "needs a mount namespace of its own: run by tests/models/unwritable_folders.sh as root"

// The data folder is full or read-only; the control folder is elsewhere (the runtime folder): switching
// a device off still stops its routing, and the window says why the list was not saved.
TEST_F(RoutingListTest, SwitchingOffWithAnUnwritableDataFolderStopsTheRouting) {
    SKIP_WITHOUT_OWN_MOUNTS();
    for (const Unwritable &c : kUnwritable) {
        SCOPED_TRACE(c.reason);
        bench.startOver();
        OwnMount data(bench.base());
        ASSERT_TRUE(data.mounted());
        bench.controlDir = bench.dir.str("runtime/Corvane/ctl");
        bench.gateway.reset();
        DevicesModel &m = withList(2, 2);
        data.make(c.way);

        m.setEnabled(address(0), false);
        EXPECT_FALSE(m.device(address(0))->enabled);
        EXPECT_EQ(lines(TestSupport::coreRoutedClients(bench.ctlDir())), std::set<std::string>{address(1)});
        EXPECT_EQ(shown(m.notice()), L::devices::errorSaveFailedAtPath(bench.devicesPath(), c.reason));
        bench.model.reset();
        bench.gateway.reset();
        bench.controlDir.reset();
    }
}

// The control folder cannot take the clients file: each change springs back to what the file holds,
// and the window says which device is still routed, or is not, and why.
TEST_F(RoutingListTest, AClientsFileThatCannotBeWrittenShowsWhatTheCoreRoutes) {
    SKIP_WITHOUT_OWN_MOUNTS();
    enum class Edit { SwitchOff, SwitchOn, Remove, AllowNetworks };
    struct Case {
        const char *what;
        Edit edit;
        std::string ip;
        bool routed; // the device the change was about, afterwards
    };
    const Case cases[] = {
        {"switched off", Edit::SwitchOff, address(0), true},
        {"switched on", Edit::SwitchOn, address(2), false},
        {"removed", Edit::Remove, address(0), true},
        {"its networks changed", Edit::AllowNetworks, address(1), true},
    };
    for (const Unwritable &u : kUnwritable)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + u.reason);
            bench.startOver();
            bench.controlDir = bench.dir.str("runtime/Corvane/ctl");
            OwnMount ctl(*bench.controlDir);
            ASSERT_TRUE(ctl.mounted());
            bench.gateway.reset();
            DevicesModel &m = withList(3, 2);
            m.setNet(snapshotWithNetworks());
            m.syncClients();
            const std::string before = readFile(bench.clientsPath());
            ctl.make(u.way);

            switch (c.edit) {
            case Edit::SwitchOff:
                m.setEnabled(c.ip, false);
                break;
            case Edit::SwitchOn:
                m.setEnabled(c.ip, true);
                break;
            case Edit::Remove:
                m.remove(c.ip);
                break;
            case Edit::AllowNetworks:
                m.setEgress(c.ip, policyOf({"vpn:Work"}));
                break;
            }

            EXPECT_EQ(readFile(bench.clientsPath()), before);
            ASSERT_TRUE(m.device(c.ip));
            EXPECT_EQ(m.device(c.ip)->enabled, c.routed);
            EXPECT_FALSE(m.device(c.ip)->egress);
            const std::string name = m.device(c.ip)->name + " (" + c.ip + ")";
            if (c.edit == Edit::AllowNetworks)
                EXPECT_EQ(shown(m.notice()),
                          L::devices::errorNetworksUnchanged(name, bench.clientsPath(), u.reason));
            else if (c.routed)
                EXPECT_EQ(shown(m.notice()),
                          L::devices::errorStillRouted(name, bench.clientsPath(), u.reason));
            else
                EXPECT_EQ(shown(m.notice()), L::devices::errorNotRouted(name, bench.clientsPath(), u.reason));
            expectCoreRoutesWhatIsShown(m);
            // The change is undone in the saved list as in the window.
            EXPECT_EQ(DeviceStore(bench.base(), bench.ctlDir()).devices, m.managed());

            // Room again: the next change goes through and the notice goes.
            ctl.free();
            m.setEnabled(address(2), true);
            EXPECT_TRUE(m.device(address(2))->enabled);
            EXPECT_FALSE(m.notice());
            expectCoreRoutesWhatIsShown(m);
            bench.model.reset();
            bench.gateway.reset();
        }
    bench.controlDir.reset();
}

// Whatever writes the clients file (the start, a network reading, a switch) and cannot: every device shows
// what the file in place routes, none when there is no file, and the notice names the devices that are
// not routed and why. A change that asked for the write (all switched on) is undone in the saved list too;
// what the file shows of devices no change touched is not saved: once there is room, the next start
// routes them as they were asked.
TEST_F(RoutingListTest, EveryWriteThatFailsShowsWhatTheFileRoutes) {
    SKIP_WITHOUT_OWN_MOUNTS();
    enum class Path { Start, NetworkReading, SwitchAllOn };
    struct Case {
        const char *what;
        Path path;
        OwnMount::Way way;
        const char *reason;
        bool fileInPlace; // a file that routes desk, from before the folder became unwritable
    };
    const Case cases[] = {
        {"start, full, no file", Path::Start, OwnMount::Way::Full, "No space left on device", false},
        {"start, read-only", Path::Start, OwnMount::Way::ReadOnly, "Read-only file system", true},
        {"first network reading, full, no file", Path::NetworkReading, OwnMount::Way::Full,
         "No space left on device", false},
        {"first network reading, read-only", Path::NetworkReading, OwnMount::Way::ReadOnly,
         "Read-only file system", true},
        {"all switched on, full", Path::SwitchAllOn, OwnMount::Way::Full, "No space left on device", true},
        {"all switched on, read-only", Path::SwitchAllOn, OwnMount::Way::ReadOnly, "Read-only file system",
         true},
    };
    const std::string names[] = {"desk", "shelf", "attic"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bench.startOver();
        bench.controlDir = bench.dir.str("runtime/Corvane/ctl");
        OwnMount ctl(*bench.controlDir);
        ASSERT_TRUE(ctl.mounted());
        bench.gateway.reset();
        bench.makeGateway();
        {
            DeviceStore store(bench.base(), bench.ctlDir());
            for (int i = 0; i < 3; ++i) {
                Device d = device(address(i), names[i], "");
                // Devices with networks of their own are written once the first reading is in.
                if (c.path == Path::NetworkReading)
                    d.egress = policyOf({"svc:Ethernet"});
                d.enabled = c.path != Path::SwitchAllOn || i == 0;
                store.devices.push_back(d);
            }
            store.writeList();
        }
        if (c.fileInPlace && c.path != Path::SwitchAllOn)
            TestSupport::writeFile(bench.clientsPath(), address(0) + "\n");
        if (c.path != Path::SwitchAllOn)
            ctl.make(c.way);
        DevicesModel &m = bench.make(true);
        switch (c.path) {
        case Path::Start:
            break;
        case Path::NetworkReading:
            m.setNet(snapshotWithNetworks());
            m.syncClients();
            break;
        case Path::SwitchAllOn:
            ASSERT_EQ(lines(TestSupport::coreRoutedClients(bench.ctlDir())),
                      std::set<std::string>{address(0)});
            ctl.make(c.way);
            m.enableAll();
            break;
        }

        std::vector<std::string> notRouted;
        for (int i = c.fileInPlace ? 1 : 0; i < 3; ++i)
            notRouted.push_back(names[i] + " (" + address(i) + ")");
        EXPECT_EQ(shownOn(m), c.fileInPlace ? std::set<std::string>{address(0)} : std::set<std::string>{});
        expectCoreRoutesWhatIsShown(m);
        EXPECT_EQ(shown(m.notice()), L::devices::errorNotRoutedSeveral(static_cast<int64_t>(notRouted.size()),
                                                                       Text::join(notRouted, ", "),
                                                                       bench.clientsPath(), c.reason));
        const std::set<std::string> asked = c.path == Path::SwitchAllOn
                                                ? std::set<std::string>{address(0)}
                                                : std::set<std::string>{address(0), address(1), address(2)};
        EXPECT_EQ(savedOn(), asked);

        bench.model.reset(); // the quit
        ctl.free();
        DevicesModel &again = bench.make(true);
        if (c.path == Path::NetworkReading) {
            again.setNet(snapshotWithNetworks());
            again.syncClients();
        }
        EXPECT_EQ(shownOn(again), asked);
        EXPECT_FALSE(again.notice());
        expectCoreRoutesWhatIsShown(again);
        bench.model.reset();
        bench.gateway.reset();
    }
    bench.controlDir.reset();
}

// Remembered logins that could not be saved are saved with the next device list, and their notice
// goes once there is room again.
TEST_F(RoutingListTest, RememberedLoginsAreSavedAgainWithTheDeviceList) {
    SKIP_WITHOUT_OWN_MOUNTS();
    OwnMount data(bench.base());
    ASSERT_TRUE(data.mounted());
    bench.controlDir = bench.dir.str("runtime/Corvane/ctl");
    bench.makeGateway();
    {
        DeviceStore store(bench.base(), bench.ctlDir());
        store.add(device("192.168.1.40", "D", "dave"));
        store.writeList();
    }
    data.make(OwnMount::Way::Full);
    DevicesModel &m = bench.make(true);
    ASSERT_TRUE(m.notice());
    EXPECT_NE(shown(m.notice())->find("No space left on device"), std::string::npos) << *shown(m.notice());

    data.free();
    m.setEnabled("192.168.1.40", false);
    EXPECT_FALSE(m.notice());
    EXPECT_EQ(KnownUsers::open(bench.base() + "/" + KnownUsers::kFileName).entries().size(), 1u);
    bench.controlDir.reset();
}

// ---- the control folder removed during a run

TEST_F(RoutingListTest, AControlFolderRemovedDuringARunIsNamedAndNothingShowsRouted) {
    DevicesModel &m = withList(3, 2, false);
    bench.writeStatus();
    bench.readStatus();
    ASSERT_TRUE(bench.gateway->processAlive());
    ASSERT_TRUE(waitUntil([&] { return !readFile(bench.clientsPath()).empty(); }));

    fs::remove_all(bench.ctlDir());
    bench.readStatus();
    EXPECT_EQ(shown(m.notice()), L::devices::errorControlFolderGone(bench.ctlDir()));

    // Nothing written now reaches the core: a device switched on is not routed, and shows so, as does
    // every other. The saved list keeps the others on, for the next start the notice speaks of.
    m.setEnabled(address(2), true);
    EXPECT_FALSE(m.device(address(2))->enabled);
    EXPECT_EQ(shownOn(m), std::set<std::string>{});
    EXPECT_EQ(shown(m.notice()), L::devices::errorControlFolderGone(bench.ctlDir()));
    EXPECT_FALSE(fs::exists(bench.ctlDir()));
    const std::set<std::string> asked = {address(0), address(1)};
    EXPECT_EQ(savedOn(), asked);

    // Once that core has ended, the folder is made again with the list in it: what was asked is routed.
    bench.writeStatus(FakeStatus().withMode("off"));
    bench.readStatus();
    EXPECT_FALSE(bench.gateway->controlFolderLost());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(bench.clientsPath()); }));
    EXPECT_FALSE(m.notice());
    EXPECT_EQ(shownOn(m), asked);
    expectCoreRoutesWhatIsShown(m);
    m.setEnabled(address(2), true);
    expectCoreRoutesWhatIsShown(m);
}

} // namespace

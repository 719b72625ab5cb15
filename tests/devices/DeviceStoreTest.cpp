// The device store: loading and recovery, edits, the clients file's forms and order, both files on disk,
// and saving that survives being killed at any moment.
#include "devices/DeviceStore.h"

#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Networks::AllowedNet;
using Networks::EgressPolicy;
using Networks::NetKind;
using Strings = std::vector<std::string>;

namespace {

// A failed stat reads as 0, so comparing with 0600 also proves that the file exists, while masking
// with 0077 does not. The 07777 mask keeps the setuid, setgid and sticky bits along with the
// permissions.
unsigned modeOf(const fs::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

Device device(const std::string &ip, const std::string &user = "u", bool enabled = true,
              std::optional<EgressPolicy> egress = std::nullopt) {
    return Device{ip, "n" + ip, user, std::nullopt, std::nullopt, enabled, std::move(egress)};
}

// Keeps the order of store.devices, so comparing the result checks the order as well as the
// members.
Strings addresses(const DeviceStore &store) {
    Strings ips;
    for (const Device &d : store.devices)
        ips.push_back(d.ip);
    return ips;
}

// The store takes two folders, one for devices.json and one for the clients file. Each open()
// builds a new store from what is on disk at that moment, so calling it after a save is a reload.
class DeviceStoreTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir / "ctl"); }
    DeviceStore open() const { return DeviceStore(dir.string(), (dir / "ctl").string()); }
    fs::path list() const { return dir / "devices.json"; }
    fs::path clients() const { return dir / "ctl" / "clients"; }
    // Must be declared before dir, which is initialised from its path; members are built in the
    // order of their declaration.
    TestSupport::TempDir tmp{"cv-store-"};
    const fs::path dir = tmp.path();
};

TEST_F(DeviceStoreTest, FirstLaunchIsEmptyWithoutBackup) {
    DeviceStore store = open();
    EXPECT_TRUE(store.devices.empty());
    EXPECT_FALSE(store.setAsideCopy);
    EXPECT_FALSE(fs::exists(dir / "devices.json.broken"));
}

TEST_F(DeviceStoreTest, UnreadableListIsSetAsideBesideEveryOlderCopy) {
    // Nested deeper than any version writes: refused before it is built, like any other bad list.
    const std::string deep = std::string(8 << 20, '[');
    // 3 MiB of empty objects: read in one pass, and no list of devices.
    std::string wide = "[{}";
    // Each turn adds three bytes and the closing bracket needs one more, hence the 4: the text
    // ends at 3 MiB or just under. That is below the 4 MiB limit, so its content gets it refused
    // and not its size.
    while (wide.size() + 4 <= (3 << 20))
        wide += ",{}";
    wide += "]";
    int copies = 0;
    // The short rows fail in different ways: broken syntax, an object in place of the list, a
    // missing name, a string for enabled, an empty file, and bytes that are not UTF-8. Each turn
    // overwrites the "[]" saved by the turn before, so every row has a new file to set aside.
    for (const std::string &content :
         {std::string("{ broken json"), std::string("{\"ip\":\"192.168.1.2\"}"),
          std::string("[{\"ip\":\"192.168.1.2\"}]"),
          std::string("[{\"ip\":\"192.168.1.2\",\"name\":\"n\",\"enabled\":\"yes\"}]"), std::string(),
          std::string("[\"\xff\xfe\"]"), deep, wide}) {
        // The two long rows hold megabytes; a failure message shows only their first 80
        // characters.
        const std::string shown = content.substr(0, 80);
        TestSupport::writeFile(list(), content);
        DeviceStore store = open();
        EXPECT_TRUE(store.devices.empty()) << shown;
        // Reading writes nothing: the file stays until its replacement is in place.
        EXPECT_FALSE(store.setAsideCopy) << shown;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts in full on a
        // failure.
        EXPECT_TRUE(TestSupport::readFile(list()) == content) << shown;
        // The save is what moves the refused file aside, and only after it does setAsideCopy name
        // the copy.
        ASSERT_TRUE(store.save()) << shown;
        EXPECT_EQ(TestSupport::readFile(list()), "[]\n") << shown;
        // The first copy keeps the name it always had; later ones take the next free name.
        ++copies;
        // There is no "-1": the second copy is devices.json.broken-2 and the eighth
        // devices.json.broken-8.
        std::string name =
            copies == 1 ? "devices.json.broken" : "devices.json.broken-" + std::to_string(copies);
        EXPECT_TRUE(TestSupport::readFile(dir / name) == content) << shown;
        EXPECT_EQ(fs::path(store.setAsideCopy.value_or("")).filename(), name) << shown;
    }
    // Seven more copies were made since, and none of them replaced the first.
    EXPECT_EQ(TestSupport::readFile(dir / "devices.json.broken"), "{ broken json");
}

// Four MiB, as for the remembered logins: decoding a larger file would cost far more than the file.
TEST_F(DeviceStoreTest, ListLargerThanFourMiBIsSetAside) {
    std::string padded = R"([{"ip":"192.168.1.2","name":"n","user":"u","enabled":true,"pad":")";
    // The 3 is the length of the closing quote, brace and bracket, so the padded text comes to
    // exactly 4,194,304 bytes, the largest size still read.
    padded += std::string((4u << 20) - padded.size() - 3, 'x') + "\"}]";
    ASSERT_EQ(padded.size(), 4u << 20);
    TestSupport::writeFile(list(), padded);
    EXPECT_EQ(addresses(open()), Strings{"192.168.1.2"});
    // Puts one more x inside the pad string, before the three closing characters. The JSON stays
    // valid and is one byte over the limit, so size alone decides. insert also changes padded
    // itself, which the last check compares with the copy.
    TestSupport::writeFile(list(), padded.insert(padded.size() - 3, "x"));
    DeviceStore store = open();
    EXPECT_TRUE(store.devices.empty());
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(store.setAsideCopy);
    EXPECT_TRUE(TestSupport::readFile(dir / "devices.json.broken") == padded);
}

// What a later version adds under keys of its own is ignored, however it nests, at every level of the
// list; a policy that cannot be read leaves its device following this computer.
TEST_F(DeviceStoreTest, KeysOfALaterVersionAreIgnoredWhateverTheyHold) {
    // Expected where the unknown key sits beside "allowed" or inside one of its networks: the
    // policy around it must still be read in full.
    const EgressPolicy vpn{{AllowedNet{"vpn:Work", "Work", NetKind::vpn}}};
    struct Case {
        std::string device;
        std::optional<EgressPolicy> egress;
    };
    // The first two rows put the unknown key on the device, the next two inside its policy. In the
    // last row "key" itself is an object, so the policy is unreadable and is dropped, while the
    // device stays.
    const Case cases[] = {
        {R"({"ip":"192.168.1.2","name":"n","extra":{"added":{"by":[{"tool":[[{"v":1}]]}]}}})", std::nullopt},
        {R"({"ip":"192.168.1.2","name":"n","later":)" + std::string(50, '[') + std::string(50, ']') + "}",
         std::nullopt},
        {R"({"ip":"192.168.1.2","name":"n","egress":{"allowed":[{"key":"vpn:Work","name":"Work","kind":"vpn"}],
             "mode":{"since":{"utc":"2031-05-01"}}}})",
         vpn},
        {R"({"ip":"192.168.1.2","name":"n","egress":{"allowed":[{"key":"vpn:Work","name":"Work","kind":"vpn",
             "seen":[{"at":{"utc":[2031,5,1]}}]}]}})",
         vpn},
        {R"({"ip":"192.168.1.2","name":"n","egress":{"allowed":[{"key":{"a":1},"name":"x","kind":"vpn"}]}})",
         std::nullopt},
    };
    for (const Case &c : cases) {
        TestSupport::writeFile(list(), "[" + c.device + "]");
        DeviceStore store = open();
        EXPECT_FALSE(store.setAsideCopy) << c.device;
        // An ASSERT, because the checks after it index the first device.
        ASSERT_EQ(addresses(store), Strings{"192.168.1.2"}) << c.device;
        EXPECT_EQ(store.devices[0].name, "n");
        EXPECT_EQ(store.devices[0].egress, c.egress) << c.device;
    }
}

TEST_F(DeviceStoreTest, LoadDropsInvalidAndRepeatedEntriesWithoutFlag) {
    TestSupport::writeFile(list(), R"([{"ip":"8.8.4.4","name":"x","user":"u"},
        {"ip":"192.168.1.8","name":"bad","user":"-x"},{"ip":"192.168.1.9","name":"ok","user":"u"},
        {"ip":"192.168.1.9","name":"dup","user":"u"},{"ip":"192.168.1.8","name":"good","user":""}])");
    DeviceStore store = open();
    EXPECT_FALSE(store.setAsideCopy);
    EXPECT_EQ(addresses(store), (Strings{"192.168.1.9", "192.168.1.8"})); // file order kept
    EXPECT_EQ(store.devices[0].name, "ok");
    EXPECT_EQ(store.devices[1].name, "good");

    // The save keeps the list as read beside the one it writes; the next save has nothing to keep.
    const std::string asRead = TestSupport::readFile(list());
    // Entries were dropped on loading, so this save would lose them for good without the copy. The
    // list it writes is complete, which is why the second save makes no devices.json.broken-2.
    ASSERT_TRUE(store.save());
    EXPECT_EQ(TestSupport::readFile(dir / "devices.json.broken"), asRead);
    EXPECT_EQ(open().devices.size(), 2u);
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(fs::exists(dir / "devices.json.broken-2"));
}

TEST_F(DeviceStoreTest, AddKeepsAddressOrderAndRefusesBadDevices) {
    DeviceStore store = open();
    for (const char *ip : {"192.168.1.100", "192.168.1.3", "192.168.1.20", "10.0.2.5"})
        EXPECT_TRUE(store.add(device(ip)));
    EXPECT_EQ(addresses(store), (Strings{"10.0.2.5", "192.168.1.3", "192.168.1.20", "192.168.1.100"}));
    // Refused in turn: an address already in the list, an address outside the accepted ranges, and
    // a login starting with a dash, which ssh would read as an option. An empty login is accepted,
    // so the list ends with five devices.
    EXPECT_FALSE(store.add(device("192.168.1.3")));
    EXPECT_FALSE(store.add(device("8.8.8.8")));
    EXPECT_FALSE(store.add(device("192.168.1.5", "-oProxyCommand=x")));
    EXPECT_TRUE(store.add(device("192.168.1.6", "")));
    EXPECT_EQ(store.devices.size(), 5u);
}

TEST_F(DeviceStoreTest, UpdateChangesOnlyAcceptableFieldsAndNormalisesTheMAC) {
    DeviceStore store = open();
    store.add(device("192.168.1.2", "alice"));
    // Each field is judged by itself: the empty name and the login "-x" are refused, yet the MAC
    // of the same call is taken, in lower case and with its last part padded from F to 0f.
    store.update("192.168.1.2", std::string(), std::string("-x"), std::string("AA:BB:CC:DD:EE:F"));
    EXPECT_EQ(store.devices[0].name, "n192.168.1.2");
    EXPECT_EQ(store.devices[0].user, "alice");
    EXPECT_EQ(store.devices[0].mac, "aa:bb:cc:dd:ee:0f");
    // The name keeps its outer spaces, and a MAC that cannot be parsed is stored as typed. The
    // empty login is refused here, although add accepts one.
    store.update("192.168.1.2", std::string(" Box "), std::string(""), std::string("not-a-mac"));
    EXPECT_EQ(store.devices[0].name, " Box ");
    EXPECT_EQ(store.devices[0].user, "alice");
    EXPECT_EQ(store.devices[0].mac, "not-a-mac");
    // In update, nullopt means "leave this field alone"; it does not clear it.
    store.update("192.168.1.2", std::nullopt, std::string("bob"), std::nullopt);
    EXPECT_EQ(store.devices[0].user, "bob");
    EXPECT_EQ(store.devices[0].mac, "not-a-mac");
    DeviceStore before = store;
    // An address that is not in the list changes nothing and adds no device.
    store.update("192.168.1.99", std::string("x"), std::string("y"), std::string("1:2:3:4:5:6"));
    EXPECT_EQ(store.devices, before.devices);
}

TEST_F(DeviceStoreTest, FieldSettersAndRemove) {
    DeviceStore store = open();
    store.add(device("192.168.1.2"));
    store.add(device("192.168.1.3"));
    EgressPolicy policy{{AllowedNet{"svc:A", "A", NetKind::physical}}};
    store.setViaApp("192.168.1.2", true);
    store.setEnabled("192.168.1.2", false);
    store.setEgress("192.168.1.2", policy);
    EXPECT_EQ(store.devices[0].viaApp, true);
    EXPECT_FALSE(store.devices[0].enabled);
    EXPECT_EQ(store.devices[0].egress, policy);
    // Here nullopt does clear the field, unlike in update: the device goes back to having no
    // choice of its own.
    store.setViaApp("192.168.1.2", std::nullopt);
    store.setEgress("192.168.1.2", std::nullopt);
    // Tests whether the optionals hold a value; a viaApp holding false would still count as set
    // and fail this check.
    EXPECT_FALSE(store.devices[0].viaApp || store.devices[0].egress);
    // Removing an address that is not listed has no effect on the others.
    store.remove("192.168.1.9");
    store.remove("192.168.1.2");
    EXPECT_EQ(addresses(store), (Strings{"192.168.1.3"}));
}

// One row of the clients file test: the devices and extra addresses that go in, and the exact text
// that must come out. An empty resolve stands for a caller without a resolver.
struct ClientsCase {
    const char *name;
    std::vector<Device> devices;
    DeviceStore::Resolver resolve;
    Strings extra;
    std::string expected;
};

// A line has one of three forms: the bare address for an enabled device without a policy, "off",
// or "allow=" with interface names. An enabled device with a policy becomes "off" when there is no
// resolver or no usable name, and never takes the bare form, which would drop its restriction.
std::vector<ClientsCase> clientsCases() {
    EgressPolicy policy{{AllowedNet{"svc:Ethernet", "Ethernet", NetKind::physical}}};
    // A resolver that gives the same names for any policy. It holds its own copy of them, because
    // the rows outlive this function.
    auto fixed = [](Strings names) { return [names](const EgressPolicy &) { return names; }; };
    Strings twelve;
    // Four names more than a line may carry: en8 to en11 must be cut.
    for (int i = 0; i < 12; ++i)
        twelve.push_back("en" + std::to_string(i));
    return {
        {"enabled without policy",
         {device("192.168.1.120"), device("192.168.1.115")},
         {},
         {},
         "192.168.1.115\n192.168.1.120\n"},
        {"disabled",
         {device("192.168.1.115"), device("192.168.1.120", "u", false)},
         {},
         {},
         "192.168.1.115\n192.168.1.120 off\n"},
        {"policy without resolver", {device("192.168.1.2", "u", true, policy)}, {}, {}, "192.168.1.2 off\n"},
        {"allow list keeps order and drops repeats",
         {device("192.168.1.2", "u", true, policy)},
         fixed({"en1", "utun4", "en1"}),
         {},
         "192.168.1.2 allow=en1,utun4\n"},
        {"Linux names",
         {device("192.168.1.2", "u", true, policy)},
         fixed({"enp3s0", "eth0.100", "br-1a2b3c", "wg0-mullvad", "tailscale0", "nordlynx"}),
         {},
         "192.168.1.2 allow=enp3s0,eth0.100,br-1a2b3c,wg0-mullvad,tailscale0,nordlynx\n"},
        {"unsafe names never reach the file",
         {device("192.168.1.2", "u", true, policy)},
         fixed({"en1; rm -rf /", "$(id)", "a b", "en1,en2", "x=y", "-en1", ".en1", "",
                "averyveryverylongname0"}),
         {},
         "192.168.1.2 off\n"},
        {"at most eight names",
         {device("192.168.1.2", "u", true, policy)},
         fixed(twelve),
         {},
         "192.168.1.2 allow=en0,en1,en2,en3,en4,en5,en6,en7\n"},
        {"extra addresses after the devices, sorted, filtered",
         {device("192.168.1.115")},
         {},
         {"192.168.1.189", "192.168.1.115", "nope", "10.0.0.9", "8.8.8.8"},
         "192.168.1.115\n10.0.0.9\n192.168.1.189\n"},
        {"empty", {}, {}, {}, ""},
    };
}

TEST_F(DeviceStoreTest, ClientsTextForms) {
    for (const ClientsCase &c : clientsCases()) {
        DeviceStore store = open();
        // Assigned directly and not through add, so the devices may be out of order. The first row
        // lists .120 before .115, and clientsText has to sort them itself.
        store.devices = c.devices;
        EXPECT_EQ(store.clientsText(c.resolve, c.extra), c.expected) << c.name;
    }
}

TEST_F(DeviceStoreTest, ResolverIsAskedOncePerEnabledDeviceWithPolicyInAddressOrder) {
    EgressPolicy a{{AllowedNet{"k:a", "a", NetKind::vpn}}}, b{{AllowedNet{"k:b", "b", NetKind::vpn}}};
    DeviceStore store = open();
    // Only .30 and .4 are both enabled and under a policy. They stand here in reverse order, so
    // being asked for k:a first shows that the resolver follows the addresses and not the list.
    store.devices = {device("192.168.1.30", "u", true, b), device("192.168.1.4", "u", true, a),
                     device("192.168.1.5", "u", false, a), device("192.168.1.6")};
    Strings asked;
    store.clientsText([&](const EgressPolicy &p) {
        asked.push_back(p.allowed[0].key);
        // An empty answer is still an answer: the resolver is not asked a second time for the same
        // device.
        return Strings{};
    });
    EXPECT_EQ(asked, (Strings{"k:a", "k:b"}));
}

TEST_F(DeviceStoreTest, SaveWritesBothPrivateFilesAndReloadsEqual) {
    DeviceStore store = open();
    store.add(device("192.168.1.115", "alice"));
    // Sets every optional field, so the reload below covers them all. The device is disabled, and
    // its line is therefore "off" although the resolver offers en1.
    store.add(Device{"192.168.1.120", "Second", "", "aa:bb:cc:dd:ee:ff", true, false,
                     EgressPolicy{{AllowedNet{"svc:Gone", "Gone", NetKind::physical}}}});
    ASSERT_TRUE(store.save([](const EgressPolicy &) { return Strings{"en1"}; }));
    EXPECT_EQ(modeOf(list()), 0600u);
    EXPECT_EQ(modeOf(clients()), 0600u);
    EXPECT_EQ(TestSupport::readFile(clients()), "192.168.1.115\n192.168.1.120 off\n");
    EXPECT_EQ(open().devices, store.devices);
    // Leaves one device in the file, so each key searched for below belongs to it.
    store.remove("192.168.1.115");
    ASSERT_TRUE(store.save());
    std::string text = TestSupport::readFile(list());
    // The keys stand in alphabetical order. The name is searched together with its value, because
    // the network inside the policy has a "name" key too, and it comes earlier in the text.
    EXPECT_LT(text.find("\"egress\""), text.find("\"enabled\""));
    EXPECT_LT(text.find("\"mac\""), text.find("\"name\": \"Second\""));
    EXPECT_LT(text.find("\"user\""), text.find("\"viaApp\""));
    EXPECT_NE(text.find("\n  "), std::string::npos); // pretty printed
}

TEST_F(DeviceStoreTest, WriteClientsLeavesTheListAlone) {
    DeviceStore store = open();
    store.add(device("192.168.1.115"));
    // No device has a policy here, so an empty resolver is enough; the extra address follows the
    // device.
    ASSERT_TRUE(store.writeClients({}, {"192.168.1.189"}));
    EXPECT_EQ(TestSupport::readFile(clients()), "192.168.1.115\n192.168.1.189\n");
    EXPECT_FALSE(fs::exists(list()));
}

// A device the user just switched off must stop being routed even when devices.json cannot be written.
TEST_F(DeviceStoreTest, FailedListWriteStillWritesTheClientsFile) {
    // The folder of the list does not exist, so that write must fail, while the folder of the
    // clients file does.
    DeviceStore store((dir / "missing").string(), (dir / "ctl").string());
    store.add(device("192.168.1.115", "u", false));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(TestSupport::readFile(clients()), "192.168.1.115 off\n");
}

TEST_F(DeviceStoreTest, FailedClientsWriteFailsTheSave) {
    // The reverse of the test above: the list is written, but the save still reports failure,
    // because it succeeds only when both files are in place.
    DeviceStore store(dir.string(), (dir / "no-ctl").string());
    store.add(device("192.168.1.115"));
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(fs::exists(list()));
}

// A child saves one of two lists over and over and is killed at a random moment: devices.json always
// parses, holds one of the two lists, and is never readable by others.
TEST_F(DeviceStoreTest, SavingKilledAtRandomMomentsLeavesAWholeFile) {
    // The lists differ in addresses and in length, so a file mixed from both, or a short list
    // written over the start of the long one, could equal neither.
    std::vector<Device> first, second;
    for (int i = 1; i <= 40; ++i)
        first.push_back(device("192.168.1." + std::to_string(i)));
    for (int i = 1; i <= 60; ++i)
        second.push_back(device("10.0.0." + std::to_string(i), "v", i % 2 == 0));
    // Puts a whole file on disk first, because a child may be killed before its first save has
    // finished.
    DeviceStore seed = open();
    seed.devices = first;
    ASSERT_TRUE(seed.save());

    // A fixed seed repeats the same series of delays, up to 4 ms each; where in a save the kill
    // lands still depends on the scheduler.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicros(0, 4000);
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        pid_t child = ::fork();
        // Must stop the test on a failed fork: a child of -1 handed to kill would signal every
        // process this user may signal.
        ASSERT_GE(child, 0);
        // The child stays in its loop until SIGKILL ends it. It must not return from here, or it
        // would run the rest of the tests and delete the folder it shares with the parent.
        if (child == 0) {
            DeviceStore store = open();
            for (unsigned n = 0;; ++n) {
                store.devices = n % 2 ? first : second;
                store.save();
            }
        }
        ::usleep(static_cast<useconds_t>(delayMicros(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read only after waitpid, when no child is writing any more. A damaged file would load as
        // an empty list, which equals neither of the two.
        std::vector<Device> loaded = open().devices;
        ASSERT_TRUE(loaded == first || loaded == second) << "round " << round;
        ASSERT_EQ(modeOf(list()) & 0077, 0u) << "round " << round;
        ASSERT_EQ(modeOf(clients()) & 0077, 0u) << "round " << round;
    }
}

} // namespace

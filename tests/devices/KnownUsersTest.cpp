// Remembered logins: loading filters, remembering by address and MAC, the empty-MAC rule, the file.
#include "devices/KnownUsers.h"

#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A list of empty objects `bytes` long.
std::string wideList(std::size_t bytes) {
    // The opening text is three characters and each further element adds three more. The 4 in the
    // loop leaves room for one element and the closing bracket, so for 4 or more bytes the result
    // never exceeds the request: 10 gives [{},{},{}], exactly 10 characters.
    std::string text = "[{}";
    while (text.size() + 4 <= bytes)
        text += ",{}";
    return text + "]";
}

// Each test starts with an empty list held in memory and a temporary folder of its own. Nothing is
// loaded from the file unless a test calls open itself.
class KnownUsersTest : public ::testing::Test {
protected:
    // Only the path is set here. The file does not exist until a remember call saves it, which the
    // first-launch and invalid-input tests rely on.
    void SetUp() override { known.file = (dir / KnownUsers::kFileName).string(); }
    // Must stay declared before dir, which is initialised from tmp.path(); members are built in
    // the order of their declaration.
    TestSupport::TempDir tmp{"cv-known-"};
    const fs::path dir = tmp.path();
    KnownUsers known;
};

// A missing file is an ordinary start and loads as an empty list.
TEST_F(KnownUsersTest, FirstLaunchIsEmpty) {
    EXPECT_TRUE(KnownUsers::open(known.file).entries().empty());
}

// A refused call and a failed save both return false, so the result alone does not show that
// nothing changed. The list and the file are therefore checked as well.
TEST_F(KnownUsersTest, InvalidAddressOrLoginChangesNothing) {
    for (auto [ip, user] : std::vector<std::pair<std::string, std::string>>{{"8.8.8.8", "bob"},
                                                                            {"192.168.1.0", "bob"},
                                                                            {"192.168.1.255", "bob"},
                                                                            {"192.168.1.2", "-oFoo"},
                                                                            {"192.168.1.2", "a b"},
                                                                            {"192.168.1.2", ""}})
        EXPECT_FALSE(known.remember(ip, user, std::nullopt, std::nullopt)) << ip << " " << user;
    EXPECT_TRUE(known.entries().empty());
    EXPECT_FALSE(fs::exists(known.file));
}

TEST_F(KnownUsersTest, FindsByAddressThenByMAC) {
    EXPECT_TRUE(known.remember("192.168.1.115", "alice", std::nullopt, "lab"));
    EXPECT_TRUE(known.remember("192.168.1.120", "bob", "aa:bb:cc:dd:ee:ff", "lab"));
    // The address is unknown, so the MAC decides, and letter case does not matter in that
    // comparison.
    EXPECT_EQ(known.user("192.168.1.199", "AA:BB:CC:DD:EE:FF"), "bob");
    EXPECT_EQ(known.user("192.168.1.115", std::nullopt), "alice");
    EXPECT_EQ(known.user("192.168.1.199", std::nullopt), std::nullopt);
    // remember has already saved by default, so a fresh load must equal the list in memory.
    EXPECT_EQ(KnownUsers::open(known.file).entries(), known.entries());
}

TEST_F(KnownUsersTest, KnownAddressKeepsNameUnlessANewOneIsGiven) {
    known.remember("192.168.1.115", "alice", std::nullopt, "lab");
    // The address matches, so the entry is updated in place. The login is replaced, the last MAC
    // group F is padded to 0f and lowered, and the empty name leaves "lab" alone.
    known.remember("192.168.1.115", "carol", "AA:BB:CC:DD:EE:F", "");
    ASSERT_EQ(known.entries().size(), 1u);
    EXPECT_EQ(known.entries()[0], (KnownUser{"192.168.1.115", "carol", "aa:bb:cc:dd:ee:0f", "lab"}));
    // An absent name keeps the old one just as an empty name does, while a valid new MAC replaces
    // the stored one.
    known.remember("192.168.1.115", "carol", "11:22:33:44:55:66", std::nullopt);
    EXPECT_EQ(known.entries()[0].mac, "11:22:33:44:55:66");
    EXPECT_EQ(known.entries()[0].name, "lab");
}

TEST_F(KnownUsersTest, AKnownMACMovesItsEntryToTheNewAddress) {
    known.remember("192.168.1.120", "bob", "aa:bb:cc:dd:ee:ff", "box");
    // No entry has this address, but the MAC belongs to the first one. That entry takes the new
    // address and login and keeps its name "box", so the count stays at 1.
    known.remember("192.168.1.121", "bobby", "AA:BB:CC:DD:EE:FF", std::nullopt);
    ASSERT_EQ(known.entries().size(), 1u);
    EXPECT_EQ(known.entries()[0], (KnownUser{"192.168.1.121", "bobby", "aa:bb:cc:dd:ee:ff", "box"}));
    // Found where it is now, never where it was.
    EXPECT_EQ(known.user("192.168.1.120", std::nullopt), std::nullopt);
    EXPECT_EQ(known.user("192.168.1.121", std::nullopt), "bobby");

    // Of two entries with one MAC (a file may hold them), the first moves, and the second is found by
    // that MAC once the first has another.
    TestSupport::writeFile(known.file, R"([{"ip":"192.168.1.130","user":"a","mac":"02:00:00:00:00:09"},
        {"ip":"192.168.1.131","user":"b","mac":"02:00:00:00:00:09"}])");
    KnownUsers two = KnownUsers::open(known.file);
    // The short form 2:0:0:0:0:9 equals 02:00:00:00:00:09, which both entries hold. The first in
    // list order is the one that moves.
    two.remember("192.168.1.132", "c", "2:0:0:0:0:9", std::nullopt, KnownUsers::Write::Later);
    EXPECT_EQ(two.entries()[0].ip, "192.168.1.132");
    EXPECT_EQ(two.user("192.168.1.130", std::nullopt), std::nullopt);
    // Now the address matches, so the first entry only changes its MAC. That leaves the second as
    // the sole holder of the MAC ending in 09.
    two.remember("192.168.1.132", "c", "02:00:00:00:00:10", std::nullopt, KnownUsers::Write::Later);
    EXPECT_EQ(two.user("192.168.1.199", "02:00:00:00:00:09"), "b");
    EXPECT_EQ(two.user("192.168.1.199", "02:00:00:00:00:10"), "c");
}

// A host that only answered a ping has no MAC; it must never take over another device's login.
TEST_F(KnownUsersTest, EmptyOrUnparseableMACNeverMatches) {
    known.remember("192.168.1.120", "bob", "aa:bb:cc:dd:ee:ff", std::nullopt);
    // An empty MAC is stored as no MAC at all, so this adds a second entry and leaves bob's
    // untouched.
    known.remember("192.168.1.50", "eve", "", std::nullopt);
    known.remember("192.168.1.51", "mallory", "junk", std::nullopt);
    ASSERT_EQ(known.entries().size(), 3u);
    EXPECT_EQ(known.entries()[0].ip, "192.168.1.120");
    EXPECT_EQ(known.entries()[0].user, "bob");
    EXPECT_EQ(known.entries()[1].mac, std::nullopt);
    EXPECT_EQ(known.entries()[2].mac, "junk"); // stored as given, matched never
    EXPECT_EQ(known.user("192.168.1.99", ""), std::nullopt);
    EXPECT_EQ(known.user("192.168.1.99", "junk"), std::nullopt);
    // The text equals the MAC stored for mallory, yet text that does not parse is no match, so a
    // fourth entry is added.
    known.remember("192.168.1.60", "trent", "junk", std::nullopt);
    EXPECT_EQ(known.entries().size(), 4u);
    // An empty MAC does not wipe one already known.
    known.remember("192.168.1.120", "bob", "", std::nullopt);
    EXPECT_EQ(known.entries()[0].mac, "aa:bb:cc:dd:ee:ff");
}

TEST_F(KnownUsersTest, NameNeverEmptyAndFallsThroughToMAC) {
    known.remember("192.168.1.10", "a", std::nullopt, "");
    known.remember("192.168.1.11", "b", "02:00:00:00:00:01", "printer");
    EXPECT_EQ(known.name("192.168.1.10", std::nullopt), std::nullopt);
    // The entry at this address has no name, which does not end the search: the MAC leads on to
    // the other entry and its name.
    EXPECT_EQ(known.name("192.168.1.10", "2:0:0:0:0:1"), "printer");
    EXPECT_EQ(known.name("192.168.1.11", std::nullopt), "printer");
}

TEST_F(KnownUsersTest, LoadFiltersEntriesAndRejectsMalformedFiles) {
    struct Case {
        std::string text;
        std::size_t kept;
    };
    const Case cases[] = {
        {R"([{"ip":"8.8.4.4","user":"u"},{"ip":"192.168.1.2","user":"u","mac":null,"name":null,"x":1},
            {"ip":"192.168.1.2","user":"v"},{"ip":"192.168.1.3","user":"-x"}])",
         2},
        {R"([{"ip":"192.168.1.2"}])", 0},
        {R"([{"ip":"192.168.1.2","user":"u","mac":5}])", 0},
        {R"({"ip":"192.168.1.2","user":"u"})", 0},
        {"[1]", 0},
        {"not json", 0},
        {"", 0},
        {"[{\"ip\":\"192.168.1.2\",\"user\":\"\xff\"}]", 0},
        // Keys of a later version are ignored, whatever they hold.
        {R"([{"ip":"192.168.1.2","user":"u","extra":{"added":"2031-05-01","by":{"tool":["x",{"v":[[]]}]}}},
            {"ip":"192.168.1.3","user":"w","later":[[[[[[[[]]]]]]]]}])",
         2},
        // Nested deeper than any version writes: refused before it is built.
        {std::string(1 << 20, '['), 0},
        {R"([{"ip":"192.168.1.2","user":"u","name":["x"]}])", 0},
        // 3 MiB of empty objects: read in one pass, and no entry.
        {wideList(3 << 20), 0},
    };
    for (const Case &c : cases) {
        TestSupport::writeFile(known.file, c.text);
        // The message is cut to 80 characters because some inputs are megabytes long.
        EXPECT_EQ(KnownUsers::open(known.file).entries().size(), c.kept) << c.text.substr(0, 80);
    }
}

TEST_F(KnownUsersTest, FileIsPrivateSortedAndHoldsNoSecrets) {
    // MAC and name are both given, so that all four keys are in the file for the order checks
    // below.
    known.remember("192.168.1.115", "alice", "0:1:2:3:4:5", "lab");
    std::string text = TestSupport::readFile(known.file);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(lower.find("pass"), std::string::npos);
    EXPECT_EQ(lower.find("token"), std::string::npos);
    EXPECT_EQ(text.find("PRIVATE"), std::string::npos);
    EXPECT_LT(text.find("\"ip\""), text.find("\"mac\""));
    EXPECT_LT(text.find("\"mac\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"name\""), text.find("\"user\""));
    struct stat st {};
    ASSERT_EQ(::stat(known.file.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KnownUsersTest, FailedSaveKeepsTheChangeInMemory) {
    // Saving does not create the folder, so the write fails. The call returns false although the
    // entry is kept, unlike a refused address or login, which leaves no entry.
    known.file = (dir / "missing-folder" / KnownUsers::kFileName).string();
    EXPECT_FALSE(known.remember("192.168.1.115", "alice", std::nullopt, std::nullopt));
    EXPECT_EQ(known.entries().size(), 1u);
}

} // namespace

// The tunnel name cache: remembered owners across failed scans, eviction, and the fast path.
#include "networks/TunnelNameCache.h"
#include "networks/TunnelFixtures.h"

#include "foundation/Texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <unistd.h>

using namespace Networks;
namespace Cache = Networks::TunnelNameCache;
namespace F = Networks::Fixtures;

namespace {

// The map key repeats the pid in the row. Several tests pass this table just so that some
// unrelated process is running.
const ProcessTable kVpnHelperRow = {{400, {400, "root", "vpnhelper"}}};
const TunnelProgram kStudio{"utun5", "Studio VPN", "org.example.vpn", false};
const TunnelProgram kOpen{"utun4", "Open Example", "org.example.open", false};

// The cache is state shared by the whole process. Clearing it before and after each test keeps
// results independent of test order and leaves nothing for other suites.
class NameCacheTest : public ::testing::Test {
protected:
    void SetUp() override { Cache::clear(); }
    void TearDown() override { Cache::clear(); }

    // One apply with no sockets and no addresses; returns the programs afterwards.
    static OwnerTable apply(const std::set<std::string> &live, const ProcessTable &processes,
                            OwnerTable programs, const std::vector<UtunSocket> &sockets = {},
                            const std::map<std::string, std::string> &ipv4 = {}) {
        // programs is this helper's own copy. The cache edits it in place, so the returned table
        // shows what was filled in while the caller's table stays as it was.
        Cache::apply(live, processes, sockets, ipv4, programs);
        return programs;
    }

    // A missing entry and an entry without a name both come back empty; tests that must tell them
    // apart look at the table itself.
    static std::optional<std::string> nameOf(const OwnerTable &programs, const std::string &iface) {
        auto it = programs.find(iface);
        return it == programs.end() ? std::nullopt : it->second.name;
    }

    // The test's own pid is the one process certain to be alive, which the fast path needs because
    // it gets no process table.
    static ProcessTable ownRow() {
        int64_t pid = ::getpid();
        return {{pid, {pid, "me", std::string(F::kOpenExampleProgram)}}};
    }
};

} // namespace

TEST_F(NameCacheTest, NameSurvivesAFailedScan) {
    apply({"utun4", "utun5"}, kVpnHelperRow, {{"utun5", kStudio}});
    // This scan finds no owners, so the complete entry for utun5 can only come from the cache.
    // utun5 has to be in the live set, or its entry would be evicted.
    auto programs = apply({"utun4", "utun5"}, kVpnHelperRow, {});
    ASSERT_TRUE(programs.count("utun5"));
    EXPECT_EQ(programs.at("utun5"), kStudio);
}

TEST_F(NameCacheTest, AlternatingScansNeverLoseTheName) {
    // Even passes report the owner and odd passes report nothing, so each odd pass depends on the
    // name surviving from the pass before.
    for (int pass = 0; pass < 6; ++pass) {
        OwnerTable fresh;
        if (pass % 2 == 0)
            fresh["utun5"] = kStudio;
        auto programs = apply({"utun5"}, kVpnHelperRow, fresh);
        EXPECT_EQ(nameOf(programs, "utun5"), "Studio VPN") << "pass " << pass;
    }
}

TEST_F(NameCacheTest, GoneInterfaceIsEvictedAndNotReusedWhenItReturns) {
    apply({"utun5"}, kVpnHelperRow, {{"utun5", kStudio}});
    // utun5 is missing from the live set here, and that alone removes its entry.
    apply({"utun4"}, kVpnHelperRow, {});
    EXPECT_EQ(Cache::stored("utun5"), std::nullopt);
    // An interface that returns may belong to another program, so the old name must not come back
    // with it.
    auto programs = apply({"utun5"}, kVpnHelperRow, {});
    EXPECT_EQ(nameOf(programs, "utun5"), std::nullopt);
}

TEST_F(NameCacheTest, DropsTheNameWhenItsProcessExited) {
    ProcessTable rows = {{300, {300, "alice", std::string(F::kOpenExampleProgram)}}};
    // Unit 5 belongs to utun4, so the socket ties pid 300 to the cached name.
    apply({"utun4"}, rows, {{"utun4", kOpen}}, {{5, 300, std::nullopt}});
    auto entry = Cache::stored("utun4");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->pid, 300);
    // The helper is the last path component of the process's program, not the display name; the
    // two just read alike here.
    EXPECT_EQ(entry->helper, "Open Example");

    // With an empty process table neither pid 300 nor a program called "Open Example" is running,
    // so the entry loses both reasons to stay.
    auto programs = apply({"utun4"}, {}, {});
    EXPECT_EQ(nameOf(programs, "utun4"), std::nullopt);
    EXPECT_EQ(Cache::stored("utun4"), std::nullopt);
}

TEST_F(NameCacheTest, SameProgramUnderANewPidKeepsTheName) {
    ProcessTable rows = {{300, {300, "alice", std::string(F::kOpenExampleProgram)}}};
    apply({"utun4"}, rows, {{"utun4", kOpen}}, {{5, 300, std::nullopt}});
    // Pid 300 is gone, but a row whose program has the remembered helper name is enough to keep
    // the entry.
    ProcessTable restarted = {{310, {310, "alice", std::string(F::kOpenExampleProgram)}}};
    EXPECT_EQ(nameOf(apply({"utun4"}, restarted, {}), "utun4"), "Open Example");
}

TEST_F(NameCacheTest, NamedOwnerKeepsEarlierPidHelperAndAddress) {
    ProcessTable rows = {{300, {300, "alice", std::string(F::kOpenExampleProgram)}}};
    apply({"utun4"}, rows, {{"utun4", kOpen}}, {{5, 300, std::nullopt}}, {{"utun4", "10.8.0.2"}});
    TunnelProgram renamed{"utun4", "Open Example 2", "org.example.open", false};
    apply({"utun4"}, {}, {{"utun4", renamed}});
    EXPECT_EQ(Cache::stored("utun4"), (CachedTunnel{"utun4", "Open Example 2", "org.example.open", 300,
                                                    "Open Example", "10.8.0.2", false}));
}

TEST_F(NameCacheTest, PlaceholderNameIsNeitherStoredNorKept) {
    apply({"utun5"}, kVpnHelperRow, {{"utun5", kStudio}});
    // The title shown for an unknown tunnel looks like a name but says nothing about the owner, so
    // it must not overwrite a real one.
    TunnelProgram placeholder{"utun5", L::network::unknownTunnel("utun5"), std::nullopt, false};
    auto programs = apply({"utun5"}, kVpnHelperRow, {{"utun5", placeholder}});
    EXPECT_EQ(programs.at("utun5"), kStudio);
    EXPECT_EQ(Cache::stored("utun5")->name, "Studio VPN");

    // With nothing cached the placeholder stays in the result as it came, but still gets no entry.
    Cache::clear();
    programs = apply({"utun5"}, kVpnHelperRow, {{"utun5", placeholder}});
    EXPECT_EQ(programs.at("utun5"), placeholder);
    EXPECT_EQ(Cache::stored("utun5"), std::nullopt);
}

TEST_F(NameCacheTest, HiddenOwnerComesBackHidden) {
    ProcessTable rows = {{200, {200, "alice", "/usr/libexec/identityservicesd"}}};
    // A hidden owner has no name, only the flag. It is cached with an empty name string, so an
    // empty name in an entry is valid when the flag is set.
    TunnelProgram system{"utun1", std::nullopt, std::nullopt, true};
    apply({"utun1"}, rows, {{"utun1", system}}, {{2, 200, std::nullopt}});
    EXPECT_EQ(Cache::stored("utun1"),
              (CachedTunnel{"utun1", "", std::nullopt, 200, "identityservicesd", std::nullopt, true}));

    // The second scan knows neither name nor flag. Without the cache a system tunnel would
    // reappear in the list as an unnamed one.
    auto programs =
        apply({"utun1"}, rows, {{"utun1", TunnelProgram{"utun1", std::nullopt, std::nullopt, false}}});
    EXPECT_EQ(programs.at("utun1"), system);
}

TEST_F(NameCacheTest, IsStillValidRules) {
    // The row holds a full path while entries hold only the file name, so "vpnhelper" has to match
    // the last component.
    const ProcessTable rows = {{400, {400, "root", "/opt/x/vpnhelper"}}};
    struct Case {
        const char *name;
        CachedTunnel entry;
        bool valid;
    };
    // A pid with a row is enough by itself. Otherwise a remembered helper must be running under
    // exactly the same name. An entry with neither pid nor helper cannot be disproved and stays
    // valid.
    const std::vector<Case> cases = {
        {"pid with a row", {"utun5", "S", std::nullopt, 400, std::nullopt, std::nullopt, false}, true},
        {"gone pid, helper runs", {"utun5", "S", std::nullopt, 401, "vpnhelper", std::nullopt, false}, true},
        {"gone pid, helper gone", {"utun5", "S", std::nullopt, 401, "other", std::nullopt, false}, false},
        {"gone pid, empty helper", {"utun5", "S", std::nullopt, 401, "", std::nullopt, false}, false},
        {"no process information",
         {"utun5", "S", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
         true},
        {"helper compared exactly",
         {"utun5", "S", std::nullopt, std::nullopt, "VPNHelper", std::nullopt, false},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cache::isStillValid(c.entry, rows), c.valid);
    }
}

TEST_F(NameCacheTest, FastPathWithTheSameAddressAndALivePid) {
    // Stores pid, helper and address together; the fast path below compares the address and checks
    // that the pid is alive.
    apply({"utun4"}, ownRow(), {{"utun4", kOpen}}, {{5, ::getpid(), std::nullopt}}, {{"utun4", "10.8.0.2"}});

    auto cached = Cache::cachedProgramsIfComplete({"utun4"}, {{"utun4", "10.8.0.2"}});
    ASSERT_TRUE(cached);
    EXPECT_EQ(nameOf(*cached, "utun4"), "Open Example");

    // utun5 has an address but no entry, so the whole answer is refused; a partial table would
    // hide that a scan is needed.
    EXPECT_EQ(
        Cache::cachedProgramsIfComplete({"utun4", "utun5"}, {{"utun4", "10.8.0.2"}, {"utun5", "10.9.0.2"}}),
        std::nullopt);
    EXPECT_TRUE(Cache::stored("utun4")) << "a missing entry keeps the others";

    EXPECT_EQ(Cache::cachedProgramsIfComplete({"utun4"}, {{"utun4", "10.8.0.9"}}), std::nullopt);
    EXPECT_EQ(Cache::stored("utun4"), std::nullopt);
}

TEST_F(NameCacheTest, FastPathWithoutAddressesIsEmptyNotNone) {
    apply({"utun4"}, ownRow(), {{"utun4", kOpen}});
    // No interface has an address, so nothing needs a name. The empty table means "complete, no
    // scan needed", whereas an empty optional asks for a scan.
    auto cached = Cache::cachedProgramsIfComplete({"utun4"}, {});
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->empty());
}

TEST_F(NameCacheTest, FastPathDropsEntriesWithDeadOrBogusPids) {
    // None of these may pass as a live owner. 0 and -1 do not stand for a single process, and 1 is
    // refused although such a process exists. The fourth value is widened before adding one, as
    // the sum would overflow in 32 bits; cut back to 32 bits it would turn negative.
    const std::vector<int64_t> bogus = {0,
                                        1,
                                        -1,
                                        int64_t(std::numeric_limits<int32_t>::max()) + 1,
                                        std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::min()};
    for (int64_t pid : bogus) {
        SCOPED_TRACE(pid);
        // Planted directly and anew in each round, because the failed lookup evicts the entry.
        Cache::setEntryForTesting(
            CachedTunnel{"utun4", "Open Example", "org.example.open", pid, std::nullopt, "10.8.0.2", false});
        EXPECT_EQ(Cache::cachedProgramsIfComplete({"utun4"}, {{"utun4", "10.8.0.2"}}), std::nullopt);
        EXPECT_EQ(Cache::stored("utun4"), std::nullopt);
    }
}

TEST_F(NameCacheTest, PidComesFromTheSocketOfTheMappedInterface) {
    // Units 5 and 6 onto utun4 and utun5; a later socket of the same unit wins.
    ProcessTable rows = {{300, {300, "alice", std::string(F::kOpenExampleProgram)}},
                         {400, {400, "root", "vpnhelper"}}};
    std::vector<UtunSocket> sockets = {
        {5, 111, std::nullopt}, {5, 300, std::nullopt}, {6, 400, std::nullopt}};
    apply({"utun4", "utun5"}, rows, {{"utun4", kOpen}, {"utun5", kStudio}}, sockets);
    // Pid 111 came first for unit 5 and has no row; the later socket with pid 300 replaced it.
    EXPECT_EQ(Cache::stored("utun4")->pid, 300);
    EXPECT_EQ(Cache::stored("utun5")->pid, 400);
    EXPECT_EQ(Cache::stored("utun5")->helper, "vpnhelper");
}

TEST_F(NameCacheTest, ClearForgetsEveryEntry) {
    apply({"utun5"}, kVpnHelperRow, {{"utun5", kStudio}});
    Cache::clear();
    EXPECT_EQ(Cache::stored("utun5"), std::nullopt);
}

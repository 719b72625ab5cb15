// The updater end to end against a local HTTPS release host: the check, the signed list, the download,
// every verification, the in-place swap with relaunch and the copy into Downloads.
#include "updater/Updater.h"

#include "gateway/FakeCore.h"
#include "gateway/GatewayModel.h"
#include "platform/Opener.h"

#include "ReleaseServer.h"
#include "UpdaterTestSupport.h"

#include <QCryptographicHash>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using TestSupport::TempDir;
using UpdaterTest::TestKey;

// The updater's feed address and the fake server's answers share these paths. Change one here and
// both sides follow, query string included.
const std::string kFeedPath = "/repos/mirrowfen/corvane/releases?per_page=15";
const std::string kSumsPath = "/dl/SHA256SUMS.txt";
// These are positions in ReleaseServer::kHosts, not addresses. The same number goes to url(),
// answer(), redirect() and requested().
constexpr int kApiHost = 0;
constexpr int kUntrustedHost = 1;
constexpr int kAssetHost = 2;

std::string sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

QByteArray fileBytes(const fs::path &path) {
    return QByteArray::fromStdString(TestSupport::readFile(path));
}

// A release image with its file name and its line in the checksum list.
struct Image {
    std::string name;
    QByteArray bytes;
    // The digest is computed at each call, so the line fits whatever bytes the image holds now. An
    // altered image thus gets a matching line and passes the checksum step, unless a case serves
    // the list of another image.
    std::string sumsLine() const { return sha256(bytes) + "  " + name + "\n"; }
};

// The releases every scenario draws on, made once with make-release and a key of this test run.
struct Releases {
    // The folder comes first because both keys write their PEM file into it while they are
    // initialised.
    TempDir dir{"cv-upd-releases-"};
    TestKey key{dir.path() / "key"};
    TestKey otherKey{dir.path() / "other-key"};
    Image good;      // 2.0
    Image downgrade; // 0.9
    Image tamperedManifest;
    std::string log;

    // The good image must exist before editManifest unpacks it. Each build has its own subfolder,
    // such as good/build and good/out, so the versions do not mix.
    Releases() {
        good = build("2.0", "good");
        downgrade = build("0.9", "old");
        tamperedManifest = editManifest(good, "tampered");
    }

    Image build(const std::string &version, const std::string &name) {
        UpdaterTest::makeFakeBuild(dir.path() / name / "build", version, UpdaterTest::markerProgram());
        fs::path out = dir.path() / name / "out";
        std::string file = UpdaterTest::makeRelease(dir.path() / name / "build", key, out, &log);
        return Image{file, fileBytes(out / file)};
    }

    // The good image with one word of its manifest changed after signing.
    Image editManifest(const Image &from, const std::string &name) {
        // Unpacks the image, edits the manifest and packs it again under the same file name. Since
        // the checksum list is later signed for the new bytes, the download and its SHA-256 pass,
        // and the refusal has to come from the check of the bundle itself.
        fs::path work = dir.path() / name;
        fs::create_directories(work / "tree");
        TestSupport::writeFile(work / from.name, from.bytes.toStdString());
        UpdaterTest::run("/bin/tar", {"-xzf", (work / from.name).string(), "-C", (work / "tree").string()});
        fs::path manifest = work / "tree/Corvane.app/Contents/_CodeSignature/manifest";
        std::string text = TestSupport::readFile(manifest);
        // The 7 in the replace call is the length of "build 7"; the 7 in the text is the
        // CFBundleVersion that makeFakeBuild writes. Were the words absent, find would return npos
        // and replace would throw, so an unedited image cannot slip through.
        text.replace(text.find("build 7"), 7, "build 8");
        TestSupport::writeFile(manifest, text);
        fs::path out = work / "out.tar.gz";
        UpdaterTest::run("/bin/tar", {"-czf", out.string(), "-C", (work / "tree").string(), "Corvane.app"});
        return Image{from.name, fileBytes(out)};
    }
};

// Made on the first call and shared by every later test in the process, so treat it as read-only
// and copy an image before changing its bytes. It is never deleted, so its destructor does not run
// at exit.
Releases &releases() {
    static Releases *r = new Releases();
    return *r;
}

// Gives the updater the pid of a real process. A failed spawn returns 0, which endApp takes as
// "nothing to stop". The child ends by itself after 60 seconds if nobody kills it.
pid_t spawnSleeper() {
    pid_t pid = 0;
    char arg0[] = "/bin/sleep";
    char arg1[] = "60";
    char *argv[] = {arg0, arg1, nullptr};
    return ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

// Every file under a folder with its content.
std::map<std::string, std::string> snapshot(const fs::path &folder) {
    // Keys are paths relative to the folder, so "Corvane.app" maps to "<folder>" and
    // "Corvane.app/Contents/Info.plist" to its text. Empty folders therefore count in a
    // comparison, but permissions and times do not. A folder that cannot be opened gives an empty
    // map instead of an exception.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files[it->path().lexically_relative(folder).string()] =
            it->is_regular_file() ? TestSupport::readFile(it->path()) : std::string("<folder>");
    return files;
}

// Lists direct children only, in no fixed order, so compare it with lists of at most one name. A
// missing folder also gives an empty list.
std::vector<std::string> names(const fs::path &folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        found.push_back(entry.path().filename().string());
    return found;
}

// One updater with its seams pointed into a private folder, a release host and a fake running app.
struct Flow {
    // Members are initialised in this order: the server and all paths need the root folder, and
    // the updater comes last because its callbacks use the fields above it.
    TempDir root{"cv-upd-flow-"};
    ReleaseServer server{root.path()};
    fs::path apps = root.path() / "apps";
    fs::path bundle = apps / "Corvane.app";
    fs::path tmp = root.path() / "tmp";
    fs::path downloads = root.path() / "downloads";
    pid_t app = spawnSleeper(); // stands for the running Corvane
    // The isWritable callback reads this when it is called, so a test can still change it after
    // the updater was built.
    bool writable = true;
    bool terminated = false;
    std::vector<std::string> opened;
    // Every state announced by stateChanged, in order. noProgressAfterVerifying reads the sequence
    // afterwards.
    std::vector<Updater::State> states;
    std::unique_ptr<Updater> updater;

    Flow() {
        fs::create_directories(tmp);
        fs::create_directories(downloads);
        // The installed app is version 1.0 and has no signature manifest, since only make-release
        // adds one. The success test uses both facts to tell the new bundle from the old.
        UpdaterTest::makeFakeBuild(apps, "1.0", UpdaterTest::markerProgram());
        // The hook is global and captures this object, so the destructor has to clear it before
        // the next test.
        Opener::setOpenerForTesting([this](const std::string &target) {
            opened.push_back(target);
            return true;
        });
        UpdaterSettings s;
        // Only loopback addresses are trusted here. The address behind kUntrustedHost is left out,
        // and the redirect and link tests depend on that.
        s.trust = TrustList{"127.0.0.1", "127.0.0.1", "127.0.0.3", "127.0.0.4", ".invalid"};
        s.feedURL = server.url(kApiHost, kFeedPath);
        s.publicKey = releases().key.publicKey();
        s.caCertificates = server.authority();
        // The version that releases are measured against: 2.0 is an update, 0.9 a downgrade. It
        // also appears in the expected UpToDate state.
        s.shortVersion = "1.0";
        s.bundlePath = bundle.string();
        s.pid = int32_t(app);
        // Stands for the app quitting. The sleeper is killed and reaped before this returns, so
        // its pid is really gone when the updater goes on.
        s.terminate = [this] {
            terminated = true;
            endApp();
        };
        s.isWritable = [this](const std::string &) { return writable; };
        s.tempDir = tmp.string();
        s.downloadsDir = downloads.string();
        updater = std::make_unique<Updater>(std::move(s));
        QObject::connect(updater.get(), &Updater::stateChanged,
                         [this] { states.push_back(updater->state()); });
    }

    ~Flow() {
        // Goes first, so that no callback reaches the fields below while they are being taken
        // down.
        updater.reset();
        // The destroyed updater cancelled its requests; the process must not move on (or exit) while one
        // still uses Qt's network classes on the I/O pool.
        EXPECT_TRUE(TestSupport::waitUntil([] { return UpdateHttp::running() == 0; }));
        endApp();
        Opener::setOpenerForTesting({});
    }

    // Called by the terminate callback and again by the destructor. Setting app to 0 makes the
    // second call do nothing, so a reused pid is never killed. Without the waitpid the child would
    // stay a zombie whose pid still looks alive.
    void endApp() {
        // A pid of 0 must not reach kill, which would then signal the whole process group of the
        // test.
        if (app > 0) {
            ::kill(app, SIGKILL);
            ::waitpid(app, nullptr, 0);
            app = 0;
        }
    }

    // The feed with one release: the image on the asset host, the list on the API host.
    void serveRelease(const Image &image, const std::string &tag = "v2.0", std::optional<int64_t> size = {}) {
        std::string imageURL = server.url(kAssetHost, "/dl/" + image.name);
        // In the raw string \n is a backslash and a letter, which the JSON parser turns into the
        // line break that the notes test expects. The announced size is the image's real size
        // unless the caller passes another.
        std::string feed = R"([{"tag_name":")" + tag + R"(","name":"Corvane","body":"- faster\n- safer",)" +
                           R"("html_url":")" +
                           server.url(kApiHost, "/mirrowfen/corvane/releases/tag/" + tag) +
                           R"(","draft":false,"prerelease":false,"assets":[{"name":")" + image.name +
                           R"(","browser_download_url":")" + imageURL + R"(","size":)" +
                           std::to_string(size.value_or(image.bytes.size())) +
                           R"(},{"name":"SHA256SUMS.txt","browser_download_url":")" +
                           server.url(kApiHost, kSumsPath) + R"("}]}])";
        // Tests call answer() or redirect() again for these paths after serveRelease, and count on
        // the later call replacing the earlier one.
        server.answer(kApiHost, kFeedPath, {200, QByteArray::fromStdString(feed), {}});
        server.answer(kAssetHost, "/dl/" + image.name, {200, image.bytes, {}});
        serveSums(releases().key.signedText(image.sumsLine()));
    }

    // Serves the text exactly as given. The caller decides whether it carries a signature and by
    // which key.
    void serveSums(const std::string &text) {
        server.answer(kApiHost, kSumsPath, {200, QByteArray::fromStdString(text), {}});
    }

    bool settle() {
        // A successful install ends with terminate called while the state is still Installing, so
        // the flag counts as an end too. The result is false if neither happens within 60 seconds.
        return TestSupport::waitUntil([this] { return !updater->isWorking() || terminated; },
                                      std::chrono::seconds(60));
    }

    // Returns a copy, so the release stays valid when install moves the updater to another state.
    // Any state but Available gives nullopt, and failure() then tells the reason.
    std::optional<UpdateReleaseInfo> check() {
        updater->checkForUpdates();
        EXPECT_TRUE(settle());
        auto *available = std::get_if<UpdaterState::Available>(&updater->state());
        if (!available)
            return std::nullopt;
        return available->release;
    }

    std::string failure() const {
        auto *failed = std::get_if<UpdaterState::Failed>(&updater->state());
        // The placeholder matches none of the expected messages, so a test that wanted a failure
        // shows plainly that there was none.
        return failed ? failed->message : "(not failed)";
    }

    // Progress reports never come after the verification began.
    bool noProgressAfterVerifying() const {
        // The flag stays set once Verifying was seen. Downloading, Verifying, Installing passes;
        // Downloading, Verifying, Downloading fails. A run that never reached Verifying passes as
        // well.
        bool verifying = false;
        for (const auto &state : states) {
            verifying = verifying || std::holds_alternative<UpdaterState::Verifying>(state);
            if (verifying && std::holds_alternative<UpdaterState::Downloading>(state))
                return false;
        }
        return true;
    }
};

class UpdaterFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::app();
        // Without a built release no scenario means anything, so the test stops here and prints
        // the output of make-release.
        ASSERT_FALSE(releases().good.name.empty()) << releases().log;
        ASSERT_TRUE(flow.server.ok());
    }
    // A fresh server, folder tree, sleeper and updater for each test. As a member it is built
    // before SetUp runs; UpdaterEnvironment has made the application object by then.
    Flow flow;
};

TEST_F(UpdaterFlowTest, FeedAnswersDecideTheCheck) {
    struct Case {
        int status;
        QByteArray body;
        Updater::State expected;
    };
    // A 404 and an empty list both count as up to date, while a 500 and a JSON object instead of a
    // list are failures. The last body is 4 << 20 = 4194304 opening brackets, which must end at
    // the depth limit of 8 and not exhaust the stack.
    const std::vector<Case> cases = {
        {404, "{}", UpdaterState::UpToDate{"1.0"}},
        {500, "oops", UpdaterState::Failed{"Couldn't check for updates: HTTP 500"}},
        {200, R"({"message":"rate limited"})",
         UpdaterState::Failed{"Couldn't check for updates: The feed is not a list of releases."}},
        {200, "[]", UpdaterState::UpToDate{"1.0"}},
        {200, QByteArray(4 << 20, '['),
         UpdaterState::Failed{"Couldn't check for updates: The document is nested deeper than 8 levels."}},
    };
    for (const Case &c : cases) {
        flow.server.answer(kApiHost, kFeedPath, {c.status, c.body, {}});
        flow.updater->checkForUpdates();
        ASSERT_TRUE(flow.settle());
        // Only 80 bytes of the body go into the message, as the last case is 4 MiB long.
        EXPECT_EQ(flow.updater->state(), c.expected) << c.status << " " << c.body.left(80).toStdString();
        // All cases share one updater. Going back to Idle keeps the result of one case from being
        // taken for that of the next.
        flow.updater->resetTransientState();
        EXPECT_EQ(flow.updater->state(), Updater::State(UpdaterState::Idle{}));
    }
}

TEST_F(UpdaterFlowTest, CheckFindsTheNewerRelease) {
    flow.serveRelease(releases().good);
    auto release = flow.check();
    ASSERT_TRUE(release) << flow.failure();
    // The tag is "v2.0": the leading v is dropped and the missing third number becomes 0.
    EXPECT_EQ(release->version.description(), "2.0.0");
    EXPECT_EQ(release->notes, "- faster\n- safer");
    EXPECT_EQ(release->archiveName, releases().good.name);
    EXPECT_EQ(release->archiveSize, releases().good.bytes.size());
}

TEST_F(UpdaterFlowTest, BuildWithoutKeyChecksButRefusesToInstall) {
    // The copied settings keep callbacks that point into flow. The second updater is a local of
    // the test, so it is destroyed before flow is.
    UpdaterSettings settings = flow.updater->settings();
    settings.publicKey.reset();
    Updater keyless(settings);
    flow.serveRelease(releases().good);
    keyless.checkForUpdates();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !keyless.isWorking(); }));
    auto *available = std::get_if<UpdaterState::Available>(&keyless.state());
    ASSERT_TRUE(available);
    // The state is read straight after this call with no wait, so the refusal has to happen inside
    // install itself. The last check shows that not even the checksum list was fetched.
    keyless.install(available->release);
    auto *failed = std::get_if<UpdaterState::Failed>(&keyless.state());
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->message.find("no release key"), std::string::npos);
    EXPECT_FALSE(flow.server.requested(kApiHost, kSumsPath));
}

// A failed install: the message, what was and was not fetched, and nothing changed or left behind.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique and use only letters and digits.
    const char *name;
    std::function<void(Flow &)> arrange; // after the good release is served
    ::testing::Matcher<std::string> message;
    // Tells on which side of the image download the failure falls. The list is fetched and
    // verified first, so a case that fails on the list expects false.
    bool imageRequested;
};

// GoogleTest finds this by argument type and so prints the case name instead of the raw bytes of
// the struct. It must stay in the namespace of FailureCase.
void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class UpdaterFailures : public UpdaterFlowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdaterFailures, LeaveTheInstallationAsItWas) {
    flow.serveRelease(releases().good);
    // Runs after the good release is in place, so each case replaces only the answer it is about.
    GetParam().arrange(flow);
    auto running = snapshot(flow.apps);
    auto release = flow.check();
    // The check must succeed in every case, because the faults lie in the list or the image and
    // should show up only during install.
    ASSERT_TRUE(release) << flow.failure();
    flow.updater->install(*release);
    ASSERT_TRUE(flow.settle());

    EXPECT_THAT(flow.failure(), GetParam().message);
    EXPECT_EQ(flow.server.requested(kAssetHost, "/dl/" + release->archiveName), GetParam().imageRequested);
    EXPECT_FALSE(flow.terminated);
    EXPECT_EQ(snapshot(flow.apps), running);
    // The private folder may vanish a little after the final state is reported, so this polls
    // instead of looking once.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return names(flow.tmp).empty(); })) << names(flow.tmp).size();
    EXPECT_TRUE(names(flow.downloads).empty());
    EXPECT_TRUE(flow.noProgressAfterVerifying());
    // A log entry begins with the host, and rfind(x, 0) gives 0 exactly when the entry starts with
    // x. No request may have reached the untrusted host, not even through a redirect.
    for (const auto &entry : flow.server.log())
        EXPECT_NE(entry.rfind(ReleaseServer::kHosts[kUntrustedHost], 0), 0u) << entry;
}

// Plain strings must match the whole message. StartsWith is used for cut transfers, where more
// text follows the fixed words. Each case leaves the earlier steps valid, so that the message
// shows which step refused.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, UpdaterFailures,
    ::testing::Values(
        FailureCase{"ListMissing",
                    [](Flow &f) {
                        f.server.answer(kApiHost, kSumsPath, {404, "gone", {}});
                    },
                    "Couldn't install update: HTTP 404", false},
        FailureCase{"ListRedirectedToUntrustedHost",
                    [](Flow &f) {
                        // The untrusted host serves a correct, properly signed list. Following the
                        // redirect would let the install continue, so the bare HTTP 302 proves
                        // that it was not followed.
                        f.server.redirect(kApiHost, kSumsPath, f.server.url(kUntrustedHost, kSumsPath));
                        f.server.answer(
                            kUntrustedHost, kSumsPath,
                            {200,
                             QByteArray::fromStdString(releases().key.signedText(releases().good.sumsLine())),
                             {}});
                    },
                    "Couldn't install update: HTTP 302", false},
        FailureCase{"ListRedirectedToPlainHttp",
                    [](Flow &f) {
                        std::string plain = f.server.url(kApiHost, kSumsPath + std::string("-plain"));
                        // Replaces the five letters of "https" with "http". The host itself is
                        // trusted, so the scheme is the only reason to refuse the redirect.
                        plain.replace(0, 5, "http");
                        f.server.redirect(kApiHost, kSumsPath, plain);
                    },
                    "Couldn't install update: HTTP 302", false},
        FailureCase{
            "ImageNotInList",
            [](Flow &f) {
                // Properly signed and well formed, with 64 hex digits and a name, but without a
                // line for the offered image. The missing name is therefore what fails, not the
                // signature.
                f.serveSums(releases().key.signedText(std::string(64, 'a') + "  Other.tar.gz\n"));
            },
            "This release has no Linux package for this computer's architecture, or no SHA256SUMS.txt.",
            false},
        FailureCase{
            "ListSignedByAnotherKey",
            [](Flow &f) { f.serveSums(releases().otherKey.signedText(releases().good.sumsLine())); },
            "The release's checksum list is not signed with Corvane's release key. Nothing was installed.",
            false},
        FailureCase{
            "ListWithoutSignature", [](Flow &f) { f.serveSums(releases().good.sumsLine()); },
            "The release's checksum list is not signed with Corvane's release key. Nothing was installed.",
            false},
        FailureCase{"TamperedImage",
                    [](Flow &f) {
                        QByteArray bytes = releases().good.bytes;
                        // Flips one bit in the middle of a copy. The length stays as announced, so
                        // only the digest can reveal the change.
                        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
                        f.server.answer(kAssetHost, "/dl/" + releases().good.name, {200, bytes, {}});
                    },
                    "SHA-256 verification failed. The downloaded file may be corrupted.", true},
        FailureCase{"TamperedManifest", [](Flow &f) { f.serveRelease(releases().tamperedManifest); },
                    "Downloaded app failed bundle or signature verification.", true},
        FailureCase{"NotAnArchive",
                    [](Flow &f) {
                        Image junk{releases().good.name, QByteArray(4096, 'x')};
                        f.server.answer(kAssetHost, "/dl/" + junk.name, {200, junk.bytes, {}});
                        // The list is signed again for the junk's own digest. The checksum passes,
                        // and unpacking is the step that has to refuse it.
                        f.serveSums(releases().key.signedText(junk.sumsLine()));
                    },
                    "The downloaded package could not be unpacked safely. Nothing was installed.", true},
        FailureCase{"ImageLargerThanAnnounced",
                    [](Flow &f) {
                        // Sends 65536 bytes more than announced. The digest would not match
                        // either, so the expected message shows that the size limit strikes before
                        // the checksum is compared.
                        QByteArray bigger = releases().good.bytes + QByteArray(64 * 1024, 'x');
                        f.server.answer(kAssetHost, "/dl/" + releases().good.name, {200, bigger, {}});
                    },
                    "The download is larger than the release announced. Nothing was installed.", true},
        // A cut connection is a failed transfer, never a forged list or a corrupted image.
        FailureCase{"ListCutHalfway",
                    [](Flow &f) {
                        // Half a list has lost its signature line, yet the message must blame the
                        // transfer and not the signature.
                        f.server.answer(kApiHost, kSumsPath,
                                        ReleaseServer::closedHalfway(QByteArray::fromStdString(
                                            releases().key.signedText(releases().good.sumsLine()))));
                    },
                    ::testing::StartsWith("Couldn't install update: The transfer failed after "), false},
        FailureCase{"ImageCutHalfway",
                    [](Flow &f) {
                        f.server.answer(kAssetHost, "/dl/" + releases().good.name,
                                        ReleaseServer::closedHalfway(releases().good.bytes));
                    },
                    ::testing::StartsWith("Couldn't install update: The transfer failed after "), true},
        // A host that misbehaves: the transfer's own reason, never a signature or a checksum failure.
        FailureCase{"ListChunkedAndClosedAfterAWholeChunk",
                    [](Flow &f) {
                        const std::string list = releases().key.signedText(releases().good.sumsLine());
                        // The connection closes after one whole chunk of 64 bytes, so no chunk is
                        // broken. Only the missing end of the chunked body shows that the list is
                        // incomplete.
                        f.server.answer(kApiHost, kSumsPath,
                                        ReleaseServer::chunkedAndCut(QByteArray::fromStdString(list), 64, 1));
                    },
                    ::testing::StartsWith("Couldn't install update: The transfer failed after "), false},
        FailureCase{"ImageChunkedAndClosedAfterAWholeChunk",
                    [](Flow &f) {
                        const QByteArray &bytes = releases().good.bytes;
                        // Counts the whole 1024-byte chunks in half the image: 10000 bytes would
                        // give 5000 / 1024 = 4 chunks, or 4096 bytes sent.
                        f.server.answer(kAssetHost, "/dl/" + releases().good.name,
                                        ReleaseServer::chunkedAndCut(bytes, 1024, bytes.size() / 2 / 1024));
                    },
                    ::testing::StartsWith("Couldn't install update: The transfer failed after "), true},
        FailureCase{
            "ImageGzipCodedAndCutHalfway",
            [](Flow &f) {
                ReleaseServer::Answer answer{
                    200, UpdaterTest::gzipped(releases().good.bytes), {{"Content-Encoding", "gzip"}}};
                answer.cut = ReleaseServer::Cut::Close;
                // Half of the coded body, not of the image. The expected message names the coding,
                // so that refusal takes precedence over the cut.
                answer.cutAt = answer.body.size() / 2;
                f.server.answer(kAssetHost, "/dl/" + releases().good.name, answer);
            },
            "Couldn't install update: The server sent the data coded as gzip, which was not asked for.",
            true},
        FailureCase{"ImagePartialContentNeverAskedFor",
                    [](Flow &f) {
                        const QByteArray &bytes = releases().good.bytes;
                        // The range is consistent with the body: of 1000 bytes the first 500 are
                        // sent as "bytes 0-499/1000", the end being inclusive. The 206 is still
                        // refused, because the updater asked for the whole file.
                        f.server.answer(
                            kAssetHost, "/dl/" + releases().good.name,
                            {206,
                             bytes.left(bytes.size() / 2),
                             {{"Content-Range", "bytes 0-" + QByteArray::number(bytes.size() / 2 - 1) + "/" +
                                                    QByteArray::number(bytes.size())}}});
                    },
                    "Couldn't install update: HTTP 206", true},
        FailureCase{
            "ListGzipBomb",
            [](Flow &f) {
                // A small answer that would unpack to 64 MiB. It must be turned down for its
                // coding, not after being expanded.
                f.server.answer(kApiHost, kSumsPath,
                                {200, UpdaterTest::gzipBomb(), {{"Content-Encoding", "gzip"}}});
            },
            "Couldn't install update: The server sent the data coded as gzip, which was not asked for.",
            false},
        FailureCase{"ListChunkedWithoutALengthAndTooLarge",
                    [](Flow &f) {
                        // A chunked answer states no length in advance, so the limit has to be
                        // enforced while bytes arrive. One byte over is enough to trip it.
                        f.server.answer(kApiHost, kSumsPath,
                                        ReleaseServer::chunked(QByteArray(Updater::kMaxListBytes + 1, '#')));
                    },
                    "Couldn't install update: The download passed its limit of 1048576 bytes.", false},
        FailureCase{"ImageMissing",
                    [](Flow &f) {
                        f.server.answer(kAssetHost, "/dl/" + releases().good.name, {404, "no", {}});
                    },
                    "Couldn't install update: HTTP 404", true}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(UpdaterFlowTest, DowngradeIsRefused) {
    const Image &old = releases().downgrade;
    flow.serveRelease(old, "v0.9");
    auto running = snapshot(flow.apps);
    // Filled in by hand instead of through check(), so install alone has to judge the version. The
    // image is correctly signed and listed, and is refused because the 0.9 inside it is older than
    // the running 1.0.
    UpdateReleaseInfo info;
    info.version = *SemVer::parse("0.9");
    info.tagName = "v0.9";
    info.archiveName = old.name;
    info.archiveURL = flow.server.url(kAssetHost, "/dl/" + old.name);
    info.checksumURL = flow.server.url(kApiHost, kSumsPath);
    flow.updater->install(info);
    ASSERT_TRUE(flow.settle());
    EXPECT_EQ(flow.failure(), "Downloaded app failed bundle or signature verification.");
    EXPECT_EQ(snapshot(flow.apps), running);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return names(flow.tmp).empty(); }));
}

TEST_F(UpdaterFlowTest, UntrustedLinksAreRefusedAtOnce) {
    UpdateReleaseInfo info;
    info.version = *SemVer::parse("2.0");
    info.archiveName = releases().good.name;
    info.archiveURL = flow.server.url(kUntrustedHost, "/dl/x.tar.gz");
    info.checksumURL = flow.server.url(kApiHost, kSumsPath);
    flow.updater->install(info);
    // There is no settle() before this line: the refusal must be there when install returns. The
    // empty log confirms that nothing was requested, not even the list on the trusted host.
    EXPECT_EQ(flow.failure(), "Blocked update download from an untrusted host.");
    EXPECT_TRUE(flow.server.log().empty());
}

TEST_F(UpdaterFlowTest, UpdaterGoneDuringDownloadLeavesNothing) {
    flow.serveRelease(releases().good);
    auto release = flow.check();
    ASSERT_TRUE(release);
    flow.server.answer(kAssetHost, "/dl/" + release->archiveName, {200, {}, {}, true});
    flow.updater->install(*release);
    // Waits until the server has seen the image request, so that the updater is destroyed in the
    // middle of a download and not before it began.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return flow.server.requested(kAssetHost, "/dl/" + release->archiveName); }));
    EXPECT_FALSE(names(flow.tmp).empty()); // the private download folder
    flow.updater.reset();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return names(flow.tmp).empty(); }));
    // The download itself ends too, not only its folder.
    EXPECT_TRUE(TestSupport::waitUntil([] { return UpdateHttp::running() == 0; }));
}

TEST_F(UpdaterFlowTest, NotWritableSavesTheImageToDownloads) {
    flow.writable = false;
    flow.serveRelease(releases().good);
    // The image moved between trusted hosts: the redirect is followed.
    flow.server.redirect(kAssetHost, "/dl/" + releases().good.name,
                         flow.server.url(kApiHost, "/mirror/" + releases().good.name));
    flow.server.answer(kApiHost, "/mirror/" + releases().good.name, {200, releases().good.bytes, {}});
    // A file of that name stays untouched.
    TestSupport::writeFile(flow.downloads / releases().good.name, "mine");
    auto running = snapshot(flow.apps);
    auto release = flow.check();
    ASSERT_TRUE(release);
    flow.updater->install(*release);
    ASSERT_TRUE(flow.settle());

    EXPECT_EQ(flow.updater->state(), Updater::State(UpdaterState::OpenedArchive{}));
    EXPECT_EQ(TestSupport::readFile(flow.downloads / releases().good.name), "mine");
    std::string saved = releases().good.name;
    // 7 is the length of ".tar.gz", so the number goes before the whole extension: "a.tar.gz"
    // becomes "a (1).tar.gz".
    saved.insert(saved.size() - 7, " (1)");
    EXPECT_EQ(fileBytes(flow.downloads / saved), releases().good.bytes);
    // The folder is opened, not the archive, and exactly once.
    EXPECT_EQ(flow.opened, std::vector<std::string>{flow.downloads.string()});
    EXPECT_TRUE(flow.server.requested(kApiHost, "/mirror/" + releases().good.name));
    EXPECT_EQ(snapshot(flow.apps), running);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return names(flow.tmp).empty(); }));
    EXPECT_TRUE(flow.noProgressAfterVerifying());
}

TEST_F(UpdaterFlowTest, GoodUpdateStopsTheGatewaySwapsAndRelaunches) {
    // A gateway whose core runs until it sees the stop request.
    fs::path gatewayBase = flow.root.path() / "gateway";
    fs::create_directories(gatewayBase / "ctl");
    // The fake core works in the ctl folder, which therefore has to exist already. The gateway
    // finds the core through the status path set below.
    auto core = std::make_shared<FakeCore>((gatewayBase / "ctl").string());
    core->start();
    GatewaySettings gatewaySettings;
    gatewaySettings.runDir = (gatewayBase / "run").string();
    gatewaySettings.statusPath = core->statusPath();
    GatewayModel gateway(gatewayBase.string(), gatewaySettings);
    flow.updater->setGateway(&gateway);

    // Must be in the environment before install, so that the relaunched program inherits it and
    // knows where to write its line.
    fs::path marker = flow.root.path() / "marker";
    ::setenv("CORVANE_TEST_MARKER", marker.c_str(), 1);
    flow.serveRelease(releases().good);
    auto release = flow.check();
    ASSERT_TRUE(release);
    flow.updater->install(*release);
    ASSERT_TRUE(flow.settle());
    ASSERT_TRUE(flow.terminated) << flow.failure();
    // The state stays at Installing, since the real app would have exited by now. The swap goes on
    // in another process.
    EXPECT_EQ(flow.updater->state(), Updater::State(UpdaterState::Installing{}));
    EXPECT_FALSE(core->isAlive()); // stopped before the swap script started
    EXPECT_TRUE(fs::exists(core->stopPath()));

    // The relaunched program creates the marker before it writes its line: wait for the whole line.
    auto markerLine = [&] {
        std::string text = fs::exists(marker) ? TestSupport::readFile(marker) : std::string();
        return !text.empty() && text.back() == '\n';
    };
    // settle() returned at the terminate call, before the swap was finished, so the relaunch needs
    // a wait of its own.
    ASSERT_TRUE(TestSupport::waitUntil(markerLine, std::chrono::seconds(30)));
    // The line holds the path the program was started from: the original place of the bundle, not
    // the temporary folder.
    EXPECT_EQ(TestSupport::readFile(marker),
              "started " + (flow.bundle / "Contents/MacOS/Corvane").string() + "\n");
    EXPECT_NE(TestSupport::readFile(flow.bundle / "Contents/Info.plist").find("<string>2.0</string>"),
              std::string::npos);
    // The 1.0 build had no manifest, so this file can only have come with the release.
    EXPECT_TRUE(fs::exists(flow.bundle / "Contents/_CodeSignature/manifest"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return names(flow.tmp).empty(); }));
    // The bundle is alone in its folder again, with no backup or half-copied version beside it.
    EXPECT_EQ(names(flow.apps), std::vector<std::string>{"Corvane.app"});
    EXPECT_TRUE(flow.noProgressAfterVerifying());
    ::unsetenv("CORVANE_TEST_MARKER");
}

} // namespace

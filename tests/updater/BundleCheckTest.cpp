// The checks of an unpacked Corvane.app: layout, signed manifest, exact tree, version and processor.
#include "updater/BundleCheck.h"
#include "updater/Archive.h"
#include "updater/Checksums.h"

#include "UpdaterTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace {

using BundleCheck::Problem;
using TestSupport::TempDir;
using UpdaterTest::TestKey;
namespace fs = std::filesystem;

// One release image made by make-release for the whole suite.
struct Release {
    // Must stay the first member: both keys are initialised from its path, and members are
    // initialised in the order they are declared.
    TempDir dir{"cv-upd-bundle-"};
    TestKey key{dir.path() / "keys"};
    // A second key that never signs the image; expecting it must make a properly signed bundle
    // fail.
    TestKey otherKey{dir.path() / "other-keys"};
    // The image's file name inside "out", or empty if make-release failed, in which case log tells
    // why.
    std::string image;
    std::string log;
    Release() {
        // The build has to exist before makeRelease packs it. Its version is written "2.0", while
        // the tests expect "2.0.0"; the two count as the same version.
        UpdaterTest::makeFakeBuild(dir.path() / "build", "2.0", UpdaterTest::markerProgram());
        image = UpdaterTest::makeRelease(dir.path() / "build", key, dir.path() / "out", &log);
    }
};

// The first call builds the release and later calls share it, so the packing and signing happen
// once. The object is never deleted, which keeps the reference valid until the process ends. Tests
// may read the image but must not change it.
Release &release() {
    static Release *r = new Release();
    return *r;
}

struct Mutation {
    const char *name;
    // Gets both sides of the check: a case either damages the unpacked bundle or alters what is
    // expected of it, and leaves the other side as it was.
    std::function<void(const fs::path &bundle, BundleCheck::Expectation &expected)> apply;
    Problem problem;
};

void PrintTo(const Mutation &c, std::ostream *os) {
    *os << c.name;
}

// A failed ASSERT returns from this helper only; the test is marked as failed, but the caller goes
// on.
void chmodFile(const fs::path &path, unsigned mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Rewrites the manifest's text and signs it again with the release key.
void resignManifest(const fs::path &bundle, const std::function<std::string(std::string)> &edit) {
    fs::path manifest = bundle / BundleCheck::kManifest;
    std::string text = TestSupport::readFile(manifest);
    // Separates the signed text from its signature. Only the text goes to edit, and the old
    // signature is dropped.
    auto split = Checksums::splitSigned(text);
    ASSERT_TRUE(split);
    // With a fresh signature from the expected key, the signature check passes and the edited
    // content itself is what gets judged. Without it every edit would end as BadSignature.
    TestSupport::writeFile(manifest, release().key.signedText(edit(std::string(split->body))));
}

// Changes the first occurrence only. If the text is not there, the test fails at once, which shows
// that the fixture has drifted away from the case instead of leaving a mutation that does nothing.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Calling replace at npos would throw, so the text goes back unchanged after the failure is
    // recorded.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class BundleChecks : public ::testing::TestWithParam<Mutation> {
protected:
    // Unpacks the shared image anew for each case, since the mutations alter the files. A fatal
    // failure here keeps the test body from running on a bundle that is not there.
    void SetUp() override {
        ASSERT_FALSE(release().image.empty()) << release().log;
        // unpack answers with an error text, so nullopt means success.
        ASSERT_EQ(Archive::unpack((release().dir.path() / "out" / release().image).string(), dir.str()),
                  std::nullopt);
        // The starting point that every check accepts: the release's own key, its version as the
        // chosen one, and an older running version, 1.0. The cases for the key, version and
        // processor change one field of it.
        expected = BundleCheck::expectationForThisProcess(release().key.publicKey(), *SemVer::parse("2.0.0"),
                                                          *SemVer::parse("1.0"));
    }
    // The test framework makes a new fixture object for each case, so each has a folder of its
    // own.
    TempDir dir{"cv-upd-unpacked-"};
    BundleCheck::Expectation expected;
};

TEST_P(BundleChecks, FindsTheFirstProblem) {
    fs::path bundle = dir.path() / "Corvane.app";
    // The mutation must come before verify and may write to expected, which is passed by
    // reference.
    GetParam().apply(bundle, expected);
    EXPECT_EQ(BundleCheck::verify(bundle.string(), expected), GetParam().problem);
}

// Paths relative to the bundle, to be joined to its folder. The strings file stands for an
// ordinary, non-executable file in the cases below.
const fs::path kExe = BundleCheck::kExecutable;
const fs::path kPlist = BundleCheck::kInfoPlist;
const fs::path kStrings = "Contents/Resources/en.lproj/Localizable.strings";

// Some mutations break more than one rule, and the expected value fixes which is reported. With
// the executable at 0644, for example, its mode also differs from the manifest's 0755, yet the
// answer must be NotExecutable and not ModeChanged. In the same way 04755 gives Setuid.
INSTANTIATE_TEST_SUITE_P(
    Mutations, BundleChecks,
    ::testing::Values(
        Mutation{"Untouched", [](const fs::path &, auto &) {}, Problem::None},
        Mutation{"ExtraFile",
                 [](const fs::path &b, auto &) { TestSupport::writeFile(b / "Contents/MacOS/helper", "x"); },
                 Problem::ExtraFile},
        Mutation{"ExtraFolder", [](const fs::path &b, auto &) { fs::create_directory(b / "Contents/Plugins"); },
                 Problem::ExtraFile},
        Mutation{"MissingFile", [](const fs::path &b, auto &) { fs::remove(b / kStrings); }, Problem::MissingFile},
        Mutation{"ModeChanged", [](const fs::path &b, auto &) { chmodFile(b / kStrings, 0600); },
                 Problem::ModeChanged},
        Mutation{"ContentChanged",
                 [](const fs::path &b, auto &) { TestSupport::writeFile(b / kStrings, "\"a\" = \"c\";\n"); },
                 Problem::ContentChanged},
        Mutation{"SymbolicLink",
                 [](const fs::path &b, auto &) {
                     // The file has to go first, because create_symlink fails when the name is
                     // taken. The path stays present, so the answer is Link and not MissingFile.
                     fs::remove(b / kStrings);
                     fs::create_symlink("/etc/passwd", b / kStrings);
                 },
                 Problem::Link},
        Mutation{"HardLink",
                 [](const fs::path &b, auto &) { fs::create_hard_link(b / kStrings, b / "../outside"); },
                 Problem::Link},
        Mutation{"Fifo",
                 [](const fs::path &b, auto &) { ASSERT_EQ(::mkfifo((b / "Contents/pipe").c_str(), 0644), 0); },
                 Problem::SpecialFile},
        Mutation{"Setuid", [](const fs::path &b, auto &) { chmodFile(b / kExe, 04755); }, Problem::Setuid},
        Mutation{"WorldWritable", [](const fs::path &b, auto &) { chmodFile(b / kStrings, 0666); },
                 Problem::WorldWritable},
        Mutation{"NotExecutable", [](const fs::path &b, auto &) { chmodFile(b / kExe, 0644); },
                 Problem::NotExecutable},
        Mutation{"OtherIdentifierInInfoPlist",
                 [](const fs::path &b, auto &) {
                     // Only the case of the last letter changes, so this also pins down that
                     // identifiers are compared case-sensitively.
                     TestSupport::writeFile(b / kPlist, replaced(TestSupport::readFile(b / kPlist),
                                                                 "app.corvane.Corvane", "app.corvane.CorvanE"));
                 },
                 Problem::WrongIdentifier},
        Mutation{"BundleIsALink",
                 [](const fs::path &b, auto &) {
                     // The whole bundle stays intact under another name, and the relative target
                     // resolves in the link's own folder. Everything behind the link would pass,
                     // so the refusal comes from the top path being a link.
                     fs::rename(b, b.parent_path() / "real.app");
                     fs::create_directory_symlink("real.app", b);
                 },
                 Problem::NotABundle},
        Mutation{"ManifestEditedWithoutSignature",
                 [](const fs::path &b, auto &) {
                     // Edits the file as a whole and keeps the old signature, unlike
                     // resignManifest. The changed build number is harmless in itself; the
                     // signature no longer fitting the text is what counts.
                     fs::path m = b / BundleCheck::kManifest;
                     TestSupport::writeFile(m, replaced(TestSupport::readFile(m), "build 7", "build 8"));
                 },
                 Problem::BadSignature},
        Mutation{"OtherKey", [](const fs::path &, auto &e) { e.publicKey = release().otherKey.publicKey(); },
                 Problem::BadSignature},
        Mutation{"ManifestMissing", [](const fs::path &b, auto &) { fs::remove(b / BundleCheck::kManifest); },
                 Problem::NoManifest},
        Mutation{"WrongId",
                 [](const fs::path &b, auto &) {
                     // Signed again, so the id is what fails here and not the signature.
                     resignManifest(b, [](std::string text) {
                         return replaced(text, "id app.corvane.Corvane", "id app.corvane.Other");
                     });
                 },
                 Problem::WrongId},
        Mutation{"ManifestSaysSetuid",
                 [](const fs::path &b, auto &) {
                     // Only the manifest's text claims the setuid bit; the file on disk keeps its
                     // mode. The parser already refuses such a mode, hence MalformedManifest and
                     // not Setuid.
                     resignManifest(b, [](std::string text) { return replaced(text, " 0755 Contents/MacOS", " 4755 Contents/MacOS"); });
                 },
                 Problem::MalformedManifest},
        Mutation{"NotTheChosenRelease", [](const fs::path &, auto &e) { e.version = *SemVer::parse("2.0.1"); },
                 Problem::WrongVersion},
        Mutation{"NotNewer", [](const fs::path &, auto &e) { e.current = *SemVer::parse("2.0.0"); },
                 Problem::NotNewer},
        Mutation{"OtherProcessor", [](const fs::path &, auto &e) { e.machine = uint16_t(e.machine + 1); },
                 Problem::WrongMachine}),
    [](const auto &test) { return std::string(test.param.name); });

// make-release packs only what every installer accepts: what the manifest cannot describe is refused
// with a message naming it, and nothing is written.
TEST(MakeRelease, RefusesABundleNoInstallerWouldAccept) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &bundle)> apply;
        std::string named; // what the message names
    };
    // An empty folder is refused because the manifest lists files only. For nested empty folders
    // the message must name the innermost one. The name with a tab is searched for only up to the
    // tab, so the test does not depend on how the message prints that character.
    const std::vector<Case> cases = {
        {"EmptyFolder", [](const fs::path &b) { fs::create_directories(b / "Contents/Resources/empty"); },
         "Contents/Resources/empty"},
        {"FolderOfEmptyFolders",
         [](const fs::path &b) { fs::create_directories(b / "Contents/Plugins/a/b"); },
         "Contents/Plugins/a/b"},
        {"Fifo", [](const fs::path &b) { ASSERT_EQ(::mkfifo((b / "Contents/pipe").c_str(), 0644), 0); },
         "Contents/pipe"},
        {"ControlCharacterInName",
         [](const fs::path &b) { TestSupport::writeFile(b / "Contents/Resources/a\tb", "x"); },
         "Contents/Resources/a"},
    };
    for (const Case &c : cases) {
        // A new folder for each case keeps one case's build and output from reaching the next.
        TempDir dir{"cv-upd-pack-"};
        UpdaterTest::makeFakeBuild(dir.path() / "build", "2.0", UpdaterTest::markerProgram());
        // The change goes into the build before packing, so make-release is what has to notice it.
        c.apply(dir.path() / "build/Corvane.app");
        std::string log;
        // An empty image name is how makeRelease reports failure; the reason lands in log.
        EXPECT_EQ(UpdaterTest::makeRelease(dir.path() / "build", release().key, dir.path() / "out", &log), "")
            << c.name;
        EXPECT_NE(log.find(c.named), std::string::npos) << c.name << ": " << log;
        // Even the output folder must not appear, so the refusal has to come before anything is
        // created there.
        EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.name;
    }
}

// A folder that holds only folders is fine as long as a file lies somewhere inside: the installer
// accepts what make-release packs.
TEST(MakeRelease, PacksNestedFoldersTheInstallerAccepts) {
    TempDir dir{"cv-upd-pack-"};
    UpdaterTest::makeFakeBuild(dir.path() / "build", "2.0", UpdaterTest::markerProgram());
    // Plugins, a and b hold no file directly, except b, which holds this one. That single file is
    // enough for all three folders to be accepted.
    TestSupport::writeFile(dir.path() / "build/Corvane.app/Contents/Plugins/a/b/plugin.txt", "x");
    std::string log;
    std::string image =
        UpdaterTest::makeRelease(dir.path() / "build", release().key, dir.path() / "out", &log);
    ASSERT_FALSE(image.empty()) << log;
    fs::create_directory(dir.path() / "unpacked");
    ASSERT_EQ(Archive::unpack((dir.path() / "out" / image).string(), dir.str("unpacked")), std::nullopt);
    auto expected = BundleCheck::expectationForThisProcess(release().key.publicKey(), *SemVer::parse("2.0.0"),
                                                           *SemVer::parse("1.0"));
    // Goes through the full verification and not just the unpacking, since verify is what compares
    // the tree with the manifest and would report a folder it does not expect as ExtraFile.
    EXPECT_EQ(BundleCheck::verify(dir.str("unpacked") + "/Corvane.app", expected), Problem::None);
}

// LC_ALL for this process and the programs it starts, until the object goes.
class ScopedLocale {
public:
    explicit ScopedLocale(const char *locale) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not outlive a change of that variable.
        if (const char *old = std::getenv("LC_ALL"))
            old_ = old;
        ::setenv("LC_ALL", locale, 1);
    }
    // Also runs when an ASSERT leaves the test early, so a failure does not pass its locale on to
    // later tests.
    ~ScopedLocale() {
        if (old_)
            ::setenv("LC_ALL", old_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    // A copy would restore the variable a second time, possibly after someone else had set it.
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
    // Empty means that the variable was not set at all, which is different from set to an empty
    // text; the destructor then removes it.
    std::optional<std::string> old_;
};

// An image holding a fake build with one more file, packed by tar alone: what an older make-release, or
// anyone else, could publish.
std::string packedByTar(const fs::path &dir, const std::string &name) {
    // Works in a folder of its own under the caller's dir, so it does not touch the build that
    // make-release was given.
    UpdaterTest::makeFakeBuild(dir / "build", "2.0", UpdaterTest::markerProgram());
    TestSupport::writeFile(dir / "build/Corvane.app/Contents/Resources" / name, "x");
    const std::string image = (dir / "image.tar.gz").string();
    std::string log;
    // With -C, tar starts in the build folder, and the entries begin with "Corvane.app/" as the
    // installer wants. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(
        UpdaterTest::run("/bin/tar", {"-czf", image, "-C", (dir / "build").string(), "Corvane.app"}, &log), 0)
        << log;
    return image;
}

// One rule for names in make-release and the installer, whatever the locale of either: printable ASCII
// without a backslash. make-release refuses every other name, saying why, and the installer refuses it
// in an image that make-release did not make; a name inside the rule is packed, unpacked and verified.
TEST(MakeRelease, AndTheInstallerAgreeOnEveryNameInEveryLocale) {
    struct Name {
        const char *what;
        std::string name;
        bool accepted;
    };
    // The names are spelled as raw UTF-8 bytes. A hex escape takes in as many hex digits as follow
    // it, so the character after it matters: "z" and "." end it, while a letter from a to f would
    // be swallowed into the number.
    const std::vector<Name> names = {
        {"backslash", "back\\slash.txt", false},
        {"u-umlaut", "\xc3\xbc.txt", false},
        {"line separator U+2028", "a\xe2\x80\xa8z.txt", false},
        {"next line U+0085", "a\xc2\x85z.txt", false},
        {"printable ASCII", "a\"b?c'd e~!#$%&()[]{};,=+`^@|<>.txt", true},
    };
    // In "C" only ASCII counts as printable, while in "C.UTF-8" a character like the u-umlaut does
    // too. A rule that leaned on the locale would give different answers in the two rounds.
    for (const char *locale : {"C", "C.UTF-8"}) {
        ScopedLocale scoped(locale);
        for (const Name &n : names) {
            SCOPED_TRACE(std::string(n.what) + " under LC_ALL=" + locale);
            TempDir dir{"cv-upd-name-"};
            UpdaterTest::makeFakeBuild(dir.path() / "build", "2.0", UpdaterTest::markerProgram());
            TestSupport::writeFile(dir.path() / "build/Corvane.app/Contents/Resources" / n.name, "x");
            std::string log;
            std::string image =
                UpdaterTest::makeRelease(dir.path() / "build", release().key, dir.path() / "out", &log);
            // Made before the branch because both outcomes unpack into it.
            fs::create_directory(dir.path() / "unpacked");
            if (!n.accepted) {
                EXPECT_EQ(image, "") << log;
                EXPECT_NE(log.find("installers accept only names of printable ASCII characters without a "
                                   "backslash"),
                          std::string::npos)
                    << log;
                EXPECT_FALSE(fs::exists(dir.path() / "out"));
                // make-release gave no image for this name, so tar makes one and the installer has
                // to refuse it without help. The number in the message is taken from the enum, so
                // reordering the enum does not break the test.
                EXPECT_EQ(Archive::unpack(packedByTar(dir.path() / "by-tar", n.name), dir.str("unpacked")),
                          "unsafe archive entry (" + std::to_string(int(Archive::Problem::UnsafePath)) + ")");
                // The listing is judged before extraction, so a refused image leaves nothing
                // behind, not even its acceptable entries.
                EXPECT_TRUE(fs::is_empty(dir.path() / "unpacked"));
                continue;
            }
            ASSERT_FALSE(image.empty()) << log;
            ASSERT_EQ(Archive::unpack((dir.path() / "out" / image).string(), dir.str("unpacked")),
                      std::nullopt);
            // Looks for the exact name, to show that quotes, spaces and shell characters survive
            // both packing and unpacking.
            EXPECT_TRUE(fs::exists(dir.path() / "unpacked/Corvane.app/Contents/Resources" / n.name));
            auto expected = BundleCheck::expectationForThisProcess(
                release().key.publicKey(), *SemVer::parse("2.0.0"), *SemVer::parse("1.0"));
            EXPECT_EQ(BundleCheck::verify(dir.str("unpacked") + "/Corvane.app", expected), Problem::None);
        }
    }
}

TEST(Manifest, ParsesItsLinesStrictly) {
    // Sixty-four hex digits, the length of a SHA-256 in text; the value does not matter because
    // parsing compares it with no file.
    const std::string hash(64, 'a');
    auto m =
        BundleCheck::parseManifest("id app.corvane.Corvane\nversion 2.0\nbuild 7\n" + hash +
                                   " 0755 Contents/MacOS/Corvane\n" + hash + " 644 Contents/Resources/a b\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->files.size(), 2u);
    // Modes are read as octal with or without the leading zero, so "644" gives 0644, which is 420
    // in decimal.
    EXPECT_EQ(m->files[1].mode, 0644u);
    // The path runs to the end of the line, so a space does not cut it short.
    EXPECT_EQ(m->files[1].path, "Contents/Resources/a b");

    // A valid start, so the texts built on it fail because of their file lines: a path that climbs
    // or is absolute, a world-writable mode, an empty path component, a digit that is not octal, a
    // hash that is none, a path listed twice, and a file that is also used as a folder. The last
    // text has version ahead of id instead.
    const std::string head = "id app.corvane.Corvane\nversion 2.0\nbuild 7\n";
    for (const std::string &bad :
         {head + hash + " 0755 ../x\n", head + hash + " 0755 /etc/x\n", head + hash + " 0666 Contents/x\n",
          head + hash + " 0755 Contents//x\n", head + hash + " 0999 Contents/x\n",
          head + "xyz 0644 Contents/x\n", head + hash + " 0644 Contents/x\n" + hash + " 0644 Contents/x\n",
          head + hash + " 0644 Contents/x\n" + hash + " 0644 Contents/x/y\n",
          std::string("version 2.0\nid a\nbuild 7\n")})
        EXPECT_FALSE(BundleCheck::parseManifest(bad)) << bad;
}

} // namespace

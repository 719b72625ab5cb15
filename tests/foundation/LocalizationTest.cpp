/*
 * Texts are looked up by key in Localizable.strings tables that each test writes into a temporary
 * bundle, a working folder or the bundle's parent. The language comes from an override, the saved
 * setting or the system's list, and the lookup then goes from that language's table to the English
 * one and on to the default in the code. Bundle path, language store and working folder belong to
 * the whole process, so the fixture sets them before each test and puts them back after it.
 */
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/Phrase.h"
#include "foundation/TextFormat.h"
#include "foundation/Texts.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using TestSupport::writeFile;

namespace {

// Being at namespace scope, this runs before main and so before a test can write a language choice
// to UserDefaults.
const fs::path kSettings = TestSupport::isolateSettings();

// A fresh bundle folder and store for each test.
class LocalizationTest : public ::testing::Test {
protected:
    // The store is reset once the bundle path is set, so a language or override left by an earlier
    // test doesn't reach this one.
    void SetUp() override {
        bundle = root / "Corvane.app";
        resources = bundle / "Contents" / "Resources";
        fs::create_directories(resources);
        Bundle::setMainBundlePathForTesting(bundle.string());
        LanguageStore::resetForTesting();
        savedCwd = fs::current_path();
    }
    // The working folder goes back first: tmp is destroyed after TearDown, and a process left
    // inside a removed folder would fail at the next fs::current_path().
    void TearDown() override {
        fs::current_path(savedCwd);
        Bundle::setMainBundlePathForTesting("");
        LanguageStore::resetForTesting();
    }
    // The lproj folder need not exist: tests pass paths such as root/cwd/Resources/ru.lproj
    // without creating them first.
    void table(const fs::path &lproj, const std::string &entries) {
        writeFile(lproj / "Localizable.strings", entries);
    }

    // Members are initialized in the order they are declared, so tmp has to stay above root, which
    // takes its path.
    TestSupport::TempDir tmp;
    const fs::path root = tmp.path();
    fs::path bundle, resources, savedCwd;
};

} // namespace

TEST(PreferredLanguages, FirstSupportedEntryWins) {
    struct Case {
        std::vector<std::string> list;
        ResolvedLanguage expected;
    };
    // The list is walked until an entry is supported: {"de-DE", "ru-RU"} passes over German and
    // gives ru, and a list with no match gives en. Case and the underscore form make no
    // difference. Chinese counts when it is plain, marked Hans or for CN, so {"zh-TW", "ja"} goes
    // on to ja.
    const Case cases[] = {
        {{}, ResolvedLanguage::en},
        {{"de-DE", "fr-FR"}, ResolvedLanguage::en},
        {{"de-DE", "ru-RU"}, ResolvedLanguage::ru},
        {{"en-GB", "ru"}, ResolvedLanguage::en},
        {{"ru_RU"}, ResolvedLanguage::ru},
        {{"ja-JP"}, ResolvedLanguage::ja},
        {{"zh_CN"}, ResolvedLanguage::zhHans},
        {{"zh"}, ResolvedLanguage::zhHans},
        {{"zh-Hans-HK"}, ResolvedLanguage::zhHans},
        {{"zh-Hant-TW", "en-US"}, ResolvedLanguage::en},
        {{"zh-TW", "ja"}, ResolvedLanguage::ja},
        {{"zh-US", "english"}, ResolvedLanguage::en},
        {{"RU-ru"}, ResolvedLanguage::ru},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fromPreferredLanguages(c.list), c.expected)
            << (c.list.empty() ? "(empty)" : c.list.front());
}

TEST_F(LocalizationTest, BundleResourceComesFirst) {
    // The same key is in both places with different values, so the result tells which table was
    // read.
    table(resources / "ru.lproj", "\"k\" = \"bundle\";");
    table(root / "cwd" / "Resources" / "ru.lproj", "\"k\" = \"cwd\";");
    fs::current_path(root / "cwd");
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    EXPECT_EQ(loc("k", "default"), "bundle");
}

TEST_F(LocalizationTest, SearchGoesOnToWorkingFolderThenBundleParents) {
    // No lproj in the bundle: the working folder's Resources, then Resources beside and above the bundle.
    table(root / "Resources" / "ru.lproj", "\"k\" = \"parent\";");
    fs::create_directories(root / "cwd" / "Resources" / "ru.lproj"); // no table in it: skipped
    fs::current_path(root / "cwd");
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    EXPECT_EQ(loc("k", "default"), "parent");

    // Reset and override again, so that the lookup starts over with the new table in place.
    LanguageStore::resetForTesting();
    table(root / "cwd" / "Resources" / "ru.lproj", "\"k\" = \"cwd\";");
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    EXPECT_EQ(loc("k", "default"), "cwd");
}

TEST_F(LocalizationTest, MissingKeyFallsBackToEnglishTableThenDefault) {
    // "k" is missing in the Russian table and found in the English one; "absent" is in neither,
    // which leaves the default passed by the caller.
    table(resources / "en.lproj", "\"k\" = \"English table\"; \"empty\" = \"x\";");
    table(resources / "ru.lproj", "\"other\" = \"\xD0\x94\"; \"empty\" = \"\";");
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    EXPECT_EQ(loc("k", "default"), "English table");
    EXPECT_EQ(loc("absent", "default"), "default");
    EXPECT_EQ(loc("empty", "default"), ""); // an empty translation is a translation
    EXPECT_EQ(loc("other", "default"), "\xD0\x94");
}

TEST_F(LocalizationTest, NoTablesAtAllGiveTheDefaults) {
    LanguageStore::overrideResolved(ResolvedLanguage::ja);
    EXPECT_EQ(loc("common.cancel", "Cancel"), "Cancel");
    EXPECT_EQ(L::updater::downloading(42), "Downloading update\xE2\x80\xA6 42%");
}

TEST_F(LocalizationTest, TranslationWithOtherConversionsFallsBackToEnglish) {
    // The first entry asks for three texts where the English text takes an integer and a text, so
    // it is passed over and the built-in English is used. The second asks for the same two texts
    // in another order, which keeps the signature equal.
    table(resources / "ru.lproj", "\"network.route.nonDefaultRoutes\" = \"%@ %@ "
                                  "%@\";\n\"setup.passwordPrompt\" = \"%2$@ \xD1\x83 %1$@\";");
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    EXPECT_EQ(L::network::routeNonDefaultRoutes(2, "10.0.0.0/8"),
              "not the default route; handles 2 route(s): 10.0.0.0/8");
    EXPECT_EQ(L::setup::passwordPrompt("bob", "10.0.0.2"), "10.0.0.2 \xD1\x83 bob"); // reordering is fine
}

TEST_F(LocalizationTest, TextsWithArguments) {
    LanguageStore::overrideResolved(ResolvedLanguage::en);
    EXPECT_EQ(L::main::terminalHelp("bob", "192.168.1.20"), "Open SSH terminal: ssh bob@192.168.1.20");
    // The seconds go through the same 32-bit limit as %d, so 5000000000 is shown as 2147483647.
    EXPECT_EQ(L::setup::stepApply(5000000000),
              "Routing internet through this computer (auto-reverts in 2147483647 s if connection drops)");
    EXPECT_EQ(L::common::quoted("x"), "\"x\"");
    EXPECT_EQ(L::gateway::diagNoOutput("/p").front(), '\n');
    EXPECT_EQ(L::setup::errorComputerReply(1, "o").front(), '\n');
}

// A message is said once in every language: read later, it is in the language then in force, the phrases
// it quotes included, and saying it leaves the process's language as it was.
TEST_F(LocalizationTest, APhraseReadsInTheLanguageInForce) {
    table(resources / "en.lproj", "\"k\" = \"key\"; \"t\" = \"%@!\";");
    table(resources / "ru.lproj", "\"k\" = \"\xD0\xBA\"; \"t\" = \"%@?\";");
    LanguageStore::overrideResolved(ResolvedLanguage::en);
    Phrase quoted = Phrase::said([] { return loc("k", "key"); });
    // The quoted phrase is captured as a phrase and its text() is called inside the lambda, so it
    // is read again at each reading. Taking quoted.text() outside would fix the inner word in
    // English.
    Phrase whole = Phrase::said([&] { return formatText("t", "%@!", {Formatter::Arg{quoted.text()}}); });
    // Japanese has no table here, so both the outer and the inner text fall back to the English
    // table: "key!".
    const std::pair<ResolvedLanguage, std::string> reads[] = {
        {ResolvedLanguage::en, "key!"}, {ResolvedLanguage::ru, "\xD0\xBA?"}, {ResolvedLanguage::ja, "key!"}};
    for (const auto &[language, text] : reads) {
        LanguageStore::overrideResolved(language);
        EXPECT_EQ(whole.text(), text) << rawValue(language);
    }
}

TEST_F(LocalizationTest, SavedChoiceDecidesAndSystemIsStoredAsText) {
    // The choice is written to the setting itself, not through set(), to show that the store picks
    // up what an earlier run saved.
    UserDefaults::setString(LanguageStore::kLanguageKey, "ja");
    EXPECT_EQ(LanguageStore::resolved(), ResolvedLanguage::ja);
    LanguageStore::set(AppLanguage::system);
    EXPECT_EQ(UserDefaults::string(LanguageStore::kLanguageKey), "system");
    LanguageStore::set(AppLanguage::ru);
    EXPECT_EQ(LanguageStore::resolved(), ResolvedLanguage::ru);
    // An unknown saved word counts as no choice: after the reset the system's language list
    // decides, whatever it holds on the machine running the test.
    UserDefaults::setString(LanguageStore::kLanguageKey, "klingon");
    LanguageStore::resetForTesting();
    EXPECT_EQ(LanguageStore::resolved(), fromPreferredLanguages(systemPreferredLanguages()));
}

TEST_F(LocalizationTest, ForcedEnglishSurvivesTheLanguageManager) {
    UserDefaults::setString(LanguageStore::kLanguageKey, "ru");
    LanguageStore::overrideResolved(ResolvedLanguage::en);
    auto &manager = LanguageManager::shared();
    // The manager reports the saved choice while the override still decides the language in force;
    // creating the manager must not replace the override with ru.
    EXPECT_EQ(manager.language(), AppLanguage::ru);
    EXPECT_EQ(LanguageStore::resolved(), ResolvedLanguage::en);
}

TEST_F(LocalizationTest, SameChoiceAgainWritesNothing) {
    auto &manager = LanguageManager::shared();
    int changes = 0;
    QObject::connect(&manager, &LanguageManager::languageChanged, [&](AppLanguage) { ++changes; });
    manager.setLanguage(AppLanguage::ja);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(LanguageStore::resolved(), ResolvedLanguage::ja);
    // With the saved value removed, a second write would show up as "ja" again; nullopt at the end
    // proves that nothing was written.
    UserDefaults::remove(LanguageStore::kLanguageKey);
    manager.setLanguage(AppLanguage::ja);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(UserDefaults::string(LanguageStore::kLanguageKey), std::nullopt);
}

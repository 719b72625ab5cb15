// Every text key the program looks up is in all four tables, and every translation takes the same
// arguments as its English text and names one thing with one word.
#include "foundation/Formatter.h"
#include "foundation/StringsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = CORVANE_SOURCE_DIR;
const char *const kLanguages[] = {"en", "ru", "zh-Hans", "ja"};

// Keys the self-test looks up on purpose without a table entry.
const std::set<std::string> kDeliberatelyMissing = {"nonexistent.key"};

std::string unescapeLiteral(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return out;
}

// Key -> default text, for every look-up with literal key and default in src/.
std::map<std::string, std::string> keysUsedInCode() {
    std::map<std::string, std::string> keys;
    const std::regex lookup(
        R"re((?:\bloc|formatText|LocalizationRuntime::string|LocalizationRuntime::englishString)\(\s*"([A-Za-z0-9_.]+)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*[,)])re");
    const std::regex adjacentLiterals(R"re("\s*\n\s*")re");
    for (const auto &entry : fs::recursive_directory_iterator(kSource / "src")) {
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // Adjacent literals are one string: the formatter splits long defaults over lines.
        std::string code = std::regex_replace(text.str(), adjacentLiterals, "");
        for (std::sregex_iterator it(code.begin(), code.end(), lookup), end; it != end; ++it) {
            std::string key = (*it)[1];
            if (!kDeliberatelyMissing.count(key))
                keys.emplace(key, unescapeLiteral((*it)[2]));
        }
    }
    return keys;
}

StringsTable loadTable(const std::string &language) {
    auto table =
        StringsFile::read((kSource / "resources" / (language + ".lproj") / "Localizable.strings").string());
    return table.value_or(StringsTable{});
}

} // namespace

TEST(TextTables, HoldEveryKeyTheCodeUses) {
    auto keys = keysUsedInCode();
    ASSERT_GT(keys.size(), 50u);
    for (const char *language : kLanguages) {
        StringsTable table = loadTable(language);
        EXPECT_TRUE(table.errors.empty())
            << language << ": " << (table.errors.empty() ? "" : table.errors.front());
        for (const auto &[key, def] : keys)
            EXPECT_NE(table.find(key), nullptr) << language << " lacks \"" << key << "\"";
    }
}

TEST(TextTables, EnglishTableMatchesTheDefaultsInCode) {
    StringsTable en = loadTable("en");
    for (const auto &[key, def] : keysUsedInCode()) {
        if (const std::string *v = en.find(key)) {
            EXPECT_EQ(*v, def) << key;
        }
    }
}

TEST(TextTables, TranslationsTakeTheSameArgumentsAsEnglish) {
    StringsTable en = loadTable("en");
    for (const char *language : {"ru", "zh-Hans", "ja"}) {
        StringsTable table = loadTable(language);
        for (const auto &[key, value] : table.entries) {
            const std::string *english = en.find(key);
            EXPECT_NE(english, nullptr) << language << " has \"" << key << "\", English does not";
            if (!english)
                continue;
            EXPECT_EQ(Formatter::signature(value), Formatter::signature(*english)) << language << " " << key;
        }
    }
}

// A key written twice in a table: the later value silently wins.
TEST(TextTables, HoldEachKeyOnce) {
    const std::regex entry(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*=)re");
    for (const char *language : kLanguages) {
        std::ifstream in(kSource / "resources" / (std::string(language) + ".lproj") / "Localizable.strings");
        std::set<std::string> seen;
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, entry)) {
                EXPECT_TRUE(seen.insert(m[1]).second) << language << " has \"" << m[1] << "\" twice";
            }
        }
        EXPECT_GT(seen.size(), 50u) << language;
    }
}

// A table names one thing with one word: the copy tooltip as the copy buttons, This Computer as its own row
// in the sidebar, the sidebar's sections as their titles. A synonym beside it reads as another thing.
TEST(TextTables, NameEachThingWithOneWord) {
    struct Case {
        const char *language;
        const char *word;
        std::vector<std::string> synonyms;
    };
    const Case cases[] = {
        {"zh-Hans", "复制", {"拷贝"}},
        {"zh-Hans", "本电脑", {"本计算机", "这台计算机"}},
        {"zh-Hans", "我的电脑", {"我的计算机"}},
    };
    for (const Case &c : cases) {
        StringsTable table = loadTable(c.language);
        bool used = false;
        for (const auto &[key, value] : table.entries) {
            used = used || value.find(c.word) != std::string::npos;
            for (const std::string &synonym : c.synonyms)
                EXPECT_EQ(value.find(synonym), std::string::npos)
                    << c.language << " " << key << " says \"" << synonym << "\" for \"" << c.word << "\"";
        }
        EXPECT_TRUE(used) << c.language << " never says \"" << c.word << "\"";
    }
}

// The --self-test-l10n mode: resolution rules, the four tables and formatted texts in every language.
#include "foundation/Localization.h"
#include "foundation/Texts.h"

#include <cstdio>
#include <string>
#include <vector>

namespace LocalizationRuntime {
namespace {

std::string escapedLiteral(const std::string &s) {
    std::string out = "\"";
    // The bytes are read as unsigned char because the lead and continuation bytes of UTF-8 could
    // be negative as plain char and would then pass the c < 0x20 test below.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

struct Checker {
    int failures = 0;

    // A failure is printed and counted, not thrown, so one run reports each mismatch it meets.
    void fail(const std::string &line) {
        std::fputs(line.c_str(), stderr);
        std::fputs("\n", stderr);
        ++failures;
    }

    void expectLanguage(const std::string &label, ResolvedLanguage got, ResolvedLanguage expected) {
        if (got != expected)
            fail("FAIL [" + label + "]: got " + std::string(rawValue(got)) + ", expected " +
                 std::string(rawValue(expected)));
    }

    void expectText(const std::string &label, const std::string &got, const std::string &expected) {
        if (got != expected)
            fail("FAIL [" + label + "]: got " + escapedLiteral(got) + ", expected " +
                 escapedLiteral(expected));
    }
};

// The words expected in one language. They are written out here rather than read from the tables,
// so a changed translation needs the same change in this list.
struct LanguageCase {
    ResolvedLanguage language;
    const char *cancel;
    const char *languageWord;
    const char *terminalPrefix;
    const char *passwordPrompt;
    const char *stepApply; // nullptr: not checked in this language
    const char *routes;
    // Only names the check in a failure line. Chinese and Japanese put the address before the user
    // although the caller passes the user first, hence "reordered".
    const char *positionalLabel;
};

} // namespace

int runSelfTests() {
    Checker c;

    struct Vector {
        std::vector<std::string> preferred;
        ResolvedLanguage expected;
        const char *label;
    };
    // The order of the list decides: {"de-DE", "ru-RU"} skips the unsupported entry and gives ru.
    // For Chinese the script counts as well: zh-Hant-TW must not be taken for zhHans, so that row
    // ends in en.
    const Vector vectors[] = {
        {{}, ResolvedLanguage::en, "empty preferred -> en"},
        {{"de-DE", "fr-FR"}, ResolvedLanguage::en, "unsupported preferred -> en"},
        {{"en-US", "ru-RU"}, ResolvedLanguage::en, "en first -> en"},
        {{"ru-RU", "en-US"}, ResolvedLanguage::ru, "ru first -> ru"},
        {{"de-DE", "ru-RU"}, ResolvedLanguage::ru, "fallback to supported ru"},
        {{"zh-Hans-CN", "en-US"}, ResolvedLanguage::zhHans, "zh-Hans-CN -> zh-Hans"},
        {{"zh_CN"}, ResolvedLanguage::zhHans, "zh_CN -> zh-Hans"},
        {{"zh-Hant-TW", "en-US"}, ResolvedLanguage::en, "zh-Hant-TW -> en"},
        {{"ja-JP", "en-US"}, ResolvedLanguage::ja, "ja-JP -> ja"},
    };
    for (const auto &v : vectors)
        c.expectLanguage(v.label, fromPreferredLanguages(v.preferred), v.expected);

    // Checked apart from the texts because the lookup falls back to the default: "Cancel" would
    // still come out right in English with no table at all.
    for (auto language : kAllResolvedLanguages)
        if (!LanguageStore::bundle(language))
            c.fail("FAIL [bundle " + std::string(rawValue(language)) + "]: expected non-nil .lproj bundle");

    const LanguageCase cases[] = {
        {ResolvedLanguage::en, "Cancel", "Language", "Open SSH terminal: ssh ",
         "Password for bob on 192.168.1.20 (not this computer's password)",
         "Routing internet through this computer (auto-reverts in 180 s if connection drops)",
         "not the default route; handles 2 route(s): 10.0.0.0/8", "positional format"},
        {ResolvedLanguage::ru, "Отмена", "Язык", "Открыть SSH-терминал: ssh ",
         "Пароль пользователя bob на 192.168.1.20 (не пароль этого компьютера)",
         "Подключаю интернет через этот компьютер (если связь пропадёт, всё вернётся само через 180 с)",
         "маршрут по умолчанию не через неё; в неё ведут маршруты (2): 10.0.0.0/8", "positional format"},
        {ResolvedLanguage::zhHans, "取消", "语言", "打开 SSH 终端：ssh ",
         "192.168.1.20 上用户 bob 的密码（不是本电脑的密码）", nullptr,
         "非默认路由；承载 2 条路由：10.0.0.0/8", "reordered positional format"},
        {ResolvedLanguage::ja, "キャンセル", "言語", "SSHターミナルを開く：ssh ",
         "192.168.1.20 のユーザー bob のパスワード（このコンピュータのパスワードではありません）", nullptr,
         "デフォルト経路ではありません；2 件のルートを処理：10.0.0.0/8", "reordered positional format"},
    };
    // These values appear inside the expected password prompts above, so both places must change
    // together.
    const std::string user = "bob", ip = "192.168.1.20";
    for (const auto &lc : cases) {
        // Overriding puts the language in force without saving it as the user's choice. It stays
        // in force until the next override.
        LanguageStore::overrideResolved(lc.language);
        std::string code(rawValue(lc.language));
        c.expectText(code + " common.cancel", LocalizationRuntime::string("common.cancel", "Cancel"),
                     lc.cancel);
        c.expectText(code + " app.language", LocalizationRuntime::string("app.language", "Language"),
                     lc.languageWord);
        c.expectText(code + " terminalHelp format", L::main::terminalHelp(user, ip),
                     std::string(lc.terminalPrefix) + user + "@" + ip);
        c.expectText(code + " " + lc.positionalLabel, L::setup::passwordPrompt(user, ip), lc.passwordPrompt);
        // A null pointer must not reach expectText, which would build a std::string from it.
        if (lc.stepApply)
            c.expectText(code + " int format", L::setup::stepApply(180), lc.stepApply);
        // The count is passed in as a number and not taken from the list, so the text says 2
        // although one route is named.
        c.expectText(code + " mixed int+string format", L::network::routeNonDefaultRoutes(2, "10.0.0.0/8"),
                     lc.routes);
    }

    // The loop above ends on Japanese, so Russian is put in force again. The key is meant to be in
    // neither the Russian nor the English table, which leaves the default as the last step of the
    // lookup.
    LanguageStore::overrideResolved(ResolvedLanguage::ru);
    c.expectText("ru missing key -> en default",
                 LocalizationRuntime::string("nonexistent.key", "English Fallback"), "English Fallback");

    // The result reads as an exit status: 1 after one or more failures, 0 with the ok line
    // otherwise.
    if (c.failures > 0)
        return 1;
    std::fputs("self-test-l10n: ok\n", stdout);
    return 0;
}

} // namespace LocalizationRuntime

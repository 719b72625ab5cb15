#include "foundation/Formatter.h"

#include <gtest/gtest.h>

#include <vector>

using Formatter::Arg;
using Formatter::Kind;

namespace {
std::string fmt(std::string_view tmpl, std::vector<Arg> args) {
    return Formatter::apply(tmpl, args);
}
} // namespace

TEST(Formatter, Conversions) {
    struct Case {
        const char *tmpl;
        std::vector<Arg> args;
        const char *expected;
    };
    // The %d rows show that a 64-bit argument is held to the 32-bit range: 5000000000 prints as
    // 2147483647, not as its low bits.
    const Case cases[] = {
        {"Open SSH terminal: ssh %1$@@%2$@",
         {std::string_view("bob"), std::string_view("192.168.1.20")},
         "Open SSH terminal: ssh bob@192.168.1.20"},
        {"%2$@ / %1$@", {std::string_view("a"), std::string_view("b")}, "b / a"},
        {"Downloading update\xE2\x80\xA6 %d%%", {int64_t(42)}, "Downloading update\xE2\x80\xA6 42%"},
        {"%d", {int64_t(5000000000)}, "2147483647"},
        {"%d", {int64_t(-5000000000)}, "-2147483648"},
        {"handles %1$d route(s): %2$@",
         {int64_t(2), std::string_view("10.0.0.0/8")},
         "handles 2 route(s): 10.0.0.0/8"},
        {"\"%@\"", {std::string_view("x")}, "\"x\""},
        {"%@", {std::string_view("%1$@ and %d")}, "%1$@ and %d"}, // arguments are never re-read as templates
        {"no conversions", {}, "no conversions"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmt(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST(Formatter, MissingOrMismatchedArgumentIsWrittenOut) {
    // An unnumbered conversion is written out with the position it stood for, so the first %@
    // comes back as %1$@.
    EXPECT_EQ(fmt("a %@ b", {}), "a %1$@ b");
    EXPECT_EQ(fmt("%d", {std::string_view("x")}), "%1$d");
}

TEST(Formatter, Signatures) {
    EXPECT_EQ(Formatter::signature("%1$@@%2$@"), (Formatter::Signature{{1, Kind::Text}, {2, Kind::Text}}));
    // Entries are in order of position, not of appearance: %2$@ stands first here, yet {1,
    // Integer} leads.
    EXPECT_EQ(Formatter::signature("%2$@ x %1$d"),
              (Formatter::Signature{{1, Kind::Integer}, {2, Kind::Text}}));
    EXPECT_EQ(Formatter::signature("%@ %d %%"), (Formatter::Signature{{1, Kind::Text}, {2, Kind::Integer}}));
    EXPECT_EQ(Formatter::signature("plain"), Formatter::Signature{});
    EXPECT_EQ(Formatter::signature("%s"), std::nullopt);
    EXPECT_EQ(Formatter::signature("100%"), std::nullopt);
    // Position 1 can't be text and integer at once, so the template has no signature.
    EXPECT_EQ(Formatter::signature("%1$@ %1$d"), std::nullopt);
}

// Version parsing and precedence.
#include "updater/SemVer.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char *text;
    std::optional<std::string> description; // none: must not parse
};

// GoogleTest prints a parameter through this function, so a failure shows the version text rather
// than the raw bytes of the struct.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << c.text;
}

class SemVerParse : public ::testing::TestWithParam<ParseCase> {};

// An accepted text is compared by its description, which is normalized: " v1.0.0+build.5 " comes
// back as "1.0.0", without the spaces, the "v" and the build part.
TEST_P(SemVerParse, ParsesOrRejects) {
    auto v = SemVer::parse(GetParam().text);
    if (!GetParam().description) {
        EXPECT_FALSE(v) << GetParam().text;
        return;
    }
    ASSERT_TRUE(v) << GetParam().text;
    EXPECT_EQ(v->description(), *GetParam().description);
}

// Two numbers are enough, the third becoming 0, but one or four are refused. The twenty-digit
// major number does not fit in 64 bits and must be refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Texts, SemVerParse,
    ::testing::Values(ParseCase{"v1.0.0-beta.1", "1.0.0-beta.1"}, ParseCase{"1.0", "1.0.0"},
                      ParseCase{" v1.0.0+build.5 ", "1.0.0"}, ParseCase{"V2.1", "2.1.0"},
                      ParseCase{"1.0.0-rc-1", "1.0.0-rc-1"}, ParseCase{"\n3.4.5\t", "3.4.5"},
                      ParseCase{"not-a-version", std::nullopt}, ParseCase{"1.0.0-", std::nullopt},
                      ParseCase{"1", std::nullopt}, ParseCase{"1.2.3.4", std::nullopt},
                      ParseCase{"1..2", std::nullopt}, ParseCase{"1.x.0", std::nullopt},
                      ParseCase{"-1.0.0", std::nullopt}, ParseCase{"1.0.0-beta..1", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"v", std::nullopt},
                      ParseCase{"99999999999999999999.0.0", std::nullopt},
                      ParseCase{"+1.0.0", std::nullopt}));

// Only dots separate identifiers: the first hyphen opens the prerelease part, and the one inside
// "rc-1" belongs to the text.
TEST(SemVer, PrereleaseIdentifiersKeepTheirText) {
    auto v = SemVer::parse("1.0.0-rc-1.x");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc-1", "x"}));
    EXPECT_TRUE(v->isPrerelease());
}

struct OrderCase {
    const char *lower;
    const char *higher;
};

void PrintTo(const OrderCase &c, std::ostream *os) {
    *os << c.lower;
}

class SemVerOrder : public ::testing::TestWithParam<OrderCase> {};

// Checked both ways round, since a comparison that always returned true would pass the first check
// alone.
TEST_P(SemVerOrder, LowerComesFirst) {
    auto a = SemVer::parse(GetParam().lower);
    auto b = SemVer::parse(GetParam().higher);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a < *b) << GetParam().lower << " < " << GetParam().higher;
    EXPECT_FALSE(*b < *a) << GetParam().higher << " < " << GetParam().lower;
}

// Numeric identifiers compare as numbers, so beta.2 precedes beta.10, though as text it would
// follow. A number ranks below a word, a shorter list below its own extension, and a prerelease
// below its release. "1.10.0" after "1.2.9" checks the same for the main numbers.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SemVerOrder,
    ::testing::Values(OrderCase{"1.0.0-beta.1", "1.0.0-beta.2"}, OrderCase{"1.0.0-beta.2", "1.0.0-beta.10"},
                      OrderCase{"1.0.0-beta.10", "1.0.0-rc.1"}, OrderCase{"1.0.0-rc.1", "1.0.0"},
                      OrderCase{"1.0.0", "1.0.1"}, OrderCase{"1.0.1", "2.0.0"},
                      OrderCase{"1.0.0-beta", "1.0.0-beta.1"}, OrderCase{"1.0.0-1", "1.0.0-alpha"},
                      OrderCase{"1.9.9", "2.0.0-alpha"}, OrderCase{"1.2.9", "1.10.0"}));

// Build parts count neither for order nor for equality, so "+a" and "+b" give equal versions.
TEST(SemVer, EqualValuesAreNeitherLess) {
    auto a = SemVer::parse("1.0.0+a");
    auto b = SemVer::parse("1.0.0+b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(*a < *b);
    // Numeric identifiers 01 and 1 have the same value: neither precedes the other, yet they differ.
    auto c = SemVer::parse("1.0.0-01");
    auto d = SemVer::parse("1.0.0-1");
    ASSERT_TRUE(c && d);
    EXPECT_FALSE(*c < *d);
    EXPECT_FALSE(*d < *c);
    EXPECT_NE(*c, *d);
}

} // namespace

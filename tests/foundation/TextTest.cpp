/*
 * Checks the text helpers on raw UTF-8 bytes: lossy decoding, line splitting, trimming, removal of
 * control characters, character counting and replacement. The calls share no state, so each
 * expectation stands alone.
 */
#include "foundation/Text.h"

#include <gtest/gtest.h>

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in, out;
    };
    // Literals such as "\xFF" "b" are split because a hex escape would otherwise take the b as
    // another digit. The string with a zero byte needs its length given, or it would end at "a".
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Text::decodeUtf8Lossy(c.in), c.out);
        // Whatever went in, the decoded text must itself be valid UTF-8.
        EXPECT_TRUE(Text::isValidUtf8(Text::decodeUtf8Lossy(c.in)));
    }
}

TEST(Text, LinesSplitAtEveryLineBreakAndDropEmptyOnes) {
    // Besides the ASCII breaks this holds U+0085, U+2028 and U+2029; the \r\n pair and the blank
    // lines at the end must yield no empty entries.
    std::string text = "a\nb\vc\fd\re\r\nf\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\n\r\n";
    auto lines = Text::lines(text);
    std::vector<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
}

TEST(Text, TrimKeepsInnerBlanksAndOnlyTrimWhitespaceTakesNewlines) {
    EXPECT_EQ(Text::trimBlanks(" \t a b \t"), "a b");
    EXPECT_EQ(Text::trimBlanks("\n a \n"), "\n a \n");
    // Only trimWhitespace takes Unicode blanks such as U+00A0 and U+3000.
    EXPECT_EQ(Text::trimSpacesAndTabs(" \t\u00A0x b\u00A0\t "), "\u00A0x b\u00A0"); // no-break spaces stay
    EXPECT_EQ(Text::trimSpacesAndTabs("\n a"), "\n a");
    EXPECT_EQ(Text::trimWhitespace("\n a \r\n"), "a");
    EXPECT_EQ(Text::trimWhitespace("\xC2\xA0x\xE3\x80\x80"), "x");
}

TEST(Text, StripControlsDropsControlAndBidiCharacters) {
    // The escape byte, U+202E and U+009B go, while the printable rest of the sequence, "[31m",
    // stays.
    EXPECT_EQ(Text::stripControls("Home\x1b[31mNet\xE2\x80\xAE"
                                  "x\xC2\x9B"),
              "Home[31mNetx");
    EXPECT_EQ(Text::stripControls("Caf\xC3\xA9 \xE2\x80\x94"), "Caf\xC3\xA9 \xE2\x80\x94");
}

TEST(Text, CharacterCountFoldsCombiningMarks) {
    EXPECT_EQ(Text::characterCount("abc"), 3u);
    EXPECT_EQ(Text::characterCount("e\xCC\x81"), 1u); // e + combining acute
    EXPECT_EQ(Text::characterCount("\xE4\xB8\xAD\xE6\x96\x87"), 2u);
}

TEST(Text, ReplaceAllGoesLeftToRightWithoutOverlaps) {
    struct Case {
        std::string text, what, with, out;
    };
    // In "aaa" the match at 0 uses up two characters and leaves one, hence "xa". An empty search
    // text changes nothing.
    const Case cases[] = {
        {"pw said pw", "pw", "•••", "••• said •••"},
        {"aaa", "aa", "x", "xa"},        // the second match would overlap the first
        {"aaaa", "a", "aa", "aaaaaaaa"}, // what is put in is never searched again
        {"abc", "", "x", "abc"},
        {"", "a", "x", ""},
        {"abc", "abcd", "x", "abc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text::replaceAll(c.text, c.what, c.with), c.out) << c.text << " / " << c.what;
}

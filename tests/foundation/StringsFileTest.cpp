/*
 * Feeds text to StringsFile::parse and checks the table it returns: the entries reachable through
 * find() and the list of errors. Parsing is expected to go on past a broken entry, so one result
 * can hold both. Values come back as UTF-8 with escapes resolved, also when the input is UTF-16.
 */
#include "foundation/StringsFile.h"

#include <gtest/gtest.h>

TEST(StringsFile, EntriesCommentsAndEscapes) {
    auto t = StringsFile::parse(R"(/* header
  spanning lines */
// line comment
"common.cancel" = "Cancel";
"a.quote" = "say \"hi\"\\n";
"a.newline"="one\ntwo\tthree";
"a.unicode" = "\U00e9\u2014";
"a.empty" = "";
bare.key = "bare";
)");
    EXPECT_TRUE(t.errors.empty());
    EXPECT_EQ(*t.find("common.cancel"), "Cancel");
    EXPECT_EQ(*t.find("a.quote"), "say \"hi\"\\n");
    EXPECT_EQ(*t.find("a.newline"), "one\ntwo\tthree");
    EXPECT_EQ(*t.find("a.unicode"), "\xC3\xA9\xE2\x80\x94");
    EXPECT_EQ(*t.find("a.empty"), "");
    EXPECT_EQ(*t.find("bare.key"), "bare");
    EXPECT_EQ(t.find("missing"), nullptr);
}

TEST(StringsFile, BrokenEntriesAreReportedAndTheRestIsKept) {
    auto t =
        StringsFile::parse("\"a\" = \"1\";\n\"b\" = ;\n\"c\" \"3\";\n\"d\" = \"4\";\n\"e\" = \"unterminated");
    EXPECT_EQ(*t.find("a"), "1");
    EXPECT_EQ(*t.find("d"), "4");
    EXPECT_EQ(t.find("b"), nullptr);
    EXPECT_EQ(t.errors.size(), 3u);
    EXPECT_EQ(t.errors.front().rfind("line 2:", 0), 0u) << t.errors.front();
}

TEST(StringsFile, Utf16WithByteOrderMark) {
    std::u16string text = u"\"k\" = \"\u0416\";";
    std::string bytes = "\xFF\xFE";
    // Low byte first, to match the FF FE mark: U+0416 becomes 16 04.
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    auto t = StringsFile::parse(bytes);
    ASSERT_NE(t.find("k"), nullptr);
    EXPECT_EQ(*t.find("k"), "\xD0\x96");
}

TEST(StringsFile, GarbageNeverThrows) {
    std::string garbage;
    // The multiplier is odd, so i * 7919 modulo 256 runs through every byte value.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    EXPECT_NO_THROW(StringsFile::parse(garbage));
}

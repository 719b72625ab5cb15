// The release image's listing: what tar prints, and which entries may be unpacked.
#include "updater/Archive.h"

#include <gtest/gtest.h>

namespace {

using Archive::Problem;

// Builds one line as tar's verbose listing prints it: mode, owner and group, size, date, time and
// path. The size is text, not a number, because device entries carry a pair such as "1,3" in that
// column. The closing newline lets calls be joined into a longer listing.
std::string line(const std::string &mode, const std::string &path, const std::string &size = "10") {
    return mode + " 0/0 " + size + " 2026-01-01 00:00 " + path + "\n";
}

// This listing passes validation by itself, so a case that appends one more line to it is refused
// because of that line alone.
const std::string kGood = line("drwxr-xr-x", "Corvane.app/") + line("drwxr-xr-x", "Corvane.app/Contents/") +
                          line("-rwxr-xr-x", "Corvane.app/Contents/MacOS/Corvane");

TEST(ArchiveListing, ParsesTarsVerboseLines) {
    auto entries =
        Archive::parseListing("-rw-r--r-- 0/0           12345 2026-12-16 08:00 Corvane.app/Contents/a b\n"
                              "drwxr-xr-x 0/0               0 2026-12-16 08:00 Corvane.app/\n");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    // The first character of the mode column becomes the type and the other nine stay as
    // permission text. Padding before the size is skipped, and a space inside the path belongs to
    // the path.
    EXPECT_EQ((*entries)[0], (Archive::Entry{'-', "rw-r--r--", 12345, "Corvane.app/Contents/a b"}));
    // tar marks a folder with a trailing slash, and the parsed path no longer has it.
    EXPECT_EQ((*entries)[1].path, "Corvane.app");
    EXPECT_EQ((*entries)[1].type, 'd');
}

TEST(ArchiveListing, AnyOtherLineRejectsTheListing) {
    // The lines of kGood are fine, yet one line of another shape costs the whole listing; no
    // partial result comes back.
    EXPECT_FALSE(Archive::parseListing(kGood + "tar: Removing leading `/' from member names\n"));
    EXPECT_FALSE(Archive::parseListing("-rw-r--r-- 0/0 10 2026-01-01 Corvane.app/x\n"));
    EXPECT_FALSE(Archive::parseListing("-rw-r--r-- 0/0 ten 2026-01-01 00:00 Corvane.app/x\n"));
    // A device has no size, only its two numbers. The parser has to let it through so that
    // validate can refuse it as a Device.
    EXPECT_TRUE(Archive::parseListing("crw-r--r-- 0/0 1,3 2026-01-01 00:00 Corvane.app/null\n"));
}

struct EntryCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters and
    // digits.
    const char *name;
    std::string listing;
    Problem problem;
};

void PrintTo(const EntryCase &c, std::ostream *os) {
    *os << c.name;
}

class ArchiveEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ArchiveEntries, UnsafeEntriesAreRefused) {
    auto entries = Archive::parseListing(GetParam().listing);
    // Each listing here must parse, so that the refusal below comes from validate. Even the empty
    // text parses, giving zero entries and then Problem::Empty.
    ASSERT_TRUE(entries) << GetParam().listing;
    EXPECT_EQ(Archive::validate(*entries), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ArchiveEntries,
    ::testing::Values(
        EntryCase{"Good", kGood, Problem::None}, EntryCase{"Nothing", "", Problem::Empty},
        EntryCase{"AbsolutePath", kGood + line("-rw-r--r--", "/etc/cron.d/x"), Problem::UnsafePath},
        EntryCase{"DotDot", kGood + line("-rw-r--r--", "Corvane.app/../../x"), Problem::UnsafePath},
        EntryCase{"DotComponent", kGood + line("-rw-r--r--", "Corvane.app/./x"), Problem::UnsafePath},
        EntryCase{"EscapedName", kGood + line("-rw-r--r--", "Corvane.app/a\\nb"), Problem::UnsafePath},
        EntryCase{"OutsideTheBundle", kGood + line("-rw-r--r--", "README"), Problem::OutsideBundle},
        EntryCase{"LookalikeBundle", line("-rw-r--r--", "Corvane.app2/x"), Problem::OutsideBundle},
        EntryCase{"SymbolicLink", kGood + line("lrwxrwxrwx", "Corvane.app/x -> /etc", "0"),
                  Problem::SymbolicLink},
        EntryCase{"HardLink", kGood + line("hrw-r--r--", "Corvane.app/x link to Corvane.app/y", "0"),
                  Problem::HardLink},
        EntryCase{"CharacterDevice", kGood + line("crw-r--r--", "Corvane.app/null", "1,3"), Problem::Device},
        EntryCase{"BlockDevice", kGood + line("brw-r--r--", "Corvane.app/sda", "8,0"), Problem::Device},
        EntryCase{"Fifo", kGood + line("prw-r--r--", "Corvane.app/pipe", "0"), Problem::Fifo},
        EntryCase{"Setuid", kGood + line("-rwsr-xr-x", "Corvane.app/Contents/MacOS/x"), Problem::Setuid},
        EntryCase{"Setgid", kGood + line("-rwxr-sr-x", "Corvane.app/Contents/MacOS/x"), Problem::Setuid},
        EntryCase{"Sticky", kGood + line("drwxr-xr-t", "Corvane.app/Contents/tmp"), Problem::Setuid},
        EntryCase{"WorldWritable", kGood + line("-rw-rw-rw-", "Corvane.app/x"), Problem::WorldWritable},
        EntryCase{"TooLarge", kGood + line("-rw-r--r--", "Corvane.app/big", "3000000000"),
                  Problem::TooLarge}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace

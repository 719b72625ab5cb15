// Feed decoding, release and asset choice, the notes summary and the trust test.
#include "updater/ReleaseFeed.h"
#include "updater/TrustList.h"

#include <gtest/gtest.h>

namespace {

// Fills in only the tag, link and flags. The flags are given apart from the tag, so a case can
// make them disagree.
GitHubRelease release(const std::string &tag, bool draft = false, bool prerelease = false) {
    GitHubRelease r;
    r.tagName = tag;
    r.htmlURL = "https://github.com/mirrowfen/corvane/releases/tag/" + tag;
    r.draft = draft;
    r.prerelease = prerelease;
    return r;
}

// For texts known to be versions: the result is dereferenced without a check, so anything that
// does not parse is undefined behaviour.
SemVer v(const char *text) {
    return *SemVer::parse(text);
}

TEST(ReleaseFeed, DecodesTheFieldsItReads) {
    // The sample mixes in fields the decoder has no use for, such as id and label, to show that
    // they do no harm. Its second asset leaves out the size.
    auto releases =
        ReleaseFeed::decode(R"([{"tag_name":"v1.2.0","name":null,"body":"notes","html_url":"https://x/y",
        "draft":false,"prerelease":true,"id":7,"assets":[{"name":"a.tar.gz","browser_download_url":"https://d/a",
        "size":42,"label":null},{"name":"SHA256SUMS.txt","browser_download_url":"https://d/s"}]}])");
    ASSERT_TRUE(releases);
    ASSERT_EQ(releases->size(), 1u);
    const GitHubRelease &r = releases->front();
    EXPECT_EQ(r.tagName, "v1.2.0");
    // A JSON null counts as no value, not as an error.
    EXPECT_FALSE(r.name);
    EXPECT_EQ(r.body, "notes");
    EXPECT_TRUE(r.prerelease);
    ASSERT_EQ(r.assets.size(), 2u);
    EXPECT_EQ(r.assets[0].size, 42);
    // No size given stays apart from a size of 0.
    EXPECT_FALSE(r.assets[1].size);
}

class FeedRejects : public ::testing::TestWithParam<const char *> {};

// One bad release is enough to lose all of them: the feed with a good release followed by a bare 5
// yields nothing, not the one good entry. An optional field may be left out, but with the wrong
// type, such as a body of 3, it is an error too.
TEST_P(FeedRejects, TheWholeFeed) {
    std::string error;
    EXPECT_FALSE(ReleaseFeed::decode(GetParam(), &error)) << GetParam();
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, FeedRejects,
    ::testing::Values(
        R"({"message":"Not Found"})", "not json", "",
        R"([{"html_url":"h","draft":false,"prerelease":false,"assets":[]}])", // no tag
        R"([{"tag_name":1,"html_url":"h","draft":false,"prerelease":false,"assets":[]}])",
        R"([{"tag_name":"v1","html_url":"h","draft":"no","prerelease":false,"assets":[]}])",
        R"([{"tag_name":"v1","html_url":"h","draft":false,"prerelease":false,"assets":{}}])",
        R"([{"tag_name":"v1","html_url":"h","draft":false,"prerelease":false,"assets":[{"name":"a"}]}])",
        R"([{"tag_name":"v1","html_url":"h","draft":false,"prerelease":false,"assets":[]}, 5])",
        R"([{"tag_name":"v1","html_url":"h","draft":false,"prerelease":false,"body":3,"assets":[]}])",
        R"([{"tag_name":"v1","html_url":"h","draft":false,"prerelease":false,"assets":[
            {"name":"a","browser_download_url":"u","size":"big"}]}])"));

// The feed's real shape, the service's extra objects included, reads; anything nested deeper is refused
// where it gets too deep, like any other bad feed.
TEST(ReleaseFeed, RefusesAFeedNestedDeeperThanAFeed) {
    // Exactly at the limit of 8: the feed's array, the release, the assets array, the asset,
    // uploader, extra, the more array and the empty object in it.
    const std::string github =
        R"([{"tag_name":"v1.2.0","html_url":"https://x/y","draft":false,"prerelease":false,
        "author":{"login":"a"},"reactions":{"+1":1},"assets":[{"name":"a.tar.gz","browser_download_url":"https://d/a",
        "uploader":{"login":"a","extra":{"more":[{}]}}}]}])";
    EXPECT_TRUE(ReleaseFeed::decode(github));
    // The first text opens 8,388,608 arrays, which a parser that recurses without a limit could
    // not survive. The others reach level 9: two levels plus seven arrays under x, and four levels
    // plus five objects from uploader inwards.
    for (const std::string &deep :
         {std::string(8 << 20, '['), std::string(R"([{"tag_name":"v1","x":[[[[[[[1]]]]]]]}])"),
          std::string(
              R"([{"tag_name":"v1","html_url":"h","draft":false,"prerelease":false,"assets":[{"name":"a",
              "browser_download_url":"u","uploader":{"a":{"b":{"c":{"d":{}}}}}}]}])")}) {
        std::string error;
        // Only the first 80 characters are printed, because one of the texts is 8 MiB long.
        EXPECT_FALSE(ReleaseFeed::decode(deep, &error)) << deep.substr(0, 80);
        // The second text also lacks required fields, yet the depth must be the error reported, so
        // it is found before the fields are looked at.
        EXPECT_EQ(error, "The document is nested deeper than 8 levels.");
    }
}

struct ChoiceCase {
    const char *name;
    std::vector<GitHubRelease> feed;
    const char *current;
    // No value means that no release may be chosen.
    std::optional<std::string> chosenTag;
};

void PrintTo(const ChoiceCase &c, std::ostream *os) {
    *os << c.name;
}

class ReleaseChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ReleaseChoice, PicksTheNewestEligible) {
    // The running version is passed in because it decides whether prereleases are eligible.
    auto choice = ReleaseFeed::chooseLatestRelease(GetParam().feed, v(GetParam().current));
    if (!GetParam().chosenTag) {
        EXPECT_FALSE(choice);
        return;
    }
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->release.tagName, *GetParam().chosenTag);
}

const std::vector<GitHubRelease> kMixedFeed = {release("v2.0.0-draft", true),
                                               release("v1.1.0-beta.1", false, true), release("v1.0.0"),
                                               release("v1.0.0-beta.2", false, true)};

// The choice may equal the running version, as StableBuild shows, so a result does not by itself
// mean an update. A tag such as v2.0.0-rc.1 counts as a prerelease even when its flag is off, and
// a tag that is no version is passed over. Between equal versions the earlier in the feed wins.
INSTANTIATE_TEST_SUITE_P(
    Feeds, ReleaseChoice,
    ::testing::Values(
        ChoiceCase{"StableBuild", kMixedFeed, "1.0.0", "v1.0.0"},
        ChoiceCase{"PrereleaseBuild", kMixedFeed, "1.0.0-beta.1", "v1.1.0-beta.1"},
        ChoiceCase{"FirstOfEqualsWins", {release("v1.2.0"), release("1.2.0")}, "1.0.0", "v1.2.0"},
        ChoiceCase{"UnflaggedPrereleaseTag", {release("v2.0.0-rc.1"), release("v1.5.0")}, "1.0.0", "v1.5.0"},
        ChoiceCase{"TagsThatAreNoVersions", {release("nightly"), release("v1.1")}, "1.0.0", "v1.1"},
        ChoiceCase{"OnlyDrafts", {release("v3.0.0", true)}, "1.0.0", std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

// Every asset gets the size 1000 and a link ending in its name, so a test can tell from the link
// which asset was picked.
GitHubRelease withAssets(std::vector<std::string> names) {
    GitHubRelease r = release("v1.0.0");
    for (const auto &name : names)
        r.assets.push_back({name, "https://github.com/d/" + name, 1000});
    return r;
}

struct AssetCase {
    const char *name;
    std::vector<std::string> assets;
    // The processor name the choice is made for, in the form the caller passes it: "x86_64" or
    // "aarch64".
    const char *architecture;
    std::optional<std::string> image; // none: no choice
};

void PrintTo(const AssetCase &c, std::ostream *os) {
    *os << c.name;
}

class AssetChoice : public ::testing::TestWithParam<AssetCase> {};

TEST_P(AssetChoice, OnlyThisArchitectureOrUniversal) {
    auto chosen = ReleaseFeed::extractAssets(withAssets(GetParam().assets), GetParam().architecture);
    // The empty outcome covers both reasons: no image that fits, or no checksum file to go with
    // it.
    if (!GetParam().image) {
        EXPECT_FALSE(chosen);
        return;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->archiveName, *GetParam().image);
    // The checksum file must come from the same release, and its link is needed as much as the
    // image's.
    EXPECT_EQ(chosen->checksumURL, "https://github.com/d/SHA256SUMS.txt");
    EXPECT_EQ(chosen->archiveSize, 1000);
}

// The universal image wins although it stands second in the list, so position does not decide. For
// aarch64 a file named arm64 fits as well. Image names are matched without regard to case and
// returned as written, while SHA256SUMS.txt must match exactly: with "sha256sums.txt" there is no
// choice even though the image fits.
INSTANTIATE_TEST_SUITE_P(Assets, AssetChoice,
                         ::testing::Values(AssetCase{"UniversalFirst",
                                                     {"Corvane-1.0.0-linux-x86_64.tar.gz",
                                                      "Corvane-1.0.0-linux-universal.tar.gz",
                                                      "SHA256SUMS.txt"},
                                                     "x86_64",
                                                     "Corvane-1.0.0-linux-universal.tar.gz"},
                                           AssetCase{"ThisArchitecture",
                                                     {"Corvane-1.0.0-linux-aarch64.tar.gz",
                                                      "Corvane-1.0.0-linux-x86_64.tar.gz", "SHA256SUMS.txt"},
                                                     "x86_64",
                                                     "Corvane-1.0.0-linux-x86_64.tar.gz"},
                                           AssetCase{"ArmUnderEitherName",
                                                     {"Corvane-1.0.0-linux-x86_64.tar.gz",
                                                      "Corvane-1.0.0-linux-arm64.tar.gz", "SHA256SUMS.txt"},
                                                     "aarch64",
                                                     "Corvane-1.0.0-linux-arm64.tar.gz"},
                                           AssetCase{"NeverAnotherProcessor",
                                                     {"Corvane-1.0.0-linux-aarch64.tar.gz", "SHA256SUMS.txt"},
                                                     "x86_64",
                                                     std::nullopt},
                                           AssetCase{"UpperCaseExtensionKeepsItsName",
                                                     {"Corvane-1.0.0-LINUX-X86_64.TAR.GZ", "SHA256SUMS.txt"},
                                                     "x86_64",
                                                     "Corvane-1.0.0-LINUX-X86_64.TAR.GZ"},
                                           AssetCase{"MacImagesAreNotCandidates",
                                                     {"Corvane-1.0.0-universal.dmg", "SHA256SUMS.txt"},
                                                     "x86_64",
                                                     std::nullopt},
                                           AssetCase{"ChecksumNameIsCaseSensitive",
                                                     {"Corvane-1.0.0-linux-x86_64.tar.gz", "sha256sums.txt"},
                                                     "x86_64",
                                                     std::nullopt}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(AssetChoiceLinks, AnUnparsableLinkGivesNone) {
    GitHubRelease r = withAssets({"Corvane-1.0.0-linux-x86_64.tar.gz", "SHA256SUMS.txt"});
    // Index 1 is the checksum file, by the order of the names above. The image's own link is still
    // good, but one without the other gives no choice.
    r.assets[1].browserDownloadURL = "::not a url";
    EXPECT_FALSE(ReleaseFeed::extractAssets(r, "x86_64"));
}

TEST(ReleaseNotes, SummaryKeepsFourMeaningfulLines) {
    // The fence, the HTML comment and the blank line are dropped without counting towards the
    // four; the text after the fence stays. Indentation and the carriage return after "b" are
    // trimmed. That leaves changed, a, b and c, and the limit cuts off d and e.
    std::string body = "```\nchanged\n<!-- hidden -->\n  - a\n\n- b\r\n- c\n- d\n- e";
    EXPECT_EQ(ReleaseFeed::summarizeNotes(body), "changed\n- a\n- b\n- c");
    EXPECT_EQ(ReleaseFeed::summarizeNotes(std::nullopt), "");
    // The Unicode line and paragraph separators, next line, form feed and vertical tab all end a
    // line here, just as a newline does. The empty piece before the first separator does not
    // count, so "five" is the fifth line and is cut.
    EXPECT_EQ(ReleaseFeed::summarizeNotes("\u2028 one \u2029two\u0085three\fvier\vfive"),
              "one\ntwo\nthree\nvier");
}

struct TrustCase {
    const char *url;
    bool trusted;
};

void PrintTo(const TrustCase &c, std::ostream *os) {
    *os << c.url;
}

class Trust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(Trust, OnlyHttpsOnTheListedHosts) {
    // A name without a leading dot matches that host alone. The entry with a leading dot matches
    // hosts below the domain at any depth, but not the domain itself.
    TrustList list{"api.github.com", "github.com", "objects.githubusercontent.com",
                   "release-assets.githubusercontent.com", ".githubusercontent.com"};
    EXPECT_EQ(list.isTrustedURL(GetParam().url), GetParam().trusted) << GetParam().url;
}

// Only the scheme and the host decide: a port such as 8443 or a user name before the @ changes
// nothing, and capitals do not matter. "evilgithubusercontent.com" fails because the suffix
// includes its dot, and "github.com.evil.invalid" because a plain entry must match the whole host.
// A link without a scheme or with an empty host is refused too.
INSTANTIATE_TEST_SUITE_P(
    Urls, Trust,
    ::testing::Values(
        TrustCase{"https://github.com/mirrowfen/corvane/releases/download/v1.0/a.tar.gz", true},
        TrustCase{"HTTPS://GitHub.COM/x", true}, TrustCase{"https://api.github.com:8443/x", true},
        TrustCase{"https://user@objects.githubusercontent.com/foo", true},
        TrustCase{"https://a.b.githubusercontent.com/x", true},
        TrustCase{"https://githubusercontent.com/x", false},
        TrustCase{"https://evilgithubusercontent.com/x", false}, TrustCase{"http://github.com/foo", false},
        TrustCase{"https://github.com.evil.invalid/foo", false},
        TrustCase{"https://downloads.invalid/Corvane.tar.gz", false}, TrustCase{"github.com/x", false},
        TrustCase{"https:///x", false}, TrustCase{"ftp://github.com/x", false}, TrustCase{"", false}));

} // namespace

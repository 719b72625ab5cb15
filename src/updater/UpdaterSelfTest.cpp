// The --self-test-updater mode: versions, release choice, the checksum list, the trust test and the
// reading of the release image's listing, all without network or files.
#include "updater/Archive.h"
#include "updater/Checksums.h"
#include "updater/Updater.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs fixed inputs through the updater's parsers and decision code and reports each result on
// stderr. Each section of runSelfTests() prepares its own data and hands conditions to one local
// check function, which records a failure in a shared flag that decides the return value.
// fixtureRelease() supplies the candidates for the release choice, and the tar text supplies the
// archive entries. The host names come from TrustList::build(), so the expectations follow that
// list instead of repeating its hosts.
GitHubRelease fixtureRelease(const std::string &tag, bool draft, bool prerelease, const std::string &host) {
    GitHubRelease r;
    r.tagName = tag;
    r.htmlURL = "https://" + host + "/mirrowfen/corvane/releases/tag/" + tag;
    r.draft = draft;
    r.prerelease = prerelease;
    return r;
}

// `tar --list --verbose` of a small image.
constexpr const char *kListingFixture =
    "drwxr-xr-x 0/0               0 2026-01-01 00:00 Corvane.app/\n"
    "drwxr-xr-x 0/0               0 2026-01-01 00:00 Corvane.app/Contents/\n"
    "-rw-r--r-- 0/0             512 2026-01-01 00:00 Corvane.app/Contents/Info.plist\n"
    "-rwxr-xr-x 0/0         1048576 2026-01-01 00:00 Corvane.app/Contents/MacOS/Corvane\n";

} // namespace

int Updater::runSelfTests() {
    bool allPassed = true;
    // A failed check only clears the flag, so the later ones still run and one run reports every
    // failure it meets.
    auto check = [&allPassed](const std::string &name, bool ok) {
        std::fprintf(stderr, "self-test-updater: %s %s\n", ok ? "ok" : "FAIL", name.c_str());
        if (!ok)
            allPassed = false;
    };

    auto beta1 = SemVer::parse("v1.0.0-beta.1");
    check("parse v1.0.0-beta.1", beta1 && beta1->description() == "1.0.0-beta.1");
    check("parse 1.0 == 1.0.0", SemVer::parse("1.0") == SemVer::parse("1.0.0"));
    check("reject garbage", !SemVer::parse("not-a-version") && !SemVer::parse("1.0.0-"));

    std::vector<std::optional<SemVer>> order;
    for (const char *text :
         {"v1.0.0-beta.1", "1.0.0-beta.2", "1.0.0-beta.10", "1.0.0-rc.1", "1.0.0", "v1.0.1", "2.0.0"})
        order.push_back(SemVer::parse(text));
    // The loop below dereferences neighbours, so a text that did not parse has to be caught first.
    // The order needs numeric comparison of beta.2 and beta.10: compared as text, 10 would come
    // before 2.
    bool allParsed = std::all_of(order.begin(), order.end(), [](const auto &v) { return v.has_value(); });
    if (allParsed) {
        bool ascending = true;
        for (std::size_t i = 0; ascending && i + 1 < order.size(); ++i)
            ascending = *order[i] < *order[i + 1];
        check("beta.1 < beta.2 < beta.10 < rc.1 < 1.0.0 < 1.0.1 < 2.0.0", ascending);
    } else {
        check("all semver parsed", false);
    }

    const TrustList trust = TrustList::build();
    // The draft stands first and has the highest version, so only its flag keeps it from a beta
    // user, who gets 1.1.0-beta.1 ahead of 1.0.0. A user on 1.0.0 is still given v1.0.0: the
    // choice may return the version already installed.
    std::vector<GitHubRelease> releases = {
        fixtureRelease("v2.0.0-draft", true, false, trust.releaseHost),
        fixtureRelease("v1.1.0-beta.1", false, true, trust.releaseHost),
        fixtureRelease("v1.0.0", false, false, trust.releaseHost),
        fixtureRelease("v1.0.0-beta.2", false, true, trust.releaseHost),
    };
    auto stable = SemVer::parse("1.0.0");
    auto beta = SemVer::parse("1.0.0-beta.1");
    if (stable && beta) {
        auto forStable = ReleaseFeed::chooseLatestRelease(releases, *stable);
        check("stable user ignores 1.1.0-beta.1 and draft",
              forStable && forStable->release.tagName == "v1.0.0");
        auto forBeta = ReleaseFeed::chooseLatestRelease(releases, *beta);
        check("beta user sees 1.1.0-beta.1 (not draft)",
              forBeta && forBeta->release.tagName == "v1.1.0-beta.1");
    }

    // Two spaces mark text mode and a space with an asterisk binary mode; the asterisk is not part
    // of the file name. The third line names its file properly, so its short hash alone must make
    // the lookup come back empty.
    const std::string sums = std::string(64, 'a') + "  Corvane-1.0.0-linux-universal.tar.gz\n" +
                             std::string(64, 'b') + " *Corvane-1.0.0-linux-aarch64.tar.gz\n" +
                             "badhash  Corvane-broken.tar.gz\n";
    check("parse standard sha256 line",
          Checksums::parseSHA256Sums(sums, "Corvane-1.0.0-linux-universal.tar.gz") == std::string(64, 'a'));
    check("parse binary-mode asterisk sha256 line",
          Checksums::parseSHA256Sums(sums, "Corvane-1.0.0-linux-aarch64.tar.gz") == std::string(64, 'b'));
    check("reject malformed hash", !Checksums::parseSHA256Sums(sums, "Corvane-broken.tar.gz"));
    check("missing filename returns nil", !Checksums::parseSHA256Sums(sums, "Other.tar.gz"));

    check("trust " + trust.releaseHost + " https",
          trust.isTrustedURL("https://" + trust.releaseHost +
                             "/mirrowfen/corvane/releases/download/v1.0/a.tar.gz"));
    check("trust " + trust.assetHost1, trust.isTrustedURL("https://" + trust.assetHost1 + "/foo"));
    check("reject http " + trust.releaseHost, !trust.isTrustedURL("http://" + trust.releaseHost + "/foo"));
    // This host begins with the whole trusted name, so comparing only the start of the host would
    // accept it.
    check("reject lookalike host", !trust.isTrustedURL("https://" + trust.releaseHost + ".evil.invalid/foo"));
    check("reject arbitrary host", !trust.isTrustedURL("https://downloads.invalid/Corvane.tar.gz"));

    auto entries = Archive::parseListing(kListingFixture);
    // Directories count as entries, which makes four. The size test comes before at(3), so a
    // shorter result fails the check instead of throwing.
    check("parse tar listing of Corvane.app",
          entries && entries->size() == 4 && entries->at(3).path == "Corvane.app/Contents/MacOS/Corvane" &&
              entries->at(3).size == 1048576 && Archive::validate(*entries) == Archive::Problem::None);
    return allPassed ? 0 : 1;
}

// Facts about the application itself: links, version texts and a one-line summary for problem reports.
#pragma once

#include <string>

namespace CorvaneInfo {

std::string repoURL();     // https://<release host>/mirrowfen/corvane
std::string issuesURL();   // repoURL + "/issues/new"
std::string releasesURL(); // repoURL + "/releases"
std::string mailtoURL();   // mailto:<author>?subject=Corvane%20<version>
std::string authorMail();  // the address mailtoURL writes to

std::string shortVersion(); // CFBundleShortVersionString of the bundle, else "1.0"
std::string buildNumber();  // CFBundleVersion of the bundle, else "1"

// "Corvane 1.0 (1) · Debian GNU/Linux 12 (x86_64)"
std::string diagnosticSummary();

// The system part of the summary, from the given os-release text ("Debian GNU/Linux 12").
std::string systemName(const std::string &osReleaseText);

} // namespace CorvaneInfo

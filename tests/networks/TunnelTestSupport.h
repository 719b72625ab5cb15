// Property lists and app folders for the tunnel-owner tests.
#pragma once

#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <string>

namespace TunnelTest {

using TestSupport::TempDir;
using TestSupport::writeFile;

// An empty argument leaves its key out altogether, which is how a test gets a bundle without a
// name or id. The values go into the XML unescaped, so they mustn't contain "&" or "<".
inline std::string infoPlist(const std::string &name, const std::string &id) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    if (!name.empty())
        body += "<key>CFBundleName</key><string>" + name + "</string>";
    if (!id.empty())
        body += "<key>CFBundleIdentifier</key><string>" + id + "</string>";
    return body + "</dict></plist>\n";
}

// Makes `<appPath>/Contents/Info.plist` with the name and id.
inline void makeApp(const std::string &appPath, const std::string &name, const std::string &id) {
    writeFile(appPath + "/Contents/Info.plist", infoPlist(name, id));
}

// Unlike in infoPlist, both keys are written even when their values are empty. The text is again
// inserted as it stands, so it must already be valid XML content.
inline std::string launchJobPlist(const std::string &label, const std::string &program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\"><dict><key>Label</key><string>" +
           label + "</string><key>Program</key><string>" + program + "</string></dict></plist>\n";
}

} // namespace TunnelTest

/*
 * Prints one result line per self-test case while counting the failures, and gives the cases a
 * scratch folder with plain file reads and writes. The file helpers report no error themselves: a
 * failed step shows only as a missing folder or file, or as empty text.
 */
#include "devices/SelfTestReport.h"

#include "foundation/Text.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void SelfTestReport::check(const std::string &name, bool passed, const std::string &failureName) {
    const std::string &shown = passed || failureName.empty() ? name : failureName;
    std::fprintf(stderr, "%s: %s %s\n", mode_.c_str(), passed ? "ok" : "FAIL", shown.c_str());
    if (!passed)
        ++failures_;
}

namespace SelfTestFiles {

std::string makeFolder(const std::string &prefix) {
    std::string temp = QDir::tempPath().toStdString();
    std::string pattern = (temp.empty() ? std::string("/tmp") : temp) + "/" + prefix + "XXXXXX";
    // mkdtemp writes the new name over the X's in place, so it gets a copy and the pattern stays
    // intact for the failure result.
    std::string path = pattern;
    // On failure the pattern itself names a folder that does not exist, so the file cases fail.
    return ::mkdtemp(path.data()) ? path : pattern;
}

std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool holdsNoSecrets(const std::string &text) {
    std::string lower = Text::asciiLower(text);
    // The first two words are sought in the lowered text, the last in the original: "Password" is
    // refused, while "private address" passes.
    return !Text::contains(lower, "pass") && !Text::contains(lower, "token") &&
           !Text::contains(text, "PRIVATE");
}

void removeFolder(const std::string &path) {
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace SelfTestFiles

// What the device registry's self-test modes share: one line per case on standard error, a failure count,
// and a private working folder in the temporary folder.
#pragma once

#include <string>

class SelfTestReport {
public:
    // `mode` is the flag without its dashes, as in "self-test-devices".
    explicit SelfTestReport(std::string mode) : mode_(std::move(mode)) {}

    // Prints "<mode>: ok <name>" or "<mode>: FAIL <failureName>" and counts a failure.
    void check(const std::string &name, bool passed, const std::string &failureName = {});
    void ok(const std::string &name) { check(name, true); }

    int failures() const { return failures_; }

private:
    std::string mode_;
    int failures_ = 0;
};

namespace SelfTestFiles {

// A new folder "<temp>/<prefix>XXXXXX" (mode 0700); when it cannot be made, the pattern path itself.
std::string makeFolder(const std::string &prefix);
// The file's bytes, or the empty text when it cannot be read.
std::string read(const std::string &path);
// A plain write; errors are ignored (the cases that need the file then fail).
void write(const std::string &path, const std::string &content);
// No word of a secret in a written file: neither "pass" nor "token" in any case, nor "PRIVATE".
bool holdsNoSecrets(const std::string &text);
// Removes the folder and everything in it; errors are ignored.
void removeFolder(const std::string &path);

} // namespace SelfTestFiles

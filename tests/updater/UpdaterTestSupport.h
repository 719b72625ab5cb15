// Helpers for the updater tests: test release keys, fake builds, make-release and a stand-in program.
#pragma once

#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QByteArray>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UpdaterTest {

namespace fs = std::filesystem;

// Runs a program (absolute path) with arguments; its exit code, output in `output`.
int run(const std::string &program, const std::vector<std::string> &args, std::string *output = nullptr);

// An Ed25519 key pair made for one test run; the private key is also written as a PEM file.
class TestKey {
public:
    explicit TestKey(const fs::path &folder);
    ~TestKey();
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;

    const std::string &publicKey() const { return publicRaw_; } // 32 raw bytes
    std::string publicKeyBase64() const;
    const std::string &pemPath() const { return pemPath_; }
    std::string sign(std::string_view message) const; // 64 raw bytes
    // `body` followed by its "# ed25519 <signature>" line.
    std::string signedText(std::string_view body) const;

private:
    void *key_ = nullptr; // EVP_PKEY
    std::string publicRaw_;
    std::string pemPath_;
};

// A build folder holding Corvane.app as the build lays it out: Info.plist with `version`, the program
// (a copy of `program`) and a translation table.
void makeFakeBuild(const fs::path &build, const std::string &version, const std::string &program,
                   const std::string &identifier = "app.corvane.Corvane");

// Runs scripts/make-release on a build; the image's file name, or "" when it failed (output in `log`).
std::string makeRelease(const fs::path &build, const TestKey &key, const fs::path &out,
                        std::string *log = nullptr);

// `bytes` packed by gzip, as a server that codes its answers sends them.
QByteArray gzipped(const QByteArray &bytes);
// 64 MiB of zeros packed by gzip into about 64 KiB.
QByteArray gzipBomb();

// The test program that records its own start in $CORVANE_TEST_MARKER.
std::string markerProgram();

} // namespace UpdaterTest

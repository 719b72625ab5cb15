/*
 * Makes the material the updater tests feed on: an Ed25519 key pair, a fake app bundle, a signed
 * release archive and gzip bodies. A test first creates a TestKey, whose PEM file makeRelease
 * hands to the real make-release script together with a folder filled by makeFakeBuild. The same
 * key signs checksum lists in memory through signedText, so script and tests share one identity.
 * External programs go through run, which returns their exit code.
 */
#include "UpdaterTestSupport.h"

#include "foundation/Proc.h"
#include "support/FixtureFiles.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace UpdaterTest {

using TestSupport::readFile;
using TestSupport::writeFile;

int run(const std::string &program, const std::vector<std::string> &args, std::string *output) {
    ProcResult r = Proc::run(program, args, 120);
    if (output)
        *output = r.output;
    return r.code;
}

TestKey::TestKey(const fs::path &folder) {
    fs::create_directories(folder);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    key_ = key;
    // An Ed25519 public key is 32 raw bytes. The size variable carries the room in and the length
    // written out.
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &size);
    publicRaw_.assign(reinterpret_cast<char *>(raw), size);
    pemPath_ = (folder / "release-key.pem").string();
    FILE *file = std::fopen(pemPath_.c_str(), "w");
    // No cipher and no password are given, so the script can read the key without asking for one.
    if (!file || PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the test key");
    std::fclose(file);
}

TestKey::~TestKey() {
    EVP_PKEY_free(static_cast<EVP_PKEY *>(key_));
}

std::string TestKey::publicKeyBase64() const {
    return QByteArray::fromStdString(publicRaw_).toBase64().toStdString();
}

std::string TestKey::sign(std::string_view message) const {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t size = sizeof signature;
    // Ed25519 hashes internally, so no digest is named and the message is signed in a single call,
    // not piece by piece.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY *>(key_));
    EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char *>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(signature), size);
}

std::string TestKey::signedText(std::string_view body) const {
    // The signature covers the body exactly, its last line break included, but not the line added
    // here. The body must end in a line break, or the signature would stick to its last entry.
    return std::string(body) + "# ed25519 " + QByteArray::fromStdString(sign(body)).toBase64().toStdString() +
           "\n";
}

void makeFakeBuild(const fs::path &build, const std::string &version, const std::string &program,
                   const std::string &identifier) {
    fs::path contents = build / "Corvane.app" / "Contents";
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                  identifier +
                  "</string>\n"
                  "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
                  version +
                  "</string>\n"
                  "\t<key>CFBundleVersion</key>\n\t<string>7</string>\n</dict>\n</plist>\n");
    fs::create_directories(contents / "MacOS");
    fs::copy_file(program, contents / "MacOS" / "Corvane", fs::copy_options::overwrite_existing);
    fs::permissions(contents / "MacOS" / "Corvane", fs::perms(0755));
    writeFile(contents / "Resources" / "en.lproj" / "Localizable.strings", "\"a\" = \"b\";\n");
    // The blank in the name makes the release script and the updater's verification cope with such
    // paths.
    writeFile(contents / "Resources" / "update notes.txt", "a name with a blank\n");
}

std::string makeRelease(const fs::path &build, const TestKey &key, const fs::path &out, std::string *log) {
    std::string output;
    int code = run("/bin/bash",
                   {CORVANE_SOURCE_DIR "/scripts/make-release", "--key", key.pemPath(), "--build",
                    build.string(), "--out", out.string()},
                   &output);
    if (log)
        *log = output;
    // An empty name means failure. The log is filled before this, so the caller can still show
    // why.
    if (code != 0)
        return {};
    for (const auto &entry : fs::directory_iterator(out)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 7 && name.substr(name.size() - 7) == ".tar.gz")
            return name;
    }
    return {};
}

namespace {
QByteArray gzipOf(const std::function<void(const fs::path &file)> &write) {
    TestSupport::TempDir dir{"cv-upd-gzip-"};
    write(dir.path() / "body");
    // With -n gzip stores no name or time, so equal input gives equal bytes. It replaces body with
    // body.gz, which is read next.
    if (run("/bin/gzip", {"-n", (dir.path() / "body").string()}) != 0)
        return {};
    return QByteArray::fromStdString(readFile(dir.path() / "body.gz"));
}
} // namespace

QByteArray gzipped(const QByteArray &bytes) {
    return gzipOf([&](const fs::path &file) { writeFile(file, bytes.toStdString()); });
}

QByteArray gzipBomb() {
    return gzipOf([](const fs::path &file) {
        writeFile(file, "");
        // 64 << 20 is 67108864 zero bytes, which shrink to a small fraction of that.
        fs::resize_file(file, 64 << 20); // sparse: nothing is written
    });
}

std::string markerProgram() {
    return CORVANE_MARKER_PROGRAM;
}

} // namespace UpdaterTest

// The checks an unpacked or staged Corvane.app must pass before it may replace the running one: the
// bundle layout, its signed manifest (every file, its hash and mode, nothing else), its version and the
// processor its program is built for.
#pragma once

#include "updater/SemVer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace BundleCheck {

inline constexpr const char *kBundleId = "app.corvane.Corvane";
inline constexpr const char *kInfoPlist = "Contents/Info.plist";
inline constexpr const char *kExecutable = "Contents/MacOS/Corvane";
inline constexpr const char *kManifestDir = "Contents/_CodeSignature";
inline constexpr const char *kManifest = "Contents/_CodeSignature/manifest";
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct ManifestFile {
    std::string sha256; // 64 lower-case hex digits
    unsigned mode = 0;  // permission bits, at most 0777 and never world-writable
    std::string path;   // relative to the bundle
    bool operator==(const ManifestFile &) const = default;
};

// "id <bundle id>", "version <x.y.z>", "build <n>", then one "<sha256> <mode> <path>" line per file.
struct Manifest {
    std::string id;
    std::string version;
    std::string build;
    std::vector<ManifestFile> files;
    bool operator==(const Manifest &) const = default;
};

// The manifest's text without its signature line; none for any line of another shape, an unsafe or
// repeated path.
std::optional<Manifest> parseManifest(std::string_view body);

// The folders a manifest implies: every parent of a listed file, and the manifest's own. A folder
// comes before the folders inside it.
std::set<std::string> impliedFolders(const Manifest &manifest);

enum class Problem {
    None,
    NotABundle,      // not a folder (a symbolic link to one included)
    WrongIdentifier, // Info.plist unreadable or its CFBundleIdentifier differs
    NotExecutable,
    NoManifest,
    BadSignature,
    MalformedManifest,
    WrongId,
    WrongVersion, // not the release that was chosen
    NotNewer,     // not newer than the running version
    Link,
    SpecialFile,
    Setuid,
    WorldWritable,
    MissingFile,
    ExtraFile,
    ModeChanged,
    ContentChanged,
    WrongMachine, // the program is not built for this computer's processor
};

// What the bundle must be.
struct Expectation {
    std::string publicKey; // raw Ed25519 release key
    SemVer version;        // the chosen release
    SemVer current;        // the running program
    // Permission bits that survive unpacking (tar applies the umask); a staged copy keeps them all.
    unsigned modeMask = 0777;
    // The ELF class and machine of this program.
    uint16_t machine = 0;
    uint8_t elfClass = 0;
};

// What a bundle installed into this process must be: the release key and versions given, this
// program's processor and the permission bits unpacking keeps. Blocking (reads /proc).
Expectation expectationForThisProcess(std::string publicKey, SemVer version, SemVer current);

// Layout only: a folder (not a link) whose Info.plist names this application and whose program is
// executable.
bool verifyAppBundle(const std::string &bundle);

// Every check, in order; blocking (it hashes every file). On success `manifest` receives the manifest.
Problem verify(const std::string &bundle, const Expectation &expected, Manifest *manifest = nullptr);

struct ElfIdentity {
    uint8_t elfClass = 0;
    uint16_t machine = 0;
    bool operator==(const ElfIdentity &) const = default;
};

// The ELF class and machine of a program file; none when it is no ELF file.
std::optional<ElfIdentity> elfIdentity(const std::string &path);

// This running program's.
ElfIdentity thisElfIdentity();

// The permission bits tar keeps when unpacking as this process (0777 without the umask's bits).
unsigned unpackModeMask();

} // namespace BundleCheck

/*
 * Decides whether an application folder on disk matches a signed list of its files and is a newer
 * build for this processor. verify goes from layout and identifier to signature and versions, then
 * compares the tree on disk with the list, and reads the program's ELF header last; the first
 * problem ends it. The order matters, since the tree is compared with a manifest whose signature
 * has already been checked. expectationForThisProcess supplies the other side of the comparison,
 * partly from /proc: the umask and this program's own ELF header.
 */
#include "updater/BundleCheck.h"

#include "foundation/Sha256.h"
#include "foundation/Text.h"
#include "platform/Files.h"
#include "platform/Plist.h"
#include "updater/Checksums.h"
#include "updater/Ed25519.h"
#include "updater/FileHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace BundleCheck {
namespace {

// Reads three or four octal digits, so "755" becomes 7*64 + 5*8 + 5 = 493, which is 0755. Both the
// manifest's modes and the umask line of /proc pass through here; four digits can carry setuid
// bits, which parseFileLine refuses itself.
std::optional<unsigned> parseMode(std::string_view s) {
    if (s.size() < 3 || s.size() > 4)
        return std::nullopt;
    unsigned mode = 0;
    for (char c : s) {
        if (c < '0' || c > '7')
            return std::nullopt;
        mode = mode * 8 + unsigned(c - '0');
    }
    return mode;
}

// The path is later appended to the bundle's folder, so nothing in it may lead out of that folder.
// Control characters are refused, while spaces and bytes above 0x7F are allowed.
bool safeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    for (auto part : Text::words(path, '/')) {
        if (part == "." || part == "..")
            return false;
    }
    // Empty components are refused here, both "a//b" and a trailing "/", so one file cannot be
    // listed under two spellings.
    return path.find("//") == std::string_view::npos && path.back() != '/';
}

// "key value" with the key given.
std::optional<std::string> headerValue(std::string_view line, std::string_view key) {
    // The length test comes first: it keeps line[key.size()] in range and also refuses an empty
    // value. For "id x" the key has 2 characters, the space is at index 2 and the value starts at
    // index 3.
    if (line.size() <= key.size() + 1 || !Text::startsWith(line, key) || line[key.size()] != ' ')
        return std::nullopt;
    return std::string(line.substr(key.size() + 1));
}

// Splits at the first two spaces only, so a path may itself contain spaces: in "<hash> 644
// Contents/a b" the path is "Contents/a b".
std::optional<ManifestFile> parseFileLine(std::string_view line) {
    auto first = line.find(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    std::string_view hash = line.substr(0, first);
    auto mode = parseMode(line.substr(first + 1, second - first - 1));
    std::string_view path = line.substr(second + 1);
    // Modes such as 4755 (setuid) and 666 (writable by others) are refused even in a signed list.
    // The manifest may not list itself, as it cannot contain its own hash; checkTree lets it
    // through as the one unlisted file.
    if (!Sha256::isHex(hash) || !mode || (*mode & ~0777u) || (*mode & 0002) || !safeRelativePath(path) ||
        path == kManifest)
        return std::nullopt;
    return ManifestFile{std::string(hash), *mode, std::string(path)};
}

// The maps cover the whole bundle only while problem is None, because walk returns at the first
// problem it meets.
struct Tree {
    std::map<std::string, unsigned> files; // relative path -> permission bits (with setuid etc.)
    std::map<std::string, unsigned> folders;
    Problem problem = Problem::None;
};

// Every item under the bundle, never following a link.
Tree walk(const std::string &bundle) {
    Tree tree;
    std::error_code ec;
    const fs::path root(bundle);
    // With no options set, the iterator does not descend into linked folders, and a folder it may
    // not read is an error instead of being skipped. Such an error ends the loop and is reported
    // after it.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            tree.problem = Problem::SpecialFile;
            return tree;
        }
        unsigned bits = unsigned(st.st_mode) & 07777u;
        // Links are tested before the permission bits: Linux shows a symbolic link's own mode as
        // 0777, which would otherwise be reported as WorldWritable.
        if (S_ISLNK(st.st_mode)) {
            tree.problem = Problem::Link;
            return tree;
        }
        // Folders are left out of the link count test, since theirs is commonly above 1 without
        // any hard link.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            tree.problem = Problem::Link; // a hard link shares its content with a file elsewhere
            return tree;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            tree.problem = Problem::SpecialFile;
            return tree;
        }
        if (bits & 07000u) {
            tree.problem = Problem::Setuid;
            return tree;
        }
        if (bits & 0002u) {
            tree.problem = Problem::WorldWritable;
            return tree;
        }
        (S_ISDIR(st.st_mode) ? tree.folders : tree.files)[rel] = bits;
    }
    // An incomplete walk must not pass as a complete one, or an extra item in the unread part
    // would go unnoticed.
    if (ec)
        tree.problem = Problem::NotABundle;
    return tree;
}

// Compares in both directions: nothing on disk may be unlisted, and nothing listed may be absent.
// The cheap comparisons of names and modes come first, and the hashing, which reads whole files,
// comes last.
Problem checkTree(const std::string &bundle, const Manifest &manifest, unsigned modeMask) {
    Tree tree = walk(bundle);
    if (tree.problem != Problem::None)
        return tree.problem;
    std::set<std::string> folders = impliedFolders(manifest);
    // Folders have no lines of their own in the manifest, so one that no listed path needs, even
    // an empty one, counts as extra.
    for (const auto &[path, bits] : tree.folders) {
        if (!folders.count(path))
            return Problem::ExtraFile;
    }
    std::set<std::string> listed;
    for (const auto &file : manifest.files)
        listed.insert(file.path);
    for (const auto &[path, bits] : tree.files) {
        if (path != kManifest && !listed.count(path))
            return Problem::ExtraFile;
    }
    for (const auto &file : manifest.files) {
        auto found = tree.files.find(file.path);
        if (found == tree.files.end())
            return Problem::MissingFile;
        // The listed mode is reduced to the bits that survive unpacking before it is compared.
        // With a mask of 0755 a file listed as 0775 must be 0755 on disk; with 0777 the modes must
        // be equal.
        if (found->second != (file.mode & modeMask))
            return Problem::ModeChanged;
    }
    for (const auto &file : manifest.files) {
        auto hash = FileHash::sha256Hex(bundle + "/" + file.path);
        if (!hash || *hash != file.sha256)
            return Problem::ContentChanged;
    }
    return Problem::None;
}

Problem checkManifest(const std::string &bundle, const Expectation &expected, Manifest *out) {
    auto text = Files::readRegular(bundle + "/" + kManifest, kMaxManifestBytes, Files::Links::DoNotFollow);
    if (!text)
        return Problem::NoManifest;
    // The signature is checked over the raw text before parseManifest sees it, so no unsigned line
    // is ever interpreted. signedText->body is a view into text, which therefore has to outlive
    // it.
    auto signedText = Checksums::splitSigned(*text);
    if (!signedText || !Ed25519::verify(expected.publicKey, signedText->body, signedText->signature))
        return Problem::BadSignature;
    auto manifest = parseManifest(signedText->body);
    if (!manifest)
        return Problem::MalformedManifest;
    if (manifest->id != kBundleId)
        return Problem::WrongId;
    auto version = SemVer::parse(manifest->version);
    // Two separate conditions: the version must be the chosen release, and that release must be
    // above the running one. A correctly signed older bundle thus ends in NotNewer even if it was
    // the one chosen.
    if (!version || !(*version == expected.version))
        return Problem::WrongVersion;
    if (!(expected.current < *version))
        return Problem::NotNewer;
    *out = std::move(*manifest);
    return Problem::None;
}

// The class and machine fields of an ELF header.
std::optional<ElfIdentity> readElfIdentity(int fd) {
    unsigned char header[20] = {};
    if (::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header) || header[0] != 0x7F ||
        header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return std::nullopt;
    // Byte 5 of the header gives the byte order, and 2 means big-endian. In a little-endian file
    // the bytes 3E 00 at offset 18 give 0x003E, the number for x86-64.
    bool bigEndian = header[5] == 2;
    uint16_t machine =
        bigEndian ? uint16_t(header[18] << 8 | header[19]) : uint16_t(header[19] << 8 | header[18]);
    return ElfIdentity{header[4], machine};
}

} // namespace

std::set<std::string> impliedFolders(const Manifest &manifest) {
    std::set<std::string> folders;
    auto addParents = [&folders](const std::string &path) {
        // Cuts the path at each slash: "Contents/MacOS/Corvane" adds "Contents" and
        // "Contents/MacOS", but not the file itself.
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
    };
    for (const auto &file : manifest.files)
        addParents(file.path);
    addParents(kManifest);
    return folders;
}

// The three header lines must come in this fixed order, and one bad line voids the whole manifest.
// A manifest with no file lines is accepted here.
std::optional<Manifest> parseManifest(std::string_view body) {
    auto lines = Text::lines(body);
    if (lines.size() < 3)
        return std::nullopt;
    Manifest m;
    auto id = headerValue(lines[0], "id");
    auto version = headerValue(lines[1], "version");
    auto build = headerValue(lines[2], "build");
    if (!id || !version || !build)
        return std::nullopt;
    m.id = *id;
    m.version = *version;
    m.build = *build;
    std::set<std::string> seen;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        auto file = parseFileLine(lines[i]);
        if (!file || !seen.insert(file->path).second)
            return std::nullopt;
        m.files.push_back(std::move(*file));
    }
    // A file may not also be listed as a folder of another file.
    for (const auto &file : m.files) {
        // Searching from the path plus "/" finds the first entry inside it, if there is one.
        // Looking at the path's direct successor would not do: among "a", "a.txt" and "a/b", the
        // name "a.txt" sorts in between.
        auto folder = seen.lower_bound(file.path + "/");
        if (folder != seen.end() && Text::startsWith(*folder, file.path + "/"))
            return std::nullopt;
    }
    return m;
}

bool verifyAppBundle(const std::string &bundle) {
    struct stat st {};
    if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    auto plist = Plist::readFile(bundle + "/" + kInfoPlist);
    if (!plist || !plist->dict())
        return false;
    auto id = plist->dict()->find("CFBundleIdentifier");
    if (id == plist->dict()->end() || !id->second.string() || *id->second.string() != kBundleId)
        return false;
    std::string exe = bundle + "/" + kExecutable;
    // stat follows a link here, unlike the lstat on the bundle itself; within verify, walk refuses
    // links later.
    return ::stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(exe.c_str(), X_OK) == 0;
}

Problem verify(const std::string &bundle, const Expectation &expected, Manifest *manifestOut) {
    struct stat st {};
    if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Problem::NotABundle;
    // verifyAppBundle gives just yes or no, so the program is tested again to name the cause. If
    // both the program and the identifier are wrong, NotExecutable is reported.
    if (!verifyAppBundle(bundle)) {
        std::string exe = bundle + "/" + kExecutable;
        return ::access(exe.c_str(), X_OK) == 0 ? Problem::WrongIdentifier : Problem::NotExecutable;
    }
    Manifest manifest;
    if (Problem p = checkManifest(bundle, expected, &manifest); p != Problem::None)
        return p;
    if (Problem p = checkTree(bundle, manifest, expected.modeMask); p != Problem::None)
        return p;
    // Read after checkTree, so the header comes from a file whose hash has just matched the
    // manifest.
    auto elf = elfIdentity(bundle + "/" + kExecutable);
    if (!elf || elf->machine != expected.machine || elf->elfClass != expected.elfClass)
        return Problem::WrongMachine;
    // Written only once every check has passed; on a problem the caller's manifest stays as it
    // was.
    if (manifestOut)
        *manifestOut = std::move(manifest);
    return Problem::None;
}

std::optional<ElfIdentity> elfIdentity(const std::string &path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the positioned
    // read then fails on it and the result is none.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    auto identity = readElfIdentity(fd);
    ::close(fd);
    return identity;
}

ElfIdentity thisElfIdentity() {
    // Read once and kept for the life of the process. A failure is kept too, as zeros, and 0 is
    // not a valid ELF class.
    static const ElfIdentity identity = [] {
        int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return ElfIdentity{};
        auto read = readElfIdentity(fd);
        ::close(fd);
        return read.value_or(ElfIdentity{});
    }();
    return identity;
}

Expectation expectationForThisProcess(std::string publicKey, SemVer version, SemVer current) {
    Expectation expected;
    expected.publicKey = std::move(publicKey);
    expected.version = std::move(version);
    expected.current = std::move(current);
    // This is the umask at the time of the call. If the bundle is unpacked under another one,
    // checkTree may report ModeChanged.
    expected.modeMask = unpackModeMask();
    const ElfIdentity elf = thisElfIdentity();
    expected.machine = elf.machine;
    expected.elfClass = elf.elfClass;
    return expected;
}

// The umask is read from /proc because the umask() call can only report it by setting a new one,
// which would briefly affect other threads. A line "Umask: 0022" gives 0777 without 022, which is
// 0755; if the line is absent or unreadable, no bit is masked.
unsigned unpackModeMask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!Text::startsWith(line, "Umask:"))
            continue;
        auto mask = parseMode(Text::trimBlanks(std::string_view(line).substr(6)));
        return mask ? 0777u & ~*mask : 0777u;
    }
    return 0777;
}

} // namespace BundleCheck

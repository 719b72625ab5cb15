// The entry is written atomically, so a session starting mid-write never sees half a file.
#include "platform/LoginItem.h"

#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace LoginItem {
namespace {

// An autostart entry is a few lines; anything larger is not ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::string configHome() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// A trailing "\r" goes too, so files with CRLF line ends read the same. For a line of just "\r", b
// is 0 and e is npos; e - b + 1 wraps to 0 and the result is empty.
std::string trim(const std::string &s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Only keys under [Desktop Entry] count, since other groups may carry a key of the same name. The
// first Hidden=true decides; a later Hidden=false does not undo it.
bool saysHidden(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        if (t[0] == '[') {
            inEntry = t == "[Desktop Entry]";
            continue;
        }
        auto eq = t.find('=');
        if (!inEntry || eq == std::string::npos)
            continue;
        if (trim(t.substr(0, eq)) == "Hidden" && trim(t.substr(eq + 1)) == "true")
            return true;
    }
    return false;
}

std::string errnoText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::string desktopFilePath() {
    return configHome() + "/autostart/corvane.desktop";
}

// An entry that is missing, unreadable or over the size bound gives no text and so counts as not
// enabled.
bool isEnabled() {
    std::optional<std::string> text =
        Files::readRegular(desktopFilePath(), kMaxEntryBytes, Files::Links::Follow);
    return text && !saysHidden(*text);
}

std::optional<std::string> execValue(const std::string &executable) {
    // Inside the quotes the Exec rules escape " ` $ \ with a backslash; the value as a whole is then a
    // desktop-entry string, where a backslash is itself written twice. % starts a field code.
    std::string out = "\"";
    // Unsigned, because with a signed char the bytes of a UTF-8 name would be negative, fall below
    // 0x20 and be refused.
    for (unsigned char c : executable) {
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
        switch (c) {
        case '"':
        case '`':
        case '$':
            // Two backslashes reach the file: $ is written \\$, which the string rules reduce to
            // \$ and the quoting rules to a plain $.
            out += "\\\\";
            out += static_cast<char>(c);
            break;
        case '\\':
            // Four backslashes reach the file for one in the path: the string rules halve them to
            // two, the quoting rules to one.
            out += "\\\\\\\\";
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::optional<std::string> registerApp(const std::string &executable) {
    // Checked before anything touches the disk, so a refused path leaves an older entry as it was.
    auto exec = execValue(executable);
    if (!exec)
        return "the program path contains control characters";
    std::string path = desktopFilePath();
    std::error_code ec;
    // Folders that already exist are no error here.
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec)
        return ec.message();
    std::ostringstream content;
    // No Hidden key is written, so isEnabled() sees the new entry as registered even where the old
    // one was hidden.
    content << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Corvane\n"
            << "Exec=" << *exec << "\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
    if (auto error = Files::writeAtomically(path, content.str()))
        return error->text;
    return std::nullopt;
}

std::optional<std::string> unregisterApp() {
    std::string path = desktopFilePath();
    // ENOENT also covers a missing autostart folder, so calling this twice succeeds both times.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return std::nullopt;
    return errnoText(path.c_str());
}

} // namespace LoginItem

#include "devices/ListFile.h"

#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ListFile {

namespace {

constexpr unsigned kFileMode = 0600;

// The file that holds the name, to tell whether a failed write still left it in place (the write can
// fail after its rename, when the folder cannot be synced).
std::optional<std::pair<dev_t, ino_t>> identity(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

std::optional<std::string> encode(const nlohmann::json &list, std::size_t maxBytes) {
    // Text that is not UTF-8 is replaced, never thrown; object members come out in key order.
    constexpr auto replaceBad = nlohmann::json::error_handler_t::replace;
    std::string text = list.dump(2, ' ', false, replaceBad) + "\n";
    if (text.size() <= maxBytes)
        return text;
    text = list.dump(-1, ' ', false, replaceBad) + "\n";
    if (text.size() <= maxBytes)
        return text;
    return std::nullopt;
}

} // namespace

Result replace(const std::string &file, const nlohmann::json &list, std::size_t maxBytes, bool keepCopy) {
    Result result;
    auto text = encode(list, maxBytes);
    if (!text) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    auto before = identity(file);
    if (keepCopy) {
        result.copy = Files::copyAside(file);
        if (!result.copy && Files::exists(file)) {
            result.outcome = Outcome::NotSetAside;
            return result;
        }
    }
    if (auto failure = Files::writeAtomically(file, *text, kFileMode)) {
        // The file as it was is still in place: its copy would only pile up with every retry.
        if (result.copy && before && identity(file) == before) {
            ::unlink(result.copy->c_str());
            result.copy.reset();
        }
        result.outcome = Outcome::Failed;
        result.error = failure->code;
    }
    return result;
}

} // namespace ListFile

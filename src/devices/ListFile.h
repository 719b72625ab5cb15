// Replacing a list file the user keeps (devices.json, known-users.json) so that nothing on disk is lost:
// the file as read stays in place until its replacement is, and a copy of it is kept when it holds what
// the new list lacks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace ListFile {

enum class Outcome {
    Written,     // the new list is in place
    NotSetAside, // a copy of the file could not be kept: nothing was written
    TooLarge,    // the list would not fit in `maxBytes`: nothing was written
    Failed       // the write failed: the file is as it was
};

struct Result {
    Outcome outcome = Outcome::Written;
    std::optional<std::string> copy; // where the file as it was is kept, when a copy was asked for
    int error = 0;                   // why the write failed (an errno value), with Failed
};

// Writes `list` to `file` (0600, atomically) in at most `maxBytes`: indented when that fits, else on one
// line, so that a reader bounded by `maxBytes` reads back whatever is written. With `keepCopy` a copy of
// the present file is first kept under the next free ".broken" name (Files::copyAside); when the write
// then fails, that copy is removed again, since the file itself is still in place.
Result replace(const std::string &file, const nlohmann::json &list, std::size_t maxBytes, bool keepCopy);

} // namespace ListFile

// --quit-e2e: the real quit machinery inside a real application, against a fake core, so an outside
// driver can quit the process as a user would and see the core told to stop first.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace QuitE2E {

struct Options {
    std::optional<std::string> readyFile;
    std::optional<std::string> fakeDir; // none: a new folder "cv-quit-e2e-XXXXXX" in the temporary directory
    bool closeWindow = false;
};

// Options from element 2 on; later ones win; a value option in last place is ignored.
Options parseOptions(const std::vector<std::string> &args);

// Element 0 is the program path, element 1 "--quit-e2e". Never returns.
[[noreturn]] void run(const std::vector<std::string> &args);

} // namespace QuitE2E

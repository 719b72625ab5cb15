/*
 * Gives tests whole-file reads and writes, a link-aware existence check and paths into the source
 * tree's fixtures.
 */
#include "support/FixtureFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

void writeFile(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write test file " + path.string());
}

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // When the open failed, this inserts nothing, so the result is "".
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool existsNoFollow(const std::filesystem::path &path) {
    // symlink_status looks at the link itself, so a link whose target is gone still has type
    // symlink.
    return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
}

std::filesystem::path fixturePath(const std::string &area, const std::string &name) {
    return std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "fixtures" / area / name;
}

} // namespace TestSupport

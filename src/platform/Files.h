// Reading files that other processes write or name: regular files only, bounded, never blocking.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Files {

enum class Links { Follow, DoNotFollow };

// The bytes of a regular file of at most `maxBytes`; none for anything else (missing, unreadable,
// a FIFO or device, larger than the bound, or with `DoNotFollow` a symbolic link). Opening never
// blocks, and an unchanged small file costs one read.
std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes, Links links);

} // namespace Files

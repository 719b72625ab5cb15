// What the devices model and the setup session read in the gateway core's status file: whether the core
// routes, and which setup targets it admits.
#pragma once

#include "gateway/StatusFile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace CoreStatus {

// The core runs (live pid) for the app `appPid` and its mode is exactly "vpn" or "direct". Another app's
// core routes nothing of this app's.
bool routes(const StatusFile::Keys &status, int32_t appPid);
bool routes(const std::string &statusPath, int32_t appPid);

// The `clients` value lists the address as one of its blank-separated words.
bool listsClient(const StatusFile::Keys &status, std::string_view ip);
bool listsClient(const std::string &statusPath, std::string_view ip);

} // namespace CoreStatus

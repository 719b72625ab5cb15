/*
 * Answers two questions from the core's parsed status keys; the overloads that take a path read
 * the file anew at each call.
 */
#include "models/CoreStatus.h"

namespace CoreStatus {

bool routes(const StatusFile::Keys &status, int32_t appPid) {
    if (!StatusFile::coreServes(status, appPid))
        return false;
    // A missing mode equals neither word, so it counts as not routing.
    auto mode = StatusFile::value(status, "mode");
    return mode == "vpn" || mode == "direct";
}

bool routes(const std::string &statusPath, int32_t appPid) {
    return routes(StatusFile::parse(StatusFile::read(statusPath)), appPid);
}

bool listsClient(const StatusFile::Keys &status, std::string_view ip) {
    auto clients = StatusFile::value(status, "clients");
    return clients && StatusFile::parseWords(*clients).count(std::string(ip)) > 0;
}

bool listsClient(const std::string &statusPath, std::string_view ip) {
    return listsClient(StatusFile::parse(StatusFile::read(statusPath)), ip);
}

} // namespace CoreStatus

#include "models/CoreStatus.h"

namespace CoreStatus {

bool routes(const StatusFile::Keys &status) {
    if (!StatusFile::coreAlive(status))
        return false;
    auto mode = StatusFile::value(status, "mode");
    return mode == "vpn" || mode == "direct";
}

bool routes(const std::string &statusPath) {
    return routes(StatusFile::parse(StatusFile::read(statusPath)));
}

bool listsClient(const StatusFile::Keys &status, std::string_view ip) {
    auto clients = StatusFile::value(status, "clients");
    return clients && StatusFile::parseWords(*clients).count(std::string(ip)) > 0;
}

bool listsClient(const std::string &statusPath, std::string_view ip) {
    return listsClient(StatusFile::parse(StatusFile::read(statusPath)), ip);
}

} // namespace CoreStatus

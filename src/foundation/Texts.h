// Every user-visible text that takes arguments: one function per text, each with its key and English
// template.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace L {

namespace main {
std::string terminalHelp(std::string_view user, std::string_view ip);
} // namespace main

namespace setup {
std::string passwordPrompt(std::string_view user, std::string_view ip);
std::string stepApply(int64_t timer);
std::string errorSshUnreachable(std::string_view detail);
std::string errorKeyRejectedUser(std::string_view user);
std::string errorSshExitCode(int64_t code);
std::string errorComputerReply(int64_t code, std::string_view output);
std::string errorRollbackAutoTail(int64_t timer);
std::string errorConfirmProfileApplyDetail(std::string_view error);
std::string errorConfirmRouteWrong(std::string_view via, std::string_view gw);
std::string errorConfirmState(std::string_view state);
std::string errorConfirmVia(std::string_view via);
std::string errorConfirmFailed(std::string_view reason, std::string_view tail);
std::string reviewProfilesUpdated(std::string_view profiles);
std::string reviewGatewayDetails(std::string_view gateway);
std::string reviewSshKeyDetails(std::string_view user);
std::string errorMissingPubKeyAtPath(std::string_view path);
std::string authHintKeyNoPassword(std::string_view user);
std::string authHintKeyNeedsSudo(std::string_view user);
std::string errorKeyRejectedUsers(std::string_view users);
std::string errorApplyFailed(std::string_view title, std::string_view detail);
std::string errorInstallHashMismatch(std::string_view title, std::string_view expected, std::string_view got);
std::string errorUploadHashMismatch(std::string_view title);
std::string errorRollbackUnreachable(std::string_view detail);
std::string errorConfirmUnknown(std::string_view detail);
std::string errorRollbackUnknown(std::string_view detail);
std::string errorRollbackNotRestored(std::string_view detail, std::string_view via);
std::string errorRevertRanTail(std::string_view via);
std::string errorOutputTooLarge(int64_t mebibytes);
} // namespace setup

namespace network {
std::string routeNonDefaultRoutes(int64_t count, std::string_view routes);
std::string unknownTunnel(std::string_view iface);
std::string localNetworkSubtitle(std::string_view router);
std::string bypassBody(std::string_view network, std::string_view device);
std::string policyRoutingVerified(std::string_view network, std::string_view ip);
std::string policyRoutingCurrent(std::string_view network);
} // namespace network

namespace gateway {
std::string errorTurnOffTimeout(std::string_view scriptPath);
std::string errorTurnOnDetails(std::string_view details);
std::string diagNoOutput(std::string_view path);
std::string errorLaunchAtLogin(std::string_view error);
// A service that died without its own stop, by what it left in force; each names the cleanup command.
} // namespace gateway

namespace files {
// Why a file could not be written, from its error number (ENOSPC, EROFS, ...), in the user's language.
std::string reason(int error);
} // namespace files

namespace devices {
std::string errorListCorrupted(std::string_view copyName);
std::string errorSaveFailedAtPath(std::string_view path, std::string_view reason);
// A list file (by its path) that is left as it is: no copy of it could be kept, or the new list would
// not fit in what is read back.
std::string errorNotSetAside(std::string_view path);
std::string errorTooLarge(std::string_view path);
std::string errorLoginsSaveFailed(std::string_view path, std::string_view reason);
std::string errorOutsideLocalNetwork(std::string_view subnet);
std::string routeViaSuffix(std::string_view network);
// The clients file could not be written: the device (its name) keeps the routing that the file holds.
std::string errorStillRouted(std::string_view device, std::string_view path, std::string_view reason);
std::string errorNotRouted(std::string_view device, std::string_view path, std::string_view reason);
std::string errorNetworksUnchanged(std::string_view device, std::string_view path, std::string_view reason);
std::string errorRoutingUnchanged(std::string_view path, std::string_view reason);
// The same for several devices: how many, and the first of their names.
std::string errorNotRoutedSeveral(int64_t count, std::string_view devices, std::string_view path,
                                  std::string_view reason);
std::string errorStillRoutedSeveral(int64_t count, std::string_view devices, std::string_view path,
                                    std::string_view reason);
// The control folder went while the core ran with it.
std::string errorControlFolderGone(std::string_view path);
// The core's limit of the clients file: a device refused by the number of devices or by the bytes of
// the list, several devices left off, a setup that cannot be admitted.
std::string limitNotOn(std::string_view device, int64_t maxDevices);
std::string limitListFull(std::string_view device, int64_t kibibytes);
std::string limitSwitchedOff(int64_t count, int64_t maxDevices, int64_t kibibytes);
std::string errorRoutingFull(int64_t maxDevices, int64_t kibibytes);
} // namespace devices

namespace about {
std::string version(std::string_view version);
} // namespace about

namespace updater {
std::string upToDate(std::string_view version);
std::string availableTitle(std::string_view version);
std::string downloading(int64_t percent);
std::string errorCheck(std::string_view details);
std::string errorInstall(std::string_view details);
} // namespace updater

namespace common {
std::string quoted(std::string_view text);
} // namespace common

namespace device {
std::string removeConfirmTitle(std::string_view name);
std::string addIpPlaceholder(std::string_view example);
} // namespace device

namespace guide {
std::string iosIpDesc(std::string_view ip, std::string_view mask, std::string_view gw);
std::string iosDnsDesc(std::string_view dns);
std::string sheetTitle(std::string_view name);
} // namespace guide

} // namespace L

/*
 * Builds the user-visible messages that carry run-time values, in nested namespaces that match the
 * prefixes of their keys. Apart from the error-number lookup in files, a function passes its key,
 * an English template and its wrapped arguments to formatText, which picks the template and fills
 * it in. The argument list must follow the template's conversions in number, order and kind: %@
 * takes text and %d an integer, and templates with several arguments number them. The English
 * template is also the reference that translations are checked against, so changing its
 * conversions means changing the arguments and the translations with it.
 */
#include "foundation/Texts.h"

#include "foundation/Localization.h"
#include "foundation/TextFormat.h"

#include <cerrno>
#include <cstring>

namespace L {

namespace main {
std::string terminalHelp(std::string_view user, std::string_view ip) {
    // The lone @ between the two conversions is literal text: user "pi" and ip "host" end the
    // sentence with "ssh pi@host".
    return formatText("main.terminalHelp", "Open SSH terminal: ssh %1$@@%2$@",
                      {Formatter::Arg{user}, Formatter::Arg{ip}});
}
} // namespace main

namespace setup {
std::string passwordPrompt(std::string_view user, std::string_view ip) {
    // Both arguments are plain text, so swapping them would still compile and ask for the password
    // of the wrong thing.
    return formatText("setup.passwordPrompt", "Password for %1$@ on %2$@ (not this computer's password)",
                      {Formatter::Arg{user}, Formatter::Arg{ip}});
}
std::string stepApply(int64_t timer) {
    // The timer is inserted as whole seconds without conversion: 45 reads "auto-reverts in 45 s".
    return formatText("setup.stepApply",
                      "Routing internet through this computer (auto-reverts in %d s if connection drops)",
                      {Formatter::Arg{timer}});
}
std::string errorSshUnreachable(std::string_view detail) {
    // The template ends right after the detail and adds no full stop.
    return formatText("setup.errorSshUnreachable", "Cannot reach the computer: %@", {Formatter::Arg{detail}});
}
std::string errorKeyRejectedUser(std::string_view user) {
    // Meant for a single user name, as the explanation speaks of "the username";
    // errorKeyRejectedUsers has the shorter wording for several.
    return formatText("setup.errorKeyRejectedUser",
                      "SSH key rejected for %@. This computer's key is not authorized on the remote computer "
                      "or the username is incorrect.",
                      {Formatter::Arg{user}});
}
std::string errorSshExitCode(int64_t code) {
    return formatText("setup.errorSshExitCode", "ssh exited with code %d", {Formatter::Arg{code}});
}
std::string errorComputerReply(int64_t code, std::string_view output) {
    // Begins with a line break, so it can be appended directly to another message. The output
    // comes last because it may run over several lines.
    return formatText("setup.errorComputerReply", "\nComputer output (exit code %1$d): %2$@",
                      {Formatter::Arg{code}, Formatter::Arg{output}});
}
std::string errorRollbackAutoTail(int64_t timer) {
    // A complete sentence with its own full stop, which suits the tail argument of
    // errorConfirmFailed, where nothing is added after the tail.
    return formatText("setup.errorRollbackAutoTail",
                      "Connection lost — the device will automatically revert its settings in %d s.",
                      {Formatter::Arg{timer}});
}
std::string errorConfirmProfileApplyDetail(std::string_view error) {
    // Starts in lower case and has no final stop, so it fits as the reason in errorConfirmFailed,
    // which supplies the stop. The three messages after it have the same form.
    return formatText("setup.errorConfirmProfileApplyDetail",
                      "could not modify the network profile on the computer: %@", {Formatter::Arg{error}});
}
std::string errorConfirmRouteWrong(std::string_view via, std::string_view gw) {
    // The route that was found comes first and this computer's address second. Swapped arguments
    // would compile and reverse the meaning.
    return formatText("setup.errorConfirmRouteWrong",
                      "default route goes through %1$@ instead of this computer (%2$@)",
                      {Formatter::Arg{via}, Formatter::Arg{gw}});
}
std::string errorConfirmState(std::string_view state) {
    return formatText("setup.errorConfirmState", "state: %@", {Formatter::Arg{state}});
}
std::string errorConfirmVia(std::string_view via) {
    return formatText("setup.errorConfirmVia", "gateway %@", {Formatter::Arg{via}});
}
std::string errorConfirmFailed(std::string_view reason, std::string_view tail) {
    // The template puts a full stop and a space between the two parts: reason "state: pending" and
    // tail "Try again." end as "could not be confirmed: state: pending. Try again."
    return formatText("setup.errorConfirmFailed",
                      "Routing via this computer could not be confirmed: %1$@. %2$@",
                      {Formatter::Arg{reason}, Formatter::Arg{tail}});
}
std::string reviewProfilesUpdated(std::string_view profiles) {
    // Takes the profiles as one ready-made string, so the caller joins several names before the
    // call.
    return formatText("setup.review.profilesUpdated", "Network profiles to be updated: %@.",
                      {Formatter::Arg{profiles}});
}
std::string reviewGatewayDetails(std::string_view gateway) {
    // Only the gateway is filled in. The DNS servers and the IPv6 change are fixed words, so a
    // change to the settings that are applied has to be repeated here and in the translations.
    return formatText("setup.review.gatewayDetails",
                      "Default gateway will become %@ (this computer), DNS set to 1.1.1.1 and 9.9.9.9, and "
                      "IPv6 disabled. Consider reserving the remote computer's IP on your router.",
                      {Formatter::Arg{gateway}});
}
std::string reviewSshKeyDetails(std::string_view user) {
    // The install path is part of the sentence rather than an argument, so moving the script means
    // editing this text too.
    return formatText(
        "setup.review.sshKeyDetails",
        "This computer's SSH key will be authorized for %@ and /usr/local/sbin/corvane-setup will be "
        "installed.",
        {Formatter::Arg{user}});
}
std::string errorMissingPubKeyAtPath(std::string_view path) {
    // The path varies, but the suggested command names ed25519 whatever key file the path points
    // to.
    return formatText("setup.errorMissingPubKeyAtPath",
                      "Could not find this computer's public SSH key (%@). Create one with: ssh-keygen -t "
                      "ed25519",
                      {Formatter::Arg{path}});
}
std::string authHintKeyNoPassword(std::string_view user) {
    // Counterpart of authHintKeyNeedsSudo: in both the key login worked, and they differ in
    // whether a password is still needed to change network settings.
    return formatText("setup.authHintKeyNoPassword", "Signed in with SSH key as %@ — no password needed.",
                      {Formatter::Arg{user}});
}
std::string authHintKeyNeedsSudo(std::string_view user) {
    return formatText("setup.authHintKeyNeedsSudo",
                      "SSH key login as %@ succeeded, but a password is needed to change network settings.",
                      {Formatter::Arg{user}});
}
std::string errorKeyRejectedUsers(std::string_view users) {
    // The names arrive as one string that the caller has already joined.
    return formatText("setup.errorKeyRejectedUsers", "SSH key rejected for %@.", {Formatter::Arg{users}});
}
std::string errorApplyFailed(std::string_view title, std::string_view detail) {
    // The detail needs its own closing punctuation, because just a space separates it from the
    // last sentence: "Copy" and "Disk full." give "Copy: Disk full. Rolling back changes."
    return formatText("setup.errorApplyFailed", "%1$@: %2$@ Rolling back changes.",
                      {Formatter::Arg{title}, Formatter::Arg{detail}});
}
std::string errorInstallHashMismatch(std::string_view title, std::string_view expected,
                                     std::string_view got) {
    // The ellipsis after the expected hash belongs to the template, so that argument should be a
    // shortened hash; a full one would look cut off. The hash that was found is shown exactly as
    // passed.
    return formatText("setup.errorInstallHashMismatch",
                      "%1$@: installed script SHA-256 mismatch (expected %2$@…, got %3$@)",
                      {Formatter::Arg{title}, Formatter::Arg{expected}, Formatter::Arg{got}});
}
std::string errorUploadHashMismatch(std::string_view title) {
    return formatText("setup.errorUploadHashMismatch", "%@: SHA-256 mismatch on the computer",
                      {Formatter::Arg{title}});
}
std::string errorConfirmUnknown(std::string_view detail) {
    // Reports an unknown outcome, so the wording must claim neither that the settings were kept
    // nor that they were undone. The list and command names are quoted literally and have to
    // follow the labels in the interface.
    return formatText(
        "setup.errorConfirmUnknown",
        "Whether the computer kept the new settings is not known: the answer to the confirmation "
        "was lost (%@). It stays in \"My Computers\" and allowed through this computer; once it can "
        "be reached, use \"Restore Direct Internet…\" to give it back its own settings.",
        {Formatter::Arg{detail}});
}
std::string errorRollbackUnknown(std::string_view detail) {
    // The detail opens the message, so it should be a full sentence with its own punctuation.
    return formatText(
        "setup.errorRollbackUnknown",
        "%@ The computer did not answer when asked again, so whether its settings were restored "
        "is not known. It stays in \"My Computers\"; once it can be reached, use \"Restore Direct "
        "Internet…\" again.",
        {Formatter::Arg{detail}});
}
std::string errorRollbackNotRestored(std::string_view detail, std::string_view via) {
    // Differs from errorRollbackUnknown in that the computer did answer the second question, and
    // via is the default route it reported. Here too the detail comes first and must be a full
    // sentence.
    return formatText(
        "setup.errorRollbackNotRestored",
        "%1$@ Asked again, the computer said its settings were not restored (its default route: "
        "%2$@). Use \"Restore Direct Internet…\" again once it can be reached.",
        {Formatter::Arg{detail}, Formatter::Arg{via}});
}
std::string errorRevertRanTail(std::string_view via) {
    // States the good outcome, that the previous settings are back, as a closed sentence that can
    // follow another one.
    return formatText("setup.errorRevertRanTail",
                      "The computer has its previous settings back (its default route: %@).",
                      {Formatter::Arg{via}});
}
std::string errorRollbackUnreachable(std::string_view detail) {
    return formatText("setup.errorRollbackUnreachable",
                      "Direct internet was restored, but the computer is not responding: %@",
                      {Formatter::Arg{detail}});
}
std::string errorOutputTooLarge(int64_t mebibytes) {
    // The limit is expected in MiB, not bytes: a limit of 16777216 bytes must be passed as 16.
    return formatText("setup.errorOutputTooLarge",
                      "The remote computer sent more than %d MiB of output, so the command was stopped.",
                      {Formatter::Arg{mebibytes}});
}
} // namespace setup

namespace network {
std::string routeNonDefaultRoutes(int64_t count, std::string_view routes) {
    // The count is not derived from the routes text, so the caller must keep the two in step.
    // "route(s)" lets one template serve one route or many.
    return formatText("network.route.nonDefaultRoutes", "not the default route; handles %1$d route(s): %2$@",
                      {Formatter::Arg{count}, Formatter::Arg{routes}});
}
std::string unknownTunnel(std::string_view iface) {
    return formatText("network.unknownTunnel", "Unknown tunnel %@", {Formatter::Arg{iface}});
}
std::string localNetworkSubtitle(std::string_view router) {
    return formatText("network.localNetworkSubtitle", "Devices connect via this network · router %@",
                      {Formatter::Arg{router}});
}
std::string bypassBody(std::string_view network, std::string_view device) {
    // The template supplies the quotation marks around the network, so the name is passed bare;
    // the device is inserted without any.
    return formatText(
        "network.bypassBody",
        "This computer is currently using a VPN. Allowing \"%1$@\" lets %2$@ route directly through "
        "it whenever allowed VPNs are unavailable or disconnected. Its public IP will be your "
        "ISP's address without VPN protection.",
        {Formatter::Arg{network}, Formatter::Arg{device}});
}
std::string policyRoutingVerified(std::string_view network, std::string_view ip) {
    // For the case where the public IP has been seen from the device itself; policyRoutingCurrent
    // states the route without that proof.
    return formatText("network.policy.routingVerified",
                      "Routing via: %1$@. Verified from device: public IP %2$@",
                      {Formatter::Arg{network}, Formatter::Arg{ip}});
}
std::string policyRoutingCurrent(std::string_view network) {
    return formatText("network.policy.routingCurrent", "Currently routing via: %@.",
                      {Formatter::Arg{network}});
}
} // namespace network

namespace gateway {
std::string errorTurnOffTimeout(std::string_view scriptPath) {
    // The 10 s is fixed text and must agree with the wait that is really used. The single quotes
    // keep a path containing spaces together as one shell argument.
    return formatText(
        "gateway.errorTurnOffTimeout",
        "Could not stop Corvane within 10 s. Check the log. Emergency cleanup: sudo bash '%@' cleanup",
        {Formatter::Arg{scriptPath}});
}
std::string errorTurnOnDetails(std::string_view details) {
    return formatText("gateway.errorTurnOnDetails", "Could not turn on Corvane: %@",
                      {Formatter::Arg{details}});
}
std::string diagNoOutput(std::string_view path) {
    // Starts with a line break so that it can follow an earlier message. The path names the output
    // file whose absence is being reported.
    return formatText(
        "gateway.diagNoOutput",
        "\nNo launch output (%@ was not written for this attempt): the administrator command did "
        "not run.",
        {Formatter::Arg{path}});
}
std::string errorLaunchAtLogin(std::string_view error) {
    return formatText("gateway.errorLaunchAtLogin", "Could not update launch at login: %@",
                      {Formatter::Arg{error}});
}
} // namespace gateway

namespace files {
std::string reason(int error) {
    // The listed errors get catalog texts that can be translated. They carry no full stop, so they
    // fit inside messages that add their own.
    switch (error) {
    case ENOSPC:
        return loc("files.noSpace", "No space left on device");
    case EDQUOT:
        return loc("files.quota", "Disk quota exceeded");
    case EROFS:
        return loc("files.readOnly", "Read-only file system");
    case EACCES:
    // Both codes mean that access was refused, so they share one text.
    case EPERM:
        return loc("files.noAccess", "Permission denied");
    case ENOENT:
        return loc("files.missing", "No such file or directory");
    case EIO:
        return loc("files.ioError", "Input/output error");
    default:
        // Other codes use the C library's wording. The returned std::string copies it, so a later
        // strerror call cannot change the result.
        return std::strerror(error);
    }
}
} // namespace files

namespace devices {
std::string errorListCorrupted(std::string_view copyName) {
    // Takes the name of the saved copy, not of the unreadable original, so the user can find the
    // old data.
    return formatText("devices.errorListCorrupted",
                      "Could not read the device list file — saved as %@ and started fresh.",
                      {Formatter::Arg{copyName}});
}
std::string errorSaveFailedAtPath(std::string_view path, std::string_view reason) {
    // The template adds the final stop, so the reason comes without one, as files::reason words
    // its own texts: "Disk quota exceeded" ends the message as "Disk quota exceeded."
    return formatText("devices.errorSaveFailedAtPath", "Could not save the device list (%1$@): %2$@.",
                      {Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorNotSetAside(std::string_view path) {
    return formatText("devices.errorNotSetAside",
                      "Could not keep a copy of %@ before replacing it, so changes to it are not saved.",
                      {Formatter::Arg{path}});
}
std::string errorTooLarge(std::string_view path) {
    // The 4 MiB is written into the sentence, so it has to be changed together with the limit used
    // when the file is read back.
    return formatText("devices.errorTooLarge",
                      "%@ would grow past 4 MiB, the most that is read back, so changes to it are not saved.",
                      {Formatter::Arg{path}});
}
std::string errorLoginsSaveFailed(std::string_view path, std::string_view reason) {
    return formatText("devices.errorLoginsSaveFailed", "Could not save the remembered logins (%1$@): %2$@.",
                      {Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorStillRouted(std::string_view device, std::string_view path, std::string_view reason) {
    // This and the next two messages describe the same failed write of the gateway's list and
    // differ in what stays in force: still routed, not routed, or the former networks. The
    // arguments keep the order device, path, reason.
    return formatText("devices.errorStillRouted",
                      "%1$@ is still routed: Corvane could not write the gateway's list %2$@ (%3$@).",
                      {Formatter::Arg{device}, Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorNotRouted(std::string_view device, std::string_view path, std::string_view reason) {
    return formatText("devices.errorNotRouted",
                      "%1$@ is not routed: Corvane could not write the gateway's list %2$@ (%3$@).",
                      {Formatter::Arg{device}, Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorNetworksUnchanged(std::string_view device, std::string_view path, std::string_view reason) {
    return formatText(
        "devices.errorNetworksUnchanged",
        "%1$@ keeps the networks it had: Corvane could not write the gateway's list %2$@ (%3$@).",
        {Formatter::Arg{device}, Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorRoutingUnchanged(std::string_view path, std::string_view reason) {
    // Concerns no particular device, so the path is argument 1 and the reason argument 2, one
    // place earlier than in the messages above.
    return formatText("devices.errorRoutingUnchanged",
                      "The gateway routes as it did: Corvane could not write its list %1$@ (%2$@).",
                      {Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorNotRoutedSeveral(int64_t count, std::string_view devices, std::string_view path,
                                  std::string_view reason) {
    // The wording is plural, so it reads correctly from two devices up; errorNotRouted covers one.
    // The count is passed beside the joined names and must match them.
    return formatText(
        "devices.errorNotRoutedSeveral",
        "%1$d devices are not routed: %2$@. Corvane could not write the gateway's list %3$@ (%4$@).",
        {Formatter::Arg{count}, Formatter::Arg{devices}, Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorStillRoutedSeveral(int64_t count, std::string_view devices, std::string_view path,
                                    std::string_view reason) {
    // Plural form of errorStillRouted, with the same argument order as errorNotRoutedSeveral.
    return formatText(
        "devices.errorStillRoutedSeveral",
        "%1$d devices are still routed: %2$@. Corvane could not write the gateway's list %3$@ (%4$@).",
        {Formatter::Arg{count}, Formatter::Arg{devices}, Formatter::Arg{path}, Formatter::Arg{reason}});
}
std::string errorControlFolderGone(std::string_view path) {
    return formatText(
        "devices.errorControlFolderGone",
        "The folder %@ that the gateway reads was removed: it routes no device until Corvane is "
        "quit and opened again.",
        {Formatter::Arg{path}});
}
std::string limitNotOn(std::string_view device, int64_t maxDevices) {
    // For the limit on the number of devices; limitListFull is for a list that has run out of
    // room, which can happen earlier when devices have many allowed networks.
    return formatText("devices.limitNotOn",
                      "%1$@ was not switched on: the gateway routes at most %2$d devices. Switch another "
                      "device off first.",
                      {Formatter::Arg{device}, Formatter::Arg{maxDevices}});
}
std::string limitListFull(std::string_view device, int64_t kibibytes) {
    // The size is expected in KiB: a list of 65536 bytes is passed as 64.
    return formatText("devices.limitListFull",
                      "%1$@ was left as it was: the devices that are on and their allowed networks fill the "
                      "gateway's list (%2$d KiB). Switch another device off or allow fewer networks.",
                      {Formatter::Arg{device}, Formatter::Arg{kibibytes}});
}
std::string limitSwitchedOff(int64_t count, int64_t maxDevices, int64_t kibibytes) {
    // The first number counts the devices that are off, not those that are on. With 3, 32 and 8 it
    // reads "3 devices are off: the gateway routes at most 32 devices, in a list of 8 KiB." Three
    // integers in a row can be swapped without a compile error.
    return formatText("devices.limitSwitchedOff",
                      "%1$d devices are off: the gateway routes at most %2$d devices, in a list of %3$d KiB.",
                      {Formatter::Arg{count}, Formatter::Arg{maxDevices}, Formatter::Arg{kibibytes}});
}
std::string errorRoutingFull(int64_t maxDevices, int64_t kibibytes) {
    // Names both limits at once, as either can fill the list. There is no count here, so
    // maxDevices comes first, unlike in limitSwitchedOff.
    return formatText("devices.errorRoutingFull",
                      "The gateway's list is full: it routes at most %1$d devices, in %2$d KiB. Switch a "
                      "device off, then try again.",
                      {Formatter::Arg{maxDevices}, Formatter::Arg{kibibytes}});
}
std::string errorOutsideLocalNetwork(std::string_view subnet) {
    return formatText("devices.errorOutsideLocalNetwork",
                      "Address is outside this computer's local network (%@).", {Formatter::Arg{subnet}});
}
std::string routeViaSuffix(std::string_view network) {
    // Begins with a space and a dash so that it can be attached straight to a name: "Phone"
    // followed by this for "Home" reads: Phone — via "Home".
    return formatText("devices.routeViaSuffix", " — via \"%@\"", {Formatter::Arg{network}});
}
} // namespace devices

namespace about {
std::string version(std::string_view version) {
    // Inside the body the parameter hides the function of the same name, so version means the text
    // that was passed.
    return formatText("about.version", "Version %@", {Formatter::Arg{version}});
}
} // namespace about

namespace updater {
std::string upToDate(std::string_view version) {
    return formatText("updater.upToDate", "You're up to date (%@)", {Formatter::Arg{version}});
}
std::string availableTitle(std::string_view version) {
    return formatText("updater.availableTitle", "Corvane %@ is available", {Formatter::Arg{version}});
}
std::string downloading(int64_t percent) {
    // The percentage is expected as a whole number such as 42, not a fraction. The doubled percent
    // sign stands for one literal sign, as in printf: "Downloading update… 42%".
    return formatText("updater.downloading", "Downloading update… %d%%", {Formatter::Arg{percent}});
}
std::string errorCheck(std::string_view details) {
    return formatText("updater.errorCheck", "Couldn't check for updates: %@", {Formatter::Arg{details}});
}
std::string errorInstall(std::string_view details) {
    return formatText("updater.errorInstall", "Couldn't install update: %@", {Formatter::Arg{details}});
}
} // namespace updater

namespace common {
std::string quoted(std::string_view text) {
    // Keeping the quotation marks in a catalog template lets a translation use the marks of its
    // own language.
    return formatText("common.quoted", "\"%@\"", {Formatter::Arg{text}});
}
} // namespace common

namespace device {
std::string removeConfirmTitle(std::string_view name) {
    // The name is passed without quotation marks, since the template already has them.
    return formatText("device.removeConfirmTitle", "Remove \"%@\" from list?", {Formatter::Arg{name}});
}
std::string addIpPlaceholder(std::string_view example) {
    return formatText("device.addIpPlaceholder", "e.g. %@", {Formatter::Arg{example}});
}
} // namespace device

namespace guide {
std::string iosIpDesc(std::string_view ip, std::string_view mask, std::string_view gw) {
    // The line breaks and bullets are part of the template, so a translation must carry them
    // itself. The gateway fills the "Router" row, the label used on the device's own settings
    // screen.
    return formatText("guide.ios.ipDesc",
                      "Scroll to Configure IP → choose Manual and enter:\n• IP Address: %1$@\n• Subnet Mask: "
                      "%2$@\n• Router: %3$@\nThen tap Save in the top-right corner.",
                      {Formatter::Arg{ip}, Formatter::Arg{mask}, Formatter::Arg{gw}});
}
std::string iosDnsDesc(std::string_view dns) {
    // The DNS value is inserted as one piece of text after "add".
    return formatText("guide.ios.dnsDesc",
                      "Back in the network details, tap Configure DNS → Manual, remove the router's DNS "
                      "entry, add %@, and tap Save.",
                      {Formatter::Arg{dns}});
}
std::string sheetTitle(std::string_view name) {
    return formatText("guide.sheetTitle", "How to Connect \"%@\"", {Formatter::Arg{name}});
}
} // namespace guide

} // namespace L

/*
 * Answers what the device sheets ask, from plain values alone and without touching a widget. The
 * setup functions turn a session mode and an optional inspection result into texts and a button
 * state, and they accept a missing inspection. For adding by hand, canAdd checks the fields as
 * typed, while problem picks the one refusal to show. AutoField is the only part with state:
 * edited, addressChanged and filled share a text and the address it was filled for, and that pair
 * decides whether the text may be replaced.
 */
#include "ui/SheetLogic.h"

#include "devices/Validate.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "ui/StatusTexts.h"

namespace SetupSheetLogic {

Header header(SessionMode mode, const std::string &name, const std::string &ip) {
    switch (mode) {
    case SessionMode::rollback:
        return {"arrow.uturn.backward.circle.fill", ColorName::orange,
                loc("common.restoreDirectInternet", "Restore Direct Internet"), name + " · " + ip};
    case SessionMode::adopt:
        return {"plus.circle.fill", ColorName::accent, loc("setup.modeAdoptTitle", "Add to List"), ip};
    case SessionMode::setup:
        break;
    }
    return {"desktopcomputer", ColorName::accent,
            loc("common.connectViaThisMac", "Connect via This Computer"), ip};
}

bool primaryEnabled(SessionMode mode, const std::string &user, bool needsPassword,
                    const std::string &password, bool loginUnknown) {
    // The user name is checked before the mode, so even adopt, which ignores the password, stays
    // disabled without a valid one.
    if (!Validate::isUser(user))
        return false;
    bool missingPassword = needsPassword && password.empty();
    switch (mode) {
    case SessionMode::setup:
        // A login that could not be detected is first tried with the key alone.
        return !missingPassword || loginUnknown;
    case SessionMode::rollback:
        return !missingPassword;
    case SessionMode::adopt:
        return true;
    }
    return false;
}

std::string hostName(const std::optional<PreflightInfo> &info) {
    return info ? info->value("hostname") : "?";
}

std::string hostSystem(const std::optional<PreflightInfo> &info) {
    return info ? info->value("os") : std::string();
}

bool alreadyRouting(const std::optional<PreflightInfo> &info) {
    return info && info->value("via_gw") == "1";
}

std::vector<std::string> technicalDetails(const std::optional<PreflightInfo> &info,
                                          const std::optional<std::string> &gatewayAddress,
                                          const std::string &user) {
    if (!info)
        return {};
    std::vector<std::string> names;
    // An inspection without profiles still yields all five lines below; the first is then built
    // from an empty list.
    for (const PreflightInfo::Profile &profile : info->profiles)
        names.push_back(L::common::quoted(profile.name));
    std::vector<std::string> out;
    out.push_back(L::setup::reviewProfilesUpdated(Text::join(names, ", ")));
    out.push_back(L::setup::reviewGatewayDetails(gatewayAddress.value_or("?")));
    out.push_back(
        loc("setup.review.backupPath",
            "A backup of current settings is saved to /var/backups/corvane for one-click rollback."));
    out.push_back(L::setup::reviewSshKeyDetails(user));
    out.push_back(loc("setup.review.hostsUnchanged", "/etc/hosts on the remote computer is not modified."));
    return out;
}

} // namespace SetupSheetLogic

namespace RemoveSheetLogic {

Footer footer(const Device &device) {
    return device.viaApp == true ? Footer::restoreFirst : Footer::removeOnly;
}

std::string subtitle(const Device &device) {
    return DeviceStatus::address(device);
}

} // namespace RemoveSheetLogic

namespace ManualAddLogic {

std::string suggestion(const std::optional<std::string> &primaryAddress) {
    if (!primaryAddress)
        return "192.168.1.20";
    std::string address = *primaryAddress;
    std::size_t dot = address.rfind('.');
    std::string network = dot == std::string::npos ? address : address.substr(0, dot);
    return network + ".20";
}

bool canAdd(const std::string &ip, const std::string &user) {
    return Validate::isClientIP(Text::trimWhitespace(ip)) &&
           Validate::isOptionalUser(Text::trimWhitespace(user));
}

// The user name is tested as passed, without the trimming canAdd does, so pass it trimmed if the
// two are to agree.
std::optional<Phrase> problem(const std::optional<Phrase> &clientProblem, const std::string &user,
                              bool alreadyListed) {
    if (clientProblem)
        return clientProblem;
    if (!Validate::isOptionalUser(user))
        return Phrase::said([] { return loc("device.errorInvalidUsername", "Invalid username."); });
    if (alreadyListed)
        return Phrase::said(
            [] { return loc("device.errorAlreadyInList", "This device is already in the list."); });
    return std::nullopt;
}

void AutoField::edited(const std::string &text) {
    text_ = text;
    // An empty filledFor_ beside a text marks it as the user's. Emptying the field by hand leaves
    // neither, so filled may fill it again. Text returned by the two methods below must not be
    // reported back through here, or it would count as typed.
    filledFor_.reset();
}

std::optional<std::string> AutoField::addressChanged(const std::string &ip) {
    if (!filledFor_ || *filledFor_ == ip)
        return std::nullopt;
    filledFor_.reset();
    text_.clear();
    return text_;
}

std::optional<std::string> AutoField::filled(const std::string &ip, const std::optional<std::string> &value) {
    if (!text_.empty() && !filledFor_)
        return std::nullopt; // the user's own text
    // A look-up that found nothing takes back an earlier automatic value, but has nothing to do in
    // an empty field.
    if (!value || value->empty()) {
        if (!filledFor_)
            return std::nullopt;
        filledFor_.reset();
        text_.clear();
        return text_;
    }
    // Repeating the same result for the same address reports no change. The same value for another
    // address goes on, because filledFor_ must move to that address.
    if (filledFor_ == ip && text_ == *value)
        return std::nullopt;
    filledFor_ = ip;
    text_ = *value;
    return text_;
}

} // namespace ManualAddLogic

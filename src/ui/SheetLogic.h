// What the device sheets decide without widgets: the remote setup sheet's header, buttons and review
// texts, the removal sheet's footer, and the add sheet's suggestion, checks and automatic filling.
#pragma once

#include "devices/Device.h"
#include "foundation/Phrase.h"
#include "models/DeviceRuntime.h"
#include "setup/SetupTypes.h"
#include "ui/Theme.h"

#include <optional>
#include <string>
#include <vector>

namespace SetupSheetLogic {

struct Header {
    std::string icon;
    ColorName tint;
    std::string title;
    std::string subtitle;
    bool operator==(const Header &) const = default;
};
Header header(SessionMode mode, const std::string &name, const std::string &ip);

// Whether the credentials stage's primary button (Check Computer, Restore Direct Internet, Add) is enabled.
bool primaryEnabled(SessionMode mode, const std::string &user, bool needsPassword,
                    const std::string &password, bool loginUnknown);

// The host card: the computer's name ("?" before any inspection), its system, and whether it already
// routes through this computer.
std::string hostName(const std::optional<PreflightInfo> &info);
std::string hostSystem(const std::optional<PreflightInfo> &info);
bool alreadyRouting(const std::optional<PreflightInfo> &info);

// The technical details of the review; empty before any inspection.
std::vector<std::string> technicalDetails(const std::optional<PreflightInfo> &info,
                                          const std::optional<std::string> &gatewayAddress,
                                          const std::string &user);

} // namespace SetupSheetLogic

namespace RemoveSheetLogic {

// A computer this program configured may be handed back to its router first; any other device is
// only forgotten.
enum class Footer { restoreFirst, removeOnly };
Footer footer(const Device &device);

std::string subtitle(const Device &device);

} // namespace RemoveSheetLogic

namespace ManualAddLogic {

// The suggested address: this computer's primary LAN address with ".20" as its last part.
std::string suggestion(const std::optional<std::string> &primaryAddress);

// Whether Add is enabled for the fields as typed.
bool canAdd(const std::string &ip, const std::string &user);

// The first refusal of an add, in order: the address, the login, a device already in the list.
// `clientProblem` is the devices model's verdict on the trimmed address.
std::optional<Phrase> problem(const std::optional<Phrase> &clientProblem, const std::string &user,
                              bool alreadyListed);

// One field that the sheet may fill by itself. A value it filled is replaced when the address changes;
// once the user edits the field, it is theirs and never touched again.
class AutoField {
public:
    // The user typed in the field.
    void edited(const std::string &text);
    // The address changed: what was filled for another address must go. Returns the field's new text
    // when it changes.
    std::optional<std::string> addressChanged(const std::string &ip);
    // A look-up for `ip` ended with `value` (none: nothing known). Returns the field's new text when it
    // changes.
    std::optional<std::string> filled(const std::string &ip, const std::optional<std::string> &value);

    const std::string &text() const { return text_; }
    bool automatic() const { return filledFor_.has_value(); }

private:
    std::string text_;
    // The address the automatic text belongs to; none while the text is the user's (or empty).
    std::optional<std::string> filledFor_;
};

} // namespace ManualAddLogic

// The clients file the gateway core routes by: one line per device (its address alone when it follows
// this computer, the address and " off", or the address and " allow=" with the interfaces it may leave
// through), then the addresses admitted for a remote setup. The core reads only so much of it; a file
// built here never holds more, and says which devices did not fit.
#pragma once

#include "devices/Device.h"

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ClientsFile {

// The core's MAX_CLIENT_LINES and MAX_FILE_BYTES (resources/gateway-core.sh): it reads the first
// lines up to either bound and drops the rest. A test keeps the two sides equal.
inline constexpr std::size_t kMaxLines = 1024;
inline constexpr std::size_t kMaxBytes = 64 * 1024;
// Interface names one allow list may carry.
inline constexpr std::size_t kMaxAllowedInterfaces = 8;

// The interfaces a policy allows on the current network reading, in order.
using Resolver = std::function<std::vector<std::string>(const Networks::EgressPolicy &)>;

// A device's line, without its newline.
std::string line(const Device &device, const Resolver &resolve);
// What follows the address on a line ("", "off", "allow=..."): whether the core routes the device.
bool routes(std::string_view rest);

struct Built {
    std::string text;
    // Devices that the core would route but that did not fit, by address.
    std::vector<std::string> leftOut;
    // The bytes the core reads, not the number of lines, left them out.
    bool bytesFull = false;
};

// The file for `devices` and the `admitted` addresses (those of no device; never left out). Of the
// devices that would be routed, those in `keep` get the room first, then the others by address; the
// devices that are off fill what room is left (an address the file does not hold is not routed
// either). Lines by address, the admitted ones last.
Built build(const std::vector<Device> &devices, const Resolver &resolve,
            const std::vector<std::string> &admitted, const std::set<std::string> &keep = {});

// What a clients file says, read as the core reads it: its first kMaxLines non-empty lines within its
// first kMaxBytes (whole lines only), the first line of each address. By address, what follows it.
std::map<std::string, std::string> read(std::string_view text);
// The addresses of a file as read that the core routes.
std::set<std::string> routed(const std::map<std::string, std::string> &lines);

} // namespace ClientsFile

// Pure readers behind the tunnel-owner inspection: kernel-control sockets (netstat, lsof), process rows (ps),
// the unit-to-interface mapping, the operating-system test and the product folder of a path.
#pragma once

#include "networks/TunnelTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks {

// Kernel-control unit number -> utun interface name.
using UnitMap = std::map<int64_t, std::string>;

// Sockets of the utun control in the output of `netstat -anv [-f systm]`, in line order.
std::vector<UtunSocket> parseUtunControl(std::string_view text);

// The unit of a line naming the utun control ("... com.apple.net.utun_control id 5 unit 1]").
std::optional<int64_t> parseUtunControlUnit(std::string_view line);

// Sockets in lsof output (field form `-F pcn`, else table form), at most one per unit, first one wins.
std::vector<UtunSocket> parseLsof(std::string_view text);

// Rows of `ps -o pid=,user=,comm=`, in line order.
std::vector<ProcessRef> parsePS(std::string_view text);

// Maps units to utun names through the one offset that fits both lists; empty when none or several fit.
UnitMap mapUtunUnits(const std::vector<int64_t> &units, const std::vector<std::string> &tunnels);

// True for a process path or name that belongs to the operating system.
bool isAppleSystem(std::string_view pathOrName);

// "/…/Application Support/<product>" for a path inside such a folder.
std::optional<std::string> appSupportRoot(std::string_view path);

// Path text helpers shared by the catalog and the owner resolution.

// Optional sign and ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> readDecimal(std::string_view text);

// Lexical standardization: "." and empty components dropped, ".." removes the previous one
// (never above the root), no trailing "/". Symbolic links are not looked at.
std::string standardizePath(std::string_view path);

// Text after the last "/", a trailing "/" ignored; "/" for the root itself.
std::string lastPathComponent(std::string_view path);

// Extension of the last component ("app" for "Foo.app"); empty for ".app" or "Foo".
std::string pathExtension(std::string_view path);

// Last component without its extension ("Foo" for "/x/Foo.app").
std::string fileStem(std::string_view path);

} // namespace Networks

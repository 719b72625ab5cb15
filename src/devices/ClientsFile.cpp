/*
 * Turns the device list into the text the core routes by, and parses such text back. build renders
 * each device with line, spends a fixed budget of lines and bytes on the results in order of
 * priority, and only then writes out what fitted in address order, so priority never shows in the
 * order of the output. read applies the same two bounds to a given text, and routed reduces its
 * result to addresses. Nothing here touches the disk or keeps state between calls.
 */
#include "devices/ClientsFile.h"

#include "platform/InterfaceName.h"

#include <algorithm>
#include <numeric>

namespace ClientsFile {

namespace {

// The interfaces of an allow list: valid names only, each once, at most eight.
std::vector<std::string> allowList(const std::vector<std::string> &names) {
    std::vector<std::string> kept;
    for (const std::string &name : names) {
        // The resolver's order is kept, so of twelve usable names the first eight stay and the
        // last four are lost.
        if (kept.size() == kMaxAllowedInterfaces)
            break;
        if (InterfaceName::isValid(name) && std::find(kept.begin(), kept.end(), name) == kept.end())
            kept.push_back(name);
    }
    return kept;
}

// The room the core reads, taken line by line.
struct Room {
    std::size_t lines = kMaxLines;
    std::size_t bytes = kMaxBytes;

    bool take(const std::string &line) {
        const std::size_t size = line.size() + 1;
        // A refused line costs nothing, so a shorter one may still fit after it.
        if (lines == 0 || size > bytes)
            return false;
        --lines;
        bytes -= size;
        return true;
    }
};

} // namespace

std::string line(const Device &device, const Resolver &resolve) {
    if (!device.enabled)
        return device.ip + " off";
    if (!device.egress)
        return device.ip;
    // Calling an empty std::function throws, so without a resolver a device with its own policy
    // gets no names and ends up off.
    std::vector<std::string> names =
        allowList(resolve ? resolve(*device.egress) : std::vector<std::string>{});
    // A bare address would let the device follow this computer, which is wider than its policy, so
    // no usable interface means off.
    if (names.empty())
        return device.ip + " off";
    std::string text = device.ip + " allow=";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? "," : "") + names[i];
    return text;
}

bool routes(std::string_view rest) {
    return rest != "off";
}

Built build(const std::vector<Device> &devices, const Resolver &resolve,
            const std::vector<std::string> &admitted, const std::set<std::string> &keep) {
    std::set<std::string> stored;
    for (const Device &d : devices)
        stored.insert(d.ip);
    std::vector<std::string> extra;
    for (const std::string &ip : admitted)
        if (Validate::isClientIP(ip) && !stored.count(ip) &&
            std::find(extra.begin(), extra.end(), ip) == extra.end())
            extra.push_back(ip);
    sortByIpKey(extra);

    std::vector<uint32_t> keys(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i)
        keys[i] = ipKey(devices[i].ip);
    std::vector<std::size_t> order(devices.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> lines(devices.size());
    std::vector<bool> on(devices.size());
    for (std::size_t i : order) {
        lines[i] = line(devices[i], resolve);
        // Off covers both a disabled device and one whose policy yields no interface now.
        on[i] = lines[i] != devices[i].ip + " off";
    }

    Room room;
    // Charged before any device, so the devices compete only for what remains.
    for (const std::string &ip : extra)
        room.take(ip);
    Built built;
    std::vector<bool> taken(devices.size(), false);
    // Routed devices first, those to keep before the others; then the ones that are off.
    for (bool kept : {true, false})
        for (std::size_t i : order) {
            if (!on[i] || (keep.count(devices[i].ip) > 0) != kept)
                continue;
            // A refusal does not end the loop: after a long allow list is turned away, a bare
            // address further on can still fit.
            if (room.take(lines[i])) {
                taken[i] = true;
                continue;
            }
            built.leftOut.push_back(devices[i].ip);
        }
    // Lines only ever go down, so if some remain here, each refusal was for bytes. This has to be
    // settled before the off devices below use up lines.
    built.bytesFull = !built.leftOut.empty() && room.lines > 0;
    for (std::size_t i : order) {
        if (on[i])
            continue;
        // Off devices that find no room are not reported in leftOut, since leaving them out does
        // not change how they are treated.
        if (!room.take(lines[i]))
            break;
        taken[i] = true;
    }
    sortByIpKey(built.leftOut);

    for (std::size_t i : order)
        if (taken[i])
            built.text += lines[i] + "\n";
    for (const std::string &ip : extra)
        built.text += ip + "\n";
    return built;
}

std::map<std::string, std::string> read(std::string_view text) {
    if (text.size() > kMaxBytes) {
        text = text.substr(0, kMaxBytes);
        const std::size_t end = text.rfind('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    }
    std::map<std::string, std::string> lines;
    std::size_t count = 0;
    while (!text.empty() && count < kMaxLines) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view one = text.substr(0, end);
        // The last line may lack a newline; end is then the size of the text, and end + 1 would
        // reach past it.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (one.empty())
            continue;
        // Counted before the checks below, so a malformed line still uses up one of the kMaxLines.
        ++count;
        const std::size_t space = one.find(' ');
        std::string ip(one.substr(0, space));
        std::string rest(space == std::string_view::npos ? std::string_view() : one.substr(space + 1));
        if (!Validate::isClientIP(ip) || (!rest.empty() && rest != "off" && rest.rfind("allow=", 0) != 0))
            continue;
        // emplace leaves an existing entry alone, which is what makes the first line of an address
        // win.
        lines.emplace(std::move(ip), std::move(rest));
    }
    return lines;
}

std::set<std::string> routed(const std::map<std::string, std::string> &lines) {
    std::set<std::string> ips;
    for (const auto &[ip, rest] : lines)
        if (routes(rest))
            ips.insert(ip);
    return ips;
}

} // namespace ClientsFile

#include "networks/Ipv4.h"

#include "foundation/Text.h"

#include <charconv>

namespace Networks {

std::optional<uint32_t> toInt(std::string_view text) {
    uint32_t result = 0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++parts > 4 || piece.empty())
            return std::nullopt;
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size() || value > 255)
            return std::nullopt;
        if (std::to_string(value) != piece) // leading zeros, signs, blanks
            return std::nullopt;
        result = (result << 8) | value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts != 4)
        return std::nullopt;
    return result;
}

std::string toString(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

namespace {
bool inPrivateRange(uint32_t v) {
    return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1) || (v >> 16) == ((192u << 8) | 168);
}
} // namespace

bool isPrivate(std::string_view text) {
    auto v = toInt(text);
    return v && inPrivateRange(*v);
}

bool isTunnel(std::string_view name) {
    for (std::string_view prefix : {"utun", "ipsec", "ppp", "tun", "tap", "wg"})
        if (Text::startsWith(name, prefix))
            return true;
    return false;
}

bool isClientAddress(std::string_view text) {
    auto v = toInt(text);
    if (!v || !inPrivateRange(*v))
        return false;
    uint32_t last = *v & 0xFF;
    return last != 0 && last != 255;
}

} // namespace Networks

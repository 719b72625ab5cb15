// The one property-list reader of the program, over libplist.
#include "platform/Plist.h"

#include "platform/Files.h"

#include <plist/plist.h>

namespace Plist {
namespace {

// Nesting deeper than this is not a property list the program has any use for.
constexpr int kMaxDepth = 64;

Value convert(plist_t node, int depth) {
    if (!node || depth > kMaxDepth)
        return Value{Other{}};
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char *s = nullptr;
        plist_get_string_val(node, &s);
        std::string out = s ? s : "";
        free(s);
        return Value{out};
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value{b != 0};
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value{static_cast<int64_t>(u)};
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value{d};
    }
    case PLIST_ARRAY: {
        Array arr;
        uint32_t n = plist_array_get_size(node);
        arr.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            arr.push_back(convert(plist_array_get_item(node, i), depth + 1));
        return Value{std::move(arr)};
    }
    case PLIST_DICT: {
        Dict dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return Value{std::move(dict)};
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            if (key)
                dict.emplace(key, convert(item, depth + 1));
            free(key);
        }
        free(it);
        return Value{std::move(dict)};
    }
    default:
        return Value{Other{}};
    }
}

} // namespace

std::optional<Value> parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu)
        return std::nullopt;
    plist_t root = nullptr;
    auto size = static_cast<uint32_t>(bytes.size());
    if (bytes.size() >= 8 && bytes.substr(0, 6) == "bplist")
        plist_from_bin(bytes.data(), size, &root);
    else
        plist_from_xml(bytes.data(), size, &root);
    if (!root)
        return std::nullopt;
    Value v = convert(root, 0);
    plist_free(root);
    return v;
}

std::optional<std::string> readFileBytes(const std::string &path, std::size_t maxBytes) {
    return Files::readRegular(path, maxBytes, Files::Links::DoNotFollow);
}

std::optional<Value> readFile(const std::string &path) {
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

} // namespace Plist

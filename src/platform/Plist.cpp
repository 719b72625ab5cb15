// The one property-list reader of the program, over libplist.
#include "platform/Plist.h"

#include "platform/Files.h"

#include <plist/plist.h>

#include <algorithm>
#include <utility>

namespace Plist {
namespace {

// Nesting deeper than this is not a property list the program has any use for.
constexpr int kMaxDepth = 64;

// libplist's binary parser recurses once per level of nesting: a list nested deeper than this is
// refused before it gets there (deeper ones overflow the stack).
constexpr std::size_t kMaxBinaryDepth = 512;

// What libplist must never see, found before it parses: a NUL inside a string or key (its accessors
// abort on their own assertion), and in a binary list nesting past kMaxBinaryDepth or a cycle.
class BinaryScreen {
public:
    explicit BinaryScreen(std::string_view bytes) : b_(bytes) {}

    // The trailer comes first because readObject depends on its sizes and table position, and
    // depthWithin needs the child lists that readObject fills. Objects in the table are checked
    // even when the top object never reaches them.
    bool acceptable() {
        if (!readTrailer())
            return false;
        children_.resize(count_);
        for (std::size_t i = 0; i < count_; ++i)
            if (!readObject(i))
                return false;
        return depthWithin();
    }

private:
    static constexpr std::size_t kTrailerBytes = 32;
    static constexpr std::size_t kHeaderBytes = 8;

    // Reads a big-endian unsigned integer of 1 to 8 bytes: 01 2C gives 1 * 256 + 44 = 300. The
    // position is compared with the size before the subtraction, which therefore cannot wrap.
    std::optional<uint64_t> number(std::size_t at, std::size_t size) const {
        if (size == 0 || size > 8 || at > b_.size() || size > b_.size() - at)
            return std::nullopt;
        uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | static_cast<unsigned char>(b_[at + i]);
        return value;
    }

    bool readTrailer() {
        if (b_.size() < kHeaderBytes + kTrailerBytes)
            return false;
        std::size_t t = b_.size() - kTrailerBytes;
        offsetSize_ = static_cast<unsigned char>(b_[t + 6]);
        refSize_ = static_cast<unsigned char>(b_[t + 7]);
        auto count = number(t + 8, 8);
        auto top = number(t + 16, 8);
        auto table = number(t + 24, 8);
        if (!count || !top || !table || offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8)
            return false;
        // Every object takes at least one byte before the table.
        if (*count == 0 || *count > t || *top >= *count || *table < kHeaderBytes || *table > t ||
            *count > (t - *table) / offsetSize_)
            return false;
        // The checks above bound each value by the buffer size, so the casts lose nothing and the
        // table entry of every index below count_ ends before the trailer.
        count_ = static_cast<std::size_t>(*count);
        top_ = static_cast<std::size_t>(*top);
        table_ = static_cast<std::size_t>(*table);
        return true;
    }

    // The length of an object: its marker's low nibble, or the integer object that follows it.
    std::optional<std::pair<uint64_t, std::size_t>> length(std::size_t at) const {
        // Example: marker 5F followed by 10 14 has the low nibble F, so the next byte gives a size
        // of 1 << 0 = 1 byte, which holds 0x14: length 20, contents from at + 3.
        unsigned info = static_cast<unsigned char>(b_[at]) & 0x0F;
        if (info != 0x0F)
            return std::pair<uint64_t, std::size_t>{info, at + 1};
        if (at + 1 >= table_ || (static_cast<unsigned char>(b_[at + 1]) & 0xF0) != 0x10)
            return std::nullopt;
        std::size_t size = std::size_t(1) << (static_cast<unsigned char>(b_[at + 1]) & 0x0F);
        auto value = number(at + 2, size);
        if (!value)
            return std::nullopt;
        return std::pair<uint64_t, std::size_t>{*value, at + 2 + size};
    }

    bool readObject(std::size_t index) {
        auto offset = number(table_ + index * offsetSize_, offsetSize_);
        if (!offset || *offset < kHeaderBytes || *offset >= table_)
            return false;
        std::size_t at = static_cast<std::size_t>(*offset);
        unsigned type = static_cast<unsigned char>(b_[at]) >> 4;
        // Only these types are checked for NULs or followed as containers; the others stay without
        // children and count as leaves.
        if (type != 0x5 && type != 0x6 && type != 0xA && type != 0xC && type != 0xD)
            return true;
        auto len = length(at);
        if (!len)
            return false;
        auto [n, start] = *len;
        // The length counts text units, references or pairs, not bytes: 3 pairs of type 0xD with
        // 2-byte references take 3 * 2 * 2 = 12 bytes.
        std::size_t unit = type == 0x6 ? 2 : type == 0xD ? 2 * refSize_ : type == 0x5 ? 1 : refSize_;
        if (n > (table_ - start) / unit)
            return false;
        std::size_t end = start + static_cast<std::size_t>(n) * unit;
        if (type == 0x5)
            return b_.substr(start, end - start).find('\0') == std::string_view::npos;
        if (type == 0x6) {
            // Steps by whole 2-byte units, since a single zero byte is normal in UTF-16: 00 41 is
            // the letter A, and only 00 00 is a NUL.
            for (std::size_t i = start; i < end; i += 2)
                if (b_[i] == '\0' && b_[i + 1] == '\0')
                    return false;
            return true;
        }
        // For type 0xD this takes key and value references alike, so both count towards depth and
        // cycles.
        for (std::size_t i = start; i < end; i += refSize_) {
            auto ref = number(i, refSize_);
            if (!ref || *ref >= count_)
                return false;
            children_[index].push_back(static_cast<std::size_t>(*ref));
        }
        return true;
    }

    // The longest chain of containers from the top object, walked without recursion; a cycle fails.
    bool depthWithin() {
        // New is unvisited, Open is on the current path, Done has its final depth. Meeting an Open
        // child means the path leads back into itself; a Done child is merely shared and is not
        // walked again, which keeps the work proportional to the references.
        enum class Mark : unsigned char { New, Open, Done };
        std::vector<Mark> mark(count_, Mark::New);
        std::vector<std::size_t> depth(count_, 1);
        std::vector<std::pair<std::size_t, std::size_t>> stack{{top_, 0}}; // object, next child
        mark[top_] = Mark::Open;
        while (!stack.empty()) {
            auto &[object, next] = stack.back();
            if (next < children_[object].size()) {
                // next advances before the push, because emplace_back may move the stack's storage
                // and leave object and next dangling; the continue binds them anew.
                std::size_t child = children_[object][next++];
                if (mark[child] == Mark::Open)
                    return false;
                if (mark[child] == Mark::New) {
                    if (stack.size() >= kMaxBinaryDepth)
                        return false;
                    mark[child] = Mark::Open;
                    stack.emplace_back(child, 0);
                }
                continue;
            }
            // A Done child may be shared by a longer path than the one that first found it, so the
            // stack size alone is not enough. If the 300th object on the path shares a child of
            // depth 300, its own depth is 301; the whole chain would be 600, so an ancestor passes
            // the limit on the way back and the list is refused.
            for (std::size_t child : children_[object])
                depth[object] = std::max(depth[object], depth[child] + 1);
            if (depth[object] > kMaxBinaryDepth)
                return false;
            mark[object] = Mark::Done;
            stack.pop_back();
        }
        return true;
    }

    std::string_view b_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::size_t count_ = 0;
    std::size_t top_ = 0;
    std::size_t table_ = 0;
    std::vector<std::vector<std::size_t>> children_;
};

bool isBinary(std::string_view bytes) {
    // parse uses this same test to choose the parser, so bytes screened as binary are also parsed
    // as binary.
    return bytes.size() >= 8 && bytes.substr(0, 6) == "bplist";
}

// XML text never holds a NUL; libplist would keep one inside a string.
bool acceptable(std::string_view bytes) {
    if (isBinary(bytes))
        return BinaryScreen(bytes).acceptable();
    return bytes.find('\0') == std::string_view::npos;
}

// Copies the node into values that no longer refer to libplist memory, so parse can free the tree
// afterwards. The root has depth 0: a node at depth 64 is still converted, one at 65 becomes
// Other, and its siblings are kept.
Value convert(plist_t node, int depth) {
    if (!node || depth > kMaxDepth)
        return Value{Other{}};
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        return Value{s ? std::string(s, static_cast<std::size_t>(length)) : std::string()};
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
            // libplist allocates the key for the caller, so it is freed on both paths; a null item
            // marks the end.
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
    // libplist takes a 32-bit length, so the size is limited before the narrowing below, and the
    // screening runs before either parser sees the bytes.
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu || !acceptable(bytes))
        return std::nullopt;
    plist_t root = nullptr;
    auto size = static_cast<uint32_t>(bytes.size());
    if (isBinary(bytes))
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

// Unreadable and unparsable files both give none, so a caller cannot tell them apart here.
std::optional<Value> readFile(const std::string &path) {
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

} // namespace Plist

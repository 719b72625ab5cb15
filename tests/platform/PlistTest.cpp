// Property lists: what is read from XML and binary lists, and bytes that must never reach libplist.
#include "platform/Plist.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdint>

namespace {

std::string toBinary(plist_t root) {
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string out(bytes, length);
    free(bytes);
    plist_free(root);
    return out;
}

void appendBigEndian(std::string &out, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A binary list of `depth` arrays, each holding the next, with 4-byte offsets and references.
std::string nestedBinaryArrays(std::size_t depth) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (std::size_t i = 0; i < depth; ++i) {
        offsets.push_back(out.size());
        out += static_cast<char>(0xA1);
        appendBigEndian(out, i + 1, 4);
    }
    offsets.push_back(out.size());
    out += static_cast<char>(0xA0);
    uint64_t table = out.size();
    for (uint64_t offset : offsets)
        appendBigEndian(out, offset, 4);
    out += std::string(6, '\0');
    out += static_cast<char>(4);
    out += static_cast<char>(4);
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

} // namespace

TEST(Plist, XmlAndBinaryGiveTheSameValues) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleName</key><string>Tunnel ✓</string>"
                            "<key>List</key><array><integer>7</integer><true/></array></dict></plist>\n";
    auto fromXml = Plist::parse(xml);
    ASSERT_TRUE(fromXml);
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    auto fromBinary = Plist::parse(toBinary(root));
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(*fromXml, *fromBinary);
    ASSERT_TRUE(fromXml->dict());
    EXPECT_EQ(*fromXml->dict()->at("CFBundleName").string(), "Tunnel ✓");
}

TEST(Plist, NulInsideAStringOrKeyIsRefused) {
    // Each of these made libplist abort the program on its own assertion.
    const std::string cases[] = {
        std::string("<string>\0</string>", 18),
        std::string("<plist><dict><key>a\0b</key><string>x</string></dict></plist>", 61),
    };
    for (const std::string &bytes : cases)
        EXPECT_EQ(Plist::parse(bytes), std::nullopt);

    plist_t withNul = plist_new_dict();
    plist_dict_set_item(withNul, "key", plist_new_string("ok"));
    std::string binary = toBinary(withNul);
    ASSERT_TRUE(Plist::parse(binary));
    // The same list with the value's text changed to "o\0" in place.
    std::size_t at = binary.find("ok");
    ASSERT_NE(at, std::string::npos);
    binary[at + 1] = '\0';
    EXPECT_EQ(Plist::parse(binary), std::nullopt);
}

TEST(Plist, DeeplyNestedBinaryListIsRefusedNotParsed) {
    // About 88,000 levels in 615 KB, under the file-size cap: libplist's recursive parser overflowed
    // the stack on it.
    std::string deep = nestedBinaryArrays(88'000);
    ASSERT_LT(deep.size(), Plist::kMaxFileBytes);
    EXPECT_EQ(Plist::parse(deep), std::nullopt);

    auto shallow = Plist::parse(nestedBinaryArrays(10));
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->array());
}

TEST(Plist, BinaryListsThatPointOutsideThemselvesAreRefused) {
    std::string good = nestedBinaryArrays(2);
    ASSERT_TRUE(Plist::parse(good));
    std::string cycle = good;
    cycle[8 + 1 + 3] = 0; // the first array holds itself
    EXPECT_EQ(Plist::parse(cycle), std::nullopt);
    std::string outside = good;
    outside[8 + 1 + 3] = 9; // a reference past the last object
    EXPECT_EQ(Plist::parse(outside), std::nullopt);
    EXPECT_EQ(Plist::parse(good.substr(0, good.size() - 1)), std::nullopt);
    EXPECT_EQ(Plist::parse("bplist00"), std::nullopt);
}

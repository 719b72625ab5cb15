// JSON from outside the program: a document is read up to the nesting its shape allows and refused,
// with a reason, beyond it or when it is no JSON at all.
#include "foundation/JsonDocument.h"

#include <gtest/gtest.h>

namespace {

std::string nested(int levels, const std::string &open = "[", const std::string &close = "]",
                   const std::string &inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

TEST(JsonDocument, ReadsUpToItsDepthAndRefusesBeyond) {
    struct Case {
        std::string text;
        int maxDepth;
        bool read;
    };
    const Case cases[] = {
        {"5", 0, true},
        {"[]", 1, true},
        {"[1,2,\"x\"]", 1, true},
        {"[[]]", 1, false},
        {"[{}]", 1, false},
        {R"([{"a":1},{"b":"["}])", 2, true}, // brackets inside a string are text
        {R"([{"a":{"b":1}}])", 2, false},
        {R"({"allowed":[{"key":"k"}]})", 3, true},
        {R"({"allowed":[{"key":["k"]}]})", 3, false},
        {nested(5), 5, true},
        {nested(6), 5, false},
        {nested(40, "{\"a\":", "}", "1"), 40, true},
        {nested(41, "{\"a\":", "}", "1"), 40, false},
        // Deeper text is refused where it gets too deep, whatever follows.
        {std::string(8 << 20, '['), 8, false},
        {"[[[" + std::string(100, '}'), 2, false},
    };
    for (const Case &c : cases) {
        std::string error;
        auto document = JsonDocument::parse(c.text, c.maxDepth, &error);
        EXPECT_EQ(document.has_value(), c.read) << c.text.substr(0, 60) << " at " << c.maxDepth;
        EXPECT_EQ(error.empty(), c.read) << c.text.substr(0, 60);
        if (!c.read) {
            EXPECT_EQ(error, "The document is nested deeper than " + std::to_string(c.maxDepth) + " levels.");
        }
    }
    EXPECT_EQ(*JsonDocument::parse(R"([{"a":[1,2]}])", 3), nlohmann::json::parse(R"([{"a":[1,2]}])"));
}

TEST(JsonDocument, MalformedTextIsRefusedWithTheParsersReason) {
    for (const char *text : {"", "not json", "[1,", "{\"a\":}", "[1] [2]", "\"\xff\""}) {
        std::string error;
        EXPECT_FALSE(JsonDocument::parse(text, 8, &error)) << text;
        EXPECT_NE(error.find("parse_error"), std::string::npos) << text << ": " << error;
    }
    // No place for the reason is fine.
    EXPECT_FALSE(JsonDocument::parse("[[1]]", 1));
}

} // namespace

// JSON from outside the program: a document is read up to the nesting its shape allows and refused,
// with a reason, beyond it or when it is no JSON at all; the value read is the parser's own, and a wide
// document costs no more than its length.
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

TEST(JsonDocument, ReadsTheSameValueAsThePlainParser) {
    for (const char *text :
         {"null", "true", "-7", "18446744073709551615", "2.5e-3", R"("a\"b\u00e9\ud83d\ude00")", "[]", "{}",
          "[null,false,0,-1,1.5,\"x\",[],{}]", R"({"b":{"c":[1,{"d":null}]},"a":[[],[{}]],"e":""})",
          R"({"k":1,"k":2})", // the last of a repeated key counts
          R"([{"ip":"192.168.1.2","user":"u","mac":null},{"ip":"10.0.0.3","user":"v","name":"é"}])",
          " \n[ 1 ,\t2 ]\n"}) {
        std::string error;
        auto document = JsonDocument::parse(text, 8, &error);
        ASSERT_TRUE(document) << text << ": " << error;
        EXPECT_EQ(*document, nlohmann::json::parse(text)) << text;
        EXPECT_EQ(document->dump(), nlohmann::json::parse(text).dump()) << text;
    }
}

// A member costs the same however many its container already holds: a million members read in a moment
// here, where a parser that looked through the container after each member it closed took hours (and a
// stored file of empty objects kept the window from ever opening).
TEST(JsonDocument, WideDocumentsAreReadWhole) {
    constexpr int kMembers = 1'000'000;
    std::string emptyObjects = "[";
    std::string emptyLists = R"({"later":[)";
    for (int i = 0; i < kMembers; ++i) {
        emptyObjects += i ? ",{}" : "{}";
        emptyLists += i ? ",[]" : "[]";
    }
    emptyObjects += "]";
    emptyLists += "]}";
    auto objects = JsonDocument::parse(emptyObjects, 2);
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), std::size_t{kMembers});
    EXPECT_EQ(objects->back(), nlohmann::json::object());
    auto lists = JsonDocument::parse(emptyLists, 3);
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->at("later").size(), std::size_t{kMembers});
    // One level too many at the very end is still found.
    emptyObjects.back() = ',';
    emptyObjects += "[[]]]";
    std::string error;
    EXPECT_FALSE(JsonDocument::parse(emptyObjects, 2, &error));
    EXPECT_EQ(error, "The document is nested deeper than 2 levels.");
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

/*
 * Checks `toJSON` and `fromJSON`. It covers key order and round trips with the full uint64 range,
 * base64 data, errors on malformed text and bad UTF-8, the nesting limit on both sides, the pretty
 * layout, the UID dictionary form, and writing a very deep tree on a small stack.
 */
#include "platform/coding/JSON.hpp"

#include "platform/coding/Decoding.hpp"
#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/DeepValue.hpp"
#include "platform/testing/SmallStack.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmor::coding {

TEST(JSON, KeepsKeyOrderAndRoundTrips) {
    Value tree = Object{{"zeta", 1},
                        {"alpha", Array{true, nullptr, 2.5, "text"}},
                        {"big", std::uint64_t{18446744073709551615ull}},
                        {"negative", -7}};
    std::string text = toJSON(tree);
    EXPECT_EQ(text, R"({"zeta":1,"alpha":[true,null,2.5,"text"],"big":18446744073709551615,"negative":-7})");
    EXPECT_EQ(fromJSON(text), tree);
}

TEST(JSON, DataIsBase64) {
    // The first three bytes "abc" give "YWJj"; the lone "d" gives two characters and "==" padding.
    EXPECT_EQ(toJSON(Value(Data{{'a', 'b', 'c', 'd'}})), "\"YWJjZA==\"");
}

TEST(JSON, MalformedTextAndInvalidUtf8AreErrors) {
    try {
        fromJSON("{\"a\": ");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
    EXPECT_THROW(toJSON(Value(std::string("bad \xFF byte"))), EncodingError);
}

TEST(JSON, NestingPastTheLimitIsAnErrorAtItsPath) {
    // Whether just past the limit or far past it, reading stops where the path first reaches
    // `maximumNestingDepth` entries, so the error's path has exactly that length.
    for (std::size_t depth : {maximumNestingDepth + 1, std::size_t{50000}}) {
        const std::string text = std::string(depth, '[') + std::string(depth, ']');
        try {
            fromJSON(text);
            ADD_FAILURE() << depth;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.codingPath().size(), maximumNestingDepth);
            EXPECT_EQ(error.debugDescription(), "The data is nested more than 512 levels deep.");
        }
    }
    // At exactly the limit, the innermost array's path holds `maximumNestingDepth - 1` entries,
    // which is still accepted.
    const std::string deepest = std::string(maximumNestingDepth, '[') + std::string(maximumNestingDepth, ']');
    EXPECT_NO_THROW(fromJSON(deepest));
}

TEST(JSON, PrettyTextIndentsEachLevelByTwo) {
    Value tree = Object{{"a", Array{1, Object{}}}, {"b", Array{}}, {"c", Object{{"d", nullptr}}}, {"e", "x"}};
    EXPECT_EQ(toJSON(tree, true), "{\n"
                                  "  \"a\": [\n"
                                  "    1,\n"
                                  "    {}\n"
                                  "  ],\n"
                                  "  \"b\": [],\n"
                                  "  \"c\": {\n"
                                  "    \"d\": null\n"
                                  "  },\n"
                                  "  \"e\": \"x\"\n"
                                  "}");
    // An empty container stays on one line even when pretty-printed.
    EXPECT_EQ(toJSON(Value(Array{}), true), "[]");
    EXPECT_EQ(toJSON(Value("t\"\n"), true), "\"t\\\"\\n\"");
    // A key is checked as any text is.
    EXPECT_THROW(toJSON(Value(Object{{"bad \xFF", 1}})), EncodingError);
}

// JSON has no form of its own for a UID: it is written as the dictionary XML holds it in, laid out
// as any dictionary is.
TEST(JSON, AUIDIsWrittenAsTheDictionaryThatStandsForIt) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const Value tree = Object{{"top", UID{7}}, {"list", Array{UID{largest}, UID{0}}}};
    const Value spelled = Object{{"top", Object{{"CF$UID", 7}}},
                                 {"list", Array{Object{{"CF$UID", largest}}, Object{{"CF$UID", 0}}}}};
    EXPECT_EQ(toJSON(tree), R"({"top":{"CF$UID":7},"list":[{"CF$UID":18446744073709551615},{"CF$UID":0}]})");
    // The pretty layout of a UID matches that of the dictionary it stands for.
    EXPECT_EQ(toJSON(tree, true), toJSON(spelled, true));
    EXPECT_EQ(toJSON(Value(UID{5}), true), "{\n  \"CF$UID\": 5\n}");
}

TEST(JSON, ADeepTreeIsWrittenOnASmallStack) {
    // A stack overflow ends the process: the work runs in a fresh one.
    if (!testing::continuesInFreshProcess()) {
        return;
    }
    const std::size_t levels = 100000;
    // Dictionaries at the odd levels, counted from the innermost array.
    std::string expected;
    // Opening text, built outermost first: the level counts down, so with 100000 levels the
    // outermost, 99999, is odd and opens a dictionary. The closing loop counts up so that the
    // brackets match.
    for (std::size_t level = levels; level-- > 0;) {
        expected += level % 2 == 0 ? "[" : "{\"k\":";
    }
    expected += "\"leaf\"";
    for (std::size_t level = 0; level < levels; ++level) {
        expected += level % 2 == 0 ? "]" : "}";
    }
    auto work = [&] {
        const Value tree = testing::deepValue(levels);
        EXPECT_EQ(toJSON(tree), expected);
    };
    // Runs with a 256 KiB stack, far below what a call per level would need for 100000 levels.
    testing::onSmallStack(256 * 1024, work);
}

} // namespace velmor::coding

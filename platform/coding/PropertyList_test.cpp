/*
 * Tests for reading property lists into `Value` trees with `fromPropertyList`, for both XML text
 * and the binary "bplist00" form, and for writing them back with `toBinaryPropertyList` and
 * `toXMLPropertyList`. XML documents are assembled as strings by `plistHolding`, `nestedArrays`
 * and `underKeys`. Binary documents are assembled object by object with
 * `testing::BinaryPropertyListWriter`, using `bigEndian` for the numbers inside them. A refused
 * document must throw `DecodingError`, usually of kind `dataCorrupted`, with a coding path naming
 * where reading stopped. A value with no property-list form must throw `EncodingError`. Most tests
 * read a document, compare it with a value built by hand, then write it out and read it back to
 * check the round trip.
 */
#include "platform/coding/PropertyList.hpp"

#include "platform/coding/Decoding.hpp"
#include "platform/testing/CountedAllocations.hpp"
#include "platform/testing/HostilePropertyLists.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace velmor::coding {

// The expected dictionary lists the keys in document order, not sorted, because `Object` equality
// compares its entry vectors in order. `Date{86400}` is one day, since the reference date is
// 2001-01-01.
TEST(PropertyList, ReadsEveryKindOfValueInOrder) {
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>zeta</key><string>text</string>
  <key>alpha</key><array><integer>-5</integer><integer>42</integer><real>2.5</real><true/><false/></array>
  <key>when</key><date>2001-01-02T00:00:00Z</date>
  <key>bytes</key><data>YWJj</data>
  <key>nested</key><dict/>
</dict>
</plist>)";
    Value expected = Object{{"zeta", "text"},
                            {"alpha", Array{-5, 42, 2.5, true, false}},
                            {"when", Date{86400}},
                            {"bytes", Data{{'a', 'b', 'c'}}},
                            {"nested", Object{}}};
    EXPECT_EQ(fromPropertyList(xml), expected);
}

// Only a `DecodingError` is caught, so any other exception fails the test, as does reading without
// throwing. The third text leaves the dictionary without a value and its closing tag cut short.
TEST(PropertyList, RejectsWhatIsNoPropertyList) {
    for (const char* text : {"", "not a plist", "<plist><dict><key>a</key></plist"}) {
        try {
            fromPropertyList(text);
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        }
    }
}

// No DOCTYPE is added, so these documents also check that reading does not require one.
std::string plistHolding(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// Leading and trailing spaces and a plus sign are accepted. The exact signed minimum and the
// unsigned maximum are read. Anything one past either bound, exponents, hex, trailing letters, a
// lone sign and empty text are refused.
TEST(PropertyList, IntegersAreWholeDecimalNumbersWithinSixtyFourBits) {
    struct Case {
        const char* text;
        std::optional<Value> value; // none: a reading error
    };
    const Case cases[] = {
        {"42", Value(42)},
        {" -5 ", Value(-5)},
        {"+7", Value(7)},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"18446744073709551615", Value(std::uint64_t{18446744073709551615ull})},
        {"18446744073709551616", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12abc", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string xml =
            plistHolding(std::string("<dict><key>than</key><integer>") + c.text + "</integer></dict>");
        // A valid case must read as a one-entry dictionary under "than".
        if (c.value) {
            EXPECT_EQ(fromPropertyList(xml), Value(Object{{"than", *c.value}})) << c.text;
            continue;
        }
        // A refused case must point its coding path at the key "than", where the bad integer sits.
        try {
            fromPropertyList(xml);
            ADD_FAILURE() << c.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << c.text;
            EXPECT_EQ(error.codingPath(), (CodingPath{std::string("than")})) << c.text;
        }
    }
    // A number past the 64-bit range says so in the coding layer's own words.
    try {
        fromPropertyList(plistHolding("<array><integer>18446744073709551616</integer></array>"));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Parsed number does not fit in the expected integer type.");
        EXPECT_EQ(error.codingPath(), (CodingPath{std::size_t{0}}));
    }
    // The largest unsigned value is kept, so a signed field refuses it instead of reading -1.
    try {
        // The `Value` constructor stores anything above the `int64_t` maximum as `uint64_t`, so
        // decoding it as signed must fail instead of wrapping to -1.
        decode<std::int64_t>(fromPropertyList(plistHolding("<integer>18446744073709551615</integer>")));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Parsed number does not fit in the expected integer type.");
    }
}

// Exponents that `<integer>` refuses are accepted in `<real>`, and "inf" reads as infinity.
// Trailing junk and empty text are still refused.
TEST(PropertyList, RealsAreReadWhole) {
    EXPECT_EQ(fromPropertyList(plistHolding("<real>-1e3</real>")), Value(-1000.0));
    EXPECT_TRUE(std::isinf(*fromPropertyList(plistHolding("<real>inf</real>")).get<double>()));
    EXPECT_THROW(fromPropertyList(plistHolding("<real>2.5x</real>")), DecodingError);
    EXPECT_THROW(fromPropertyList(plistHolding("<real></real>")), DecodingError);
}

// Produces `depth` arrays, each inside the previous one. With depth 3 the body is
// "<array><array><array></array></array></array>".
std::string nestedArrays(std::size_t depth) {
    std::string body;
    for (std::size_t level = 0; level < depth; ++level) {
        body += "<array>";
    }
    for (std::size_t level = 0; level < depth; ++level) {
        body += "</array>";
    }
    return plistHolding(body);
}

// `expected` starts as one empty array, and the loop wraps it `maximumNestingDepth - 1` more
// times. That makes exactly `maximumNestingDepth` levels, the count that
// `nestedArrays(maximumNestingDepth)` writes.
TEST(PropertyList, NestingUpToTheLimitIsRead) {
    Value expected = Array{};
    for (std::size_t level = 1; level < maximumNestingDepth; ++level) {
        expected = Array{expected};
    }
    EXPECT_EQ(fromPropertyList(nestedArrays(maximumNestingDepth)), expected);
}

// Both one past the limit and 50,000 levels give a path of exactly `maximumNestingDepth` indices.
// So reading stops at the first level too deep, however deep the document goes.
TEST(PropertyList, NestingPastTheLimitIsAnError) {
    for (std::size_t depth : {maximumNestingDepth + 1, std::size_t{50000}}) {
        std::string body;
        for (std::size_t level = 0; level < depth; ++level) {
            body += "<array>";
        }
        for (std::size_t level = 0; level < depth; ++level) {
            body += "</array>";
        }
        try {
            fromPropertyList(plistHolding(body));
            ADD_FAILURE() << depth;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.debugDescription(), "The data is nested more than 512 levels deep.");
            EXPECT_EQ(error.codingPath().size(), maximumNestingDepth);
        }
    }
}

// `inner` within `levels` dictionaries, each under `key` followed by its level's number.
std::string underKeys(const std::string& key, int levels, const std::string& inner) {
    std::string body;
    for (int level = 0; level < levels; ++level) {
        // Each level's number is appended so the keys differ. With key "a" and 2 levels the text
        // is "<dict><key>a0</key><dict><key>a1</key>", then `inner`, then two "</dict>".
        body += "<dict><key>" + key + std::to_string(level) + "</key>";
    }
    body += inner;
    for (int level = 0; level < levels; ++level) {
        body += "</dict>";
    }
    return body;
}

// The path is 40 keys plus index 1, where "x" is the second integer. The message stays under 1 KiB
// despite 40 KiB of keys, showing each key only by its start. The path elements are joined with
// dots.
TEST(PropertyList, AnErrorUnderLongKeysNamesAReadablePath) {
    // 40 dictionaries under 1 KiB keys, then a value that is no integer.
    const std::string longKey(1024, 'k');
    try {
        fromPropertyList(plistHolding(underKeys(longKey, 40, "<array><integer>1</integer><integer>x</integer></array>")));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        ASSERT_EQ(error.codingPath().size(), 41u);
        EXPECT_EQ(error.codingPath()[39], CodingKey(longKey + "39"));
        EXPECT_EQ(error.codingPath()[40], CodingKey(std::size_t{1}));
        const std::string what = error.what();
        EXPECT_LT(what.size(), 1024u) << what.size();
        EXPECT_TRUE(what.starts_with("dataCorrupted at " + longKey.substr(0, 16))) << what.substr(0, 100);
        EXPECT_NE(what.find(".Index 1: Expected an integer but found \"x\"."), std::string::npos) << what;
    }
}

// The bad text is 100,001 characters long. For each of the three kinds the message must quote only
// its start and stay under 1 KiB.
TEST(PropertyList, AnErrorShowsOnlyTheStartOfALongText) {
    const std::string longText(100000, '9');
    for (const std::string element : {"integer", "real", "date"}) {
        SCOPED_TRACE(element);
        try {
            fromPropertyList(plistHolding("<" + element + ">x" + longText + "</" + element + ">"));
            ADD_FAILURE();
        } catch (const DecodingError& error) {
            const std::string what = error.what();
            EXPECT_LT(what.size(), 1024u) << what.size();
            EXPECT_NE(what.find("but found \"x999"), std::string::npos) << what.substr(0, 200);
        }
    }
}

// The document holds 64 keys of 8 KiB before the integers, so it is over half a MiB.
TEST(PropertyList, AnXMLDocumentUnderManyLongKeysIsReadWithWorkInProportionToItsSize) {
    // 64 dictionaries under 8 KiB keys, then 4,000 integers: a reader that kept the path of every
    // value would copy half a MiB of keys for each of them, gigabytes in all.
    const std::string longKey(8192, 'k');
    std::string integers;
    for (int index = 0; index < 4000; ++index) {
        integers += "<integer>" + std::to_string(index) + "</integer>";
    }
    const std::string document = plistHolding(underKeys(longKey, 64, "<array>" + integers + "</array>"));
    // `bytesAllocated` is a running total, so the difference between two loads is what reading
    // alone allocated.
    const std::size_t allocatedBefore = velmor::testing::bytesAllocated.load();
    Value read = fromPropertyList(document);
    const std::size_t allocated = velmor::testing::bytesAllocated.load() - allocatedBefore;
    // Bounds total allocation at 16 bytes per byte of input. That rules out copying the key path
    // once per integer.
    EXPECT_LT(allocated, 16 * document.size()) << "for a document of " << document.size() << " bytes";
    const Value* inner = &read;
    // Walks down by key "k…0" through "k…63". `inner` becomes null as soon as a level is missing
    // or is not a dictionary, and the assertion below catches that.
    for (int level = 0; level < 64 && inner != nullptr; ++level) {
        const Object* object = inner->get<Object>();
        inner = object ? object->find(longKey + std::to_string(level)) : nullptr;
    }
    ASSERT_NE(inner, nullptr);
    const Array* array = inner->get<Array>();
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->size(), 4000u);
    EXPECT_EQ(array->back(), Value(3999));
}

// The five predefined entities and the decimal and hex character references are expanded: "&#65;"
// is 'A' and "&#x42;" is 'B'.
TEST(PropertyList, OnlyThePredefinedEntitiesAndCharacterReferencesAreRead) {
    EXPECT_EQ(fromPropertyList(plistHolding("<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</string>")),
              Value("&<>\"'AB"));
    const std::string publicType = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    // Any other entity reference is refused as `dataCorrupted`: one declared inside the document,
    // one that a public DTD might declare, an external SYSTEM entity, one between elements or in a
    // key, and one never declared.
    const std::string cases[] = {
        // Declared in the document.
        "<!DOCTYPE plist [<!ENTITY a9 \"copyright\">]><plist><string>x&a9;y</string></plist>",
        // Declared, if anywhere, in an outside document type that is never fetched.
        publicType + "<plist><string>&a9;</string></plist>",
        // An outside file.
        "<!DOCTYPE plist [<!ENTITY outside SYSTEM \"file:///etc/hostname\">]>"
        "<plist><dict><key>k</key><string>&outside;</string></dict></plist>",
        // Between the elements and in a key.
        "<!DOCTYPE plist [<!ENTITY a9 \"x\">]><plist><array>&a9;</array></plist>",
        "<!DOCTYPE plist [<!ENTITY a9 \"x\">]><plist><dict><key>&a9;</key><true/></dict></plist>",
        // Not declared at all.
        "<plist><string>&a9;</string></plist>",
    };
    for (const std::string& xml : cases) {
        try {
            const Value value = fromPropertyList(xml);
            // If a case is read anyway, the failure message shows the text it produced, or nothing
            // when the result is not a string.
            ADD_FAILURE() << xml << " read as "
                          << (value.get<std::string>() ? *value.get<std::string>() : "");
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << xml;
        }
    }
}

// Processing instructions and comments are dropped, and the text on either side is joined. So
// "1<?pi 2?>3" reads as 13, and the spaces around a lone instruction stay as two spaces. CDATA
// contributes its characters literally.
TEST(PropertyList, CommentsAndProcessingInstructionsAddNothingToAValue) {
    const std::pair<const char*, Value> cases[] = {
        {"<string>a<?pi x?>b</string>", "ab"},
        {"<string>a<!-- x -->b</string>", "ab"},
        {"<string><?pi x?></string>", ""},
        {"<string> <?pi x?> </string>", "  "},
        {"<string> a <![CDATA[<&>]]> </string>", " a <&> "},
        {"<integer>1<?pi 2?>3</integer>", 13},
        {"<real>2<?pi 9?>.5</real>", 2.5},
        {"<date>2001-01-02<?pi x?>T00:00:00Z</date>", Date{86400}},
        {"<data>YW<?pi Jj?>Jj</data>", Data{{'a', 'b', 'c'}}},
        {"<dict><key>a<?pi x?>b</key><true/></dict>", Object{{"ab", true}}},
    };
    for (const auto& [body, value] : cases) {
        EXPECT_EQ(fromPropertyList(plistHolding(body)), value) << body;
    }
}

// 20,000 keys, enough to check that large dictionaries read completely in both forms.
TEST(PropertyList, LargeDictionariesLoadWhole) {
    constexpr std::size_t count = 20000;
    std::string xml;
    Object expected;
    for (std::size_t position = 0; position < count; ++position) {
        const std::string key = "key-" + std::to_string(position);
        xml += "<key>" + key + "</key><integer>" + std::to_string(position) + "</integer>";
        // `Object::set` replaces the value of a key already present without moving it. That is why
        // the repeated "key-7" below stays at position 7.
        expected.set(key, static_cast<std::int64_t>(position));
    }
    // A key given twice keeps its first place and takes the later value.
    xml += "<key>key-7</key><string>again</string>";
    expected.set("key-7", "again");
    const Value fromXML = fromPropertyList(plistHolding("<dict>" + xml + "</dict>"));
    ASSERT_EQ(fromXML, Value(expected));
    // Checks that the XML reader places a repeated key the same way `set` does: first place kept,
    // last value taken.
    EXPECT_EQ(fromXML.get<Object>()->entries()[7].first, "key-7");
    const Value fromBinary = fromPropertyList(toBinaryPropertyList(expected));
    ASSERT_EQ(fromBinary, Value(expected));

    const Decoder decoder(fromBinary);
    // Samples every 997th key through a `Decoder` over the value read back from the binary form.
    for (std::size_t position = 0; position < count; position += 997) {
        if (position != 7) {
            EXPECT_EQ(decoder.decode<std::int64_t>("key-" + std::to_string(position)),
                      static_cast<std::int64_t>(position));
        }
    }
    EXPECT_EQ(decoder.decode<std::string>("key-7"), "again");
    // Positions run from 0 to 19,999, so "key-20000" must be absent.
    EXPECT_FALSE(decoder.ifPresent("key-20000"));
}

// Arrays nest directly. Dictionaries nest each one under the key "k". Both are read at exactly the
// limit and refused one level past it with the `nestedTooDeeply()` message.
TEST(PropertyList, BinaryNestingUpToTheLimitIsReadAndPastItRefused) {
    Value arrays = Array{};
    Value dictionaries = Object{};
    for (std::size_t level = 1; level < maximumNestingDepth; ++level) {
        arrays = Array{arrays};
        dictionaries = Object{{"k", dictionaries}};
    }
    EXPECT_EQ(fromPropertyList(testing::nestedBinaryArrays(maximumNestingDepth)), arrays);
    EXPECT_EQ(fromPropertyList(testing::nestedBinaryDictionaries(maximumNestingDepth)), dictionaries);
    for (const std::string& bytes : {testing::nestedBinaryArrays(maximumNestingDepth + 1),
                                     testing::nestedBinaryDictionaries(maximumNestingDepth + 1)}) {
        try {
            fromPropertyList(bytes);
            ADD_FAILURE();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.debugDescription(), nestedTooDeeply());
        }
    }
}

TEST(PropertyList, HostileBinaryDocumentsAreRefused) {
    for (const auto& hostile : testing::hostileBinaryPropertyLists()) {
        try {
            fromPropertyList(hostile.bytes);
            ADD_FAILURE() << hostile.what;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << hostile.what;
            // A case's flag must agree with whether the message is the nesting one. So a nesting
            // refusal cannot hide behind another message, nor the reverse.
            EXPECT_EQ(error.debugDescription() == nestedTooDeeply(), hostile.nestsTooDeeply)
                << hostile.what << ": " << error.debugDescription();
        }
    }
}

// The expected values show the two counts as the outer and inner array lengths under "k": 100 by
// 100 short strings and 10 by 10 strings of 4 KiB.
TEST(PropertyList, SharedLeavesAreReadWhileTheirCopiesStaySmall) {
    // 10,000 copies of a short string, and 100 of a 4 KiB one: far below what a reader holds.
    const std::string shortCopies = testing::sharedLeaves(
        [](testing::BinaryPropertyListWriter& writer) { return writer.string("shared"); }, 100, 100);
    const std::string longCopies = testing::sharedLeaves(
        [](testing::BinaryPropertyListWriter& writer) { return writer.string(std::string(4096, 'x')); }, 10, 10);
    const Value shortValue = fromPropertyList(shortCopies);
    const Value longValue = fromPropertyList(longCopies);
    EXPECT_EQ(*shortValue.get<Object>()->find("k"),
              Value(Array(100, Value(Array(100, Value(std::string("shared")))))));
    EXPECT_EQ(*longValue.get<Object>()->find("k"),
              Value(Array(10, Value(Array(10, Value(std::string(4096, 'x')))))));
}

TEST(PropertyList, BinaryDocumentsWithBrokenTablesAreRefused) {
    const std::string good = toBinaryPropertyList(Object{{"a", Array{1, "two"}}});
    ASSERT_EQ(fromPropertyList(good), Value(Object{{"a", Array{1, "two"}}}));
    // The binary form ends in a 32-byte trailer. Byte 6 is the offset width and byte 7 the
    // reference width. Bytes 8 to 15 hold the object count, bytes 16 to 23 the top object and
    // bytes 24 to 31 the offset-table position. Each number is big-endian, so the byte at +15 and
    // the byte at +31 are the lowest bytes.
    const std::size_t trailer = good.size() - 32;
    auto changed = [&](std::size_t at, char byte) {
        std::string bytes = good;
        bytes[at] = byte;
        return bytes;
    };
    // Each case changes one thing: a truncated file, a missing trailer, a zero offset width,
    // references wider than 8 bytes, an inflated object count, a table placed over the header or
    // past the end, or a version other than "00".
    const std::string cases[] = {
        good.substr(0, good.size() - 1),                       // cut short
        "bplist00",                                            // no trailer
        changed(trailer + 6, 0),                               // offsets of no width
        changed(trailer + 7, 9),                               // references wider than 8 bytes
        changed(trailer + 15, 100),                            // more objects than the table holds
        changed(trailer + 31, 0),                              // the table over the header
        changed(trailer + 31, static_cast<char>(good.size())), // the table past the end
        changed(good.find("bplist00") + 7, '1'),               // another version
    };
    for (const std::string& bytes : cases) {
        EXPECT_THROW(fromPropertyList(bytes), DecodingError);
    }
}

// Round-trips through the binary form with key order intact. It also covers a negative integer, a
// fractional date and bytes 0 and 255.
TEST(PropertyList, BinaryWritingKeepsEveryKindAndItsOrder) {
    Value value = Object{{"zeta", "text"},
                         {"alpha", Array{std::int64_t{-5}, std::int64_t{42}, 2.5, true, false}},
                         {"when", Date{86400.5}},
                         {"bytes", Data{{0, 1, 255}}},
                         {"empty", Object{}}};
    std::string bytes = toBinaryPropertyList(value);
    EXPECT_TRUE(bytes.starts_with("bplist00"));
    EXPECT_EQ(fromPropertyList(bytes), value);
}

TEST(PropertyList, BinaryWritingRejectsWhatHasNoPropertyListForm) {
    // A top-level null, a null inside a dictionary, and a string with an embedded NUL, which needs
    // the explicit length 3 to be built at all.
    for (const Value& value : {Value(), Value(Object{{"key", Value()}}), Value(std::string("a\0b", 3))}) {
        EXPECT_THROW(toBinaryPropertyList(value), EncodingError);
    }
}

// `value`'s lowest `width` bytes, most significant first, as binary property lists hold numbers.
std::string bigEndian(std::uint64_t value, std::size_t width) {
    // `index` counts down from `width - 1` to 0, taking the low byte each step. For example,
    // `bigEndian(0x123456, 4)` gives 00 12 34 56. Bytes above `width` are dropped.
    std::string bytes(width, '\0');
    for (std::size_t index = width; index-- > 0; value >>= 8) {
        bytes[index] = static_cast<char>(value & 0xFF);
    }
    return bytes;
}

// One binary document with `object` (given whole, marker first) under the key "v".
std::string binaryHolding(const std::string& object) {
    // The key "v", then `object` copied in as-is, then a one-entry dictionary that `bytes` makes
    // the top object.
    testing::BinaryPropertyListWriter writer;
    const std::size_t key = writer.string("v");
    const std::size_t value = writer.raw(object);
    return writer.bytes(writer.dictionary({{key, value}}));
}

// 4001-01-01 and 0001-01-01, the common "never" values, are 2000 years, five 400-year cycles of
// 146,097 days, either side of 2001-01-01.
constexpr double year4001 = 5 * 146097 * 86400.0;
// Each of the two is 730,485 days of 86,400 seconds, which is ±63,113,904,000 seconds.
constexpr double year0001 = -year4001;

// Marker 0x33 is a date followed by the 8 big-endian bytes of a double. The values include
// negative, fractional, tiny and past-32-bit seconds, and each must be read exactly and written
// back unchanged.
TEST(PropertyList, BinaryDatesReadAsTheDoubleTheFileHoldsAndAreWrittenBackUnchanged) {
    const double dates[] = {year4001, year0001, -0.5, -31622400.5, 86400.25, 1e-7, 4294967296.0,
                            -2147483649.75};
    for (const double seconds : dates) {
        SCOPED_TRACE(seconds);
        const Value expected(Object{{"v", Date{seconds}}});
        const Value read = fromPropertyList(binaryHolding("\x33" + bigEndian(std::bit_cast<std::uint64_t>(seconds), 8)));
        ASSERT_EQ(read, expected);
        EXPECT_EQ(fromPropertyList(toBinaryPropertyList(read)), expected);
    }
}

TEST(PropertyList, XMLDatesFromTheFirstYearToTheLastAreWrittenBackUnchanged) {
    struct Case {
        const char* text;
        double seconds;
    };
    // Worked example: 1999-12-31T23:59:59Z is 366 days (2000 is a leap year) minus one second
    // before 2001. That is -31,622,401. The ±2^31 cases check that nothing is truncated to 32
    // bits.
    const Case cases[] = {
        {"4001-01-01T00:00:00Z", year4001},
        {"0001-01-01T00:00:00Z", year0001},
        {"1999-12-31T23:59:59Z", -31622401},
        {"1932-12-13T20:45:52Z", -2147483648.0},
        {"2069-01-19T03:14:08Z", 2147483648.0},
        {"9999-12-31T23:59:59Z", 253402300799.0 - Date::unixEpochOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value expected(Object{{"v", Date{c.seconds}}});
        const std::string xml = plistHolding(std::string("<dict><key>v</key><date>") + c.text + "</date></dict>");
        ASSERT_EQ(fromPropertyList(xml), expected);
        const std::string written = toXMLPropertyList(expected);
        // The writer must produce the same date text that was read, not just a value that reads
        // back the same.
        EXPECT_NE(written.find(c.text), std::string::npos) << written;
        EXPECT_EQ(fromPropertyList(written), expected);
    }
    // The XML form holds whole seconds only: a date it would round is refused, not changed.
    for (const double seconds : {-0.5, 86400.25, std::nan("")}) {
        EXPECT_THROW(toXMLPropertyList(Object{{"v", Date{seconds}}}), EncodingError) << seconds;
    }
}

TEST(PropertyList, IntegersUpToTwoToTheSixtyFourReadAsWrittenInBothForms) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string object; // as the binary form holds it
        Value value;
    };
    // The low nibble of markers 0x10 to 0x14 gives a width of 1, 2, 4, 8 or 16 bytes. Eight bytes
    // are signed, so all ones reads as -1. 16 bytes with a zero high half can carry values up to
    // the `uint64_t` maximum.
    const Case cases[] = {
        // 16 bytes whose high half is zero, as other writers store values past the signed range.
        {"\x14" + bigEndian(0, 8) + bigEndian(largest, 8), Value(largest)},
        {"\x14" + bigEndian(0, 8) + bigEndian(9223372036854775813ull, 8), Value(std::uint64_t{9223372036854775813ull})},
        {"\x14" + bigEndian(0, 8) + bigEndian(5, 8), Value(5)},
        // 8 bytes are signed.
        {"\x13" + bigEndian(largest, 8), Value(-1)},
        {"\x13" + bigEndian(std::uint64_t{1} << 63, 8), Value(std::numeric_limits<std::int64_t>::min())},
        // 1, 2 and 4 bytes are unsigned.
        {"\x10\xff", Value(255)},
        {"\x11" + bigEndian(65535, 2), Value(65535)},
        {"\x12" + bigEndian(4294967295u, 4), Value(4294967295ll)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        const Value expected(Object{{"v", c.value}});
        const Value read = fromPropertyList(binaryHolding(c.object));
        ASSERT_EQ(read, expected);
        EXPECT_EQ(fromPropertyList(toBinaryPropertyList(read)), expected);
        EXPECT_EQ(fromPropertyList(toXMLPropertyList(read)), expected);
    }
    // The XML form must write the unsigned maximum in decimal instead of as a negative number.
    EXPECT_NE(toXMLPropertyList(Value(largest)).find("<integer>18446744073709551615</integer>"), std::string::npos);
}

// A UID is the unsigned number its 1 to 8 bytes hold, written back as a UID of the fewest of 1, 2, 4
// or 8 bytes, and in XML as the dictionary that stands for it there, which reads back as the UID.
TEST(PropertyList, UIDsReadAsTheirUnsignedNumberAndAreWrittenBackAsUIDs) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string object; // as the binary form holds it
        std::uint64_t value;
        std::string written; // as the binary writer writes it
    };
    // The marker is 0x80 plus the byte count minus one. A 3-byte UID (0x82) is written back as 4
    // bytes (0x83), and an 8-byte 5 is written back as the 1-byte "\x80\x05".
    const Case cases[] = {
        {std::string("\x80\x00", 2), 0, std::string("\x80\x00", 2)},
        {"\x80\x07", 7, "\x80\x07"},
        {"\x81" + bigEndian(65535, 2), 65535, "\x81" + bigEndian(65535, 2)},
        {"\x82" + bigEndian(0x123456, 3), 0x123456, "\x83" + bigEndian(0x123456, 4)},
        {"\x83" + bigEndian(4294967295u, 4), 4294967295u, "\x83" + bigEndian(4294967295u, 4)},
        {"\x87" + bigEndian(5, 8), 5, "\x80\x05"},
        {"\x87" + bigEndian(std::uint64_t{1} << 63, 8), std::uint64_t{1} << 63,
         "\x87" + bigEndian(std::uint64_t{1} << 63, 8)},
        {"\x87" + bigEndian(largest, 8), largest, "\x87" + bigEndian(largest, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Value expected(Object{{"v", UID{c.value}}});
        const Value read = fromPropertyList(binaryHolding(c.object));
        ASSERT_EQ(read, expected);
        const std::string binary = toBinaryPropertyList(read);
        EXPECT_NE(binary.find(c.written), std::string::npos);
        EXPECT_EQ(fromPropertyList(binary), expected);
        const std::string xml = toXMLPropertyList(read);
        // The expected text includes the tabs the XML writer uses for a dictionary one level down
        // under "v".
        EXPECT_NE(xml.find("<dict>\n\t\t<key>CF$UID</key>\n\t\t<integer>" + std::to_string(c.value) +
                           "</integer>\n\t</dict>"),
                  std::string::npos)
            << xml;
        EXPECT_EQ(fromPropertyList(xml), expected);
    }
    // In XML only a dictionary of that one key and a number a UID holds stands for one.
    const std::pair<const char*, Value> xmlCases[] = {
        {"<key>CF$UID</key><integer>18446744073709551615</integer>", UID{largest}},
        {"<key>CF$UID</key><integer>-1</integer>", Object{{"CF$UID", -1}}},
        {"<key>CF$UID</key><string>7</string>", Object{{"CF$UID", "7"}}},
        {"<key>CF$UID</key><integer>7</integer><key>more</key><true/>", Object{{"CF$UID", 7}, {"more", true}}},
        {"<key>uid</key><integer>7</integer>", Object{{"uid", 7}}},
    };
    for (const auto& [entries, value] : xmlCases) {
        EXPECT_EQ(fromPropertyList(plistHolding(std::string("<dict>") + entries + "</dict>")), value) << entries;
    }
}

TEST(PropertyList, ABinaryListWithNoSharingIsNeverRefusedForItsCountOfValues) {
    // 262,200 distinct integers, past any fixed count a reader might hold, in 3.3 MB.
    Array values;
    for (std::int64_t value = 0; value < 262200; ++value) {
        // `value * 65537 + 1000000` strictly increases, so no two integers are equal and a writer
        // has nothing to share. The list therefore needs as many objects as values.
        values.push_back(value * 65537 + 1000000);
    }
    const Value document(Object{{"k", std::move(values)}});
    const std::string bytes = toBinaryPropertyList(document);
    EXPECT_EQ(fromPropertyList(bytes), document);
}

// Writers store a repeated plain value once and refer to it wherever it repeats, so a list of many
// small records refers to its keys and to values such as 0 or true hundreds of thousands of times.
// Each such reference costs what it costs to read; only arrays and dictionaries taken again count
// against what sharing may add.
TEST(PropertyList, RepeatedPlainValuesAreReadHoweverOftenTheyRepeat) {
    struct Case {
        const char* what;
        std::string bytes;
        Value expected;
    };
    std::vector<Case> cases;
    {
        testing::BinaryPropertyListWriter writer;
        // The one-byte integer 0, stored once and referred to 300,000 times by a single array.
        const std::size_t zero = writer.raw(std::string("\x10\x00", 2));
        cases.push_back({"300,000 references to 0", writer.bytes(writer.array(std::vector<std::size_t>(300000, zero))),
                         Array(300000, Value(0))});
    }
    {
        // 70,000 records {name, size, hidden, kind}: the keys, the flags, the kinds and the sizes
        // are each written once.
        testing::BinaryPropertyListWriter writer;
        const std::size_t keys[] = {writer.string("name"), writer.string("size"), writer.string("hidden"),
                                    writer.string("kind")};
        // Markers 0x08 and 0x09 are false and true. Below, `flags[index % 5 == 0]` indexes by a
        // bool, so every fifth record is hidden.
        const std::size_t flags[] = {writer.raw("\x08"), writer.raw("\x09")};
        const char* kindNames[] = {"file", "folder", "link"};
        const std::size_t kinds[] = {writer.string(kindNames[0]), writer.string(kindNames[1]),
                                     writer.string(kindNames[2])};
        // A 2-byte 0x1000 (4096) and a 4-byte 0x100000 (1,048,576), alternating by record as in
        // `expected`.
        const std::size_t sizes[] = {writer.raw(std::string("\x11\x10\x00", 3)),
                                     writer.raw(std::string("\x12\x00\x10\x00\x00", 5))};
        std::vector<std::size_t> records;
        Array expected;
        for (std::size_t index = 0; index < 70000; ++index) {
            const std::string name = "item-" + std::to_string(index);
            // Each record's name string is distinct, but every key, size, flag and kind is a
            // reference to one shared object.
            records.push_back(writer.dictionary({{keys[0], writer.string(name)},
                                                 {keys[1], sizes[index % 2]},
                                                 {keys[2], flags[index % 5 == 0]},
                                                 {keys[3], kinds[index % 3]}}));
            expected.push_back(Object{{"name", name},
                                      {"size", index % 2 == 0 ? 4096 : 1048576},
                                      {"hidden", index % 5 == 0},
                                      {"kind", kindNames[index % 3]}});
        }
        cases.push_back({"70,000 records sharing their keys and plain values", writer.bytes(writer.array(records)),
                         std::move(expected)});
    }
    {
        // Every other kind of plain value, 60,000 references to each.
        testing::BinaryPropertyListWriter writer;
        // Marker 0x23 is an 8-byte real. The UTF-16 text must read back as UTF-8, which is why the
        // expected value spells the last letter as two bytes.
        const std::size_t leaves[] = {writer.raw("\x23" + bigEndian(std::bit_cast<std::uint64_t>(2.5), 8)),
                                      writer.raw("\x33" + bigEndian(std::bit_cast<std::uint64_t>(86400.0), 8)),
                                      writer.data("ab"), writer.utf16String(u"caf\u00e9"), writer.string("text")};
        const Value values[] = {2.5, Date{86400}, Data{{'a', 'b'}}, "caf\xc3\xa9", "text"};
        std::vector<std::size_t> references;
        Array expected;
        // 300,000 references cycling over 5 leaves gives 60,000 references to each.
        for (std::size_t index = 0; index < 300000; ++index) {
            references.push_back(leaves[index % 5]);
            expected.push_back(values[index % 5]);
        }
        cases.push_back({"60,000 references to each of a real, a date, data, UTF-16 text and ASCII text",
                         writer.bytes(writer.array(references)), std::move(expected)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value read;
        // `EXPECT_NO_THROW` turns a refusal into a reported failure instead of an escaping
        // exception, so the remaining cases still run.
        EXPECT_NO_THROW(read = fromPropertyList(c.bytes));
        EXPECT_TRUE(read == c.expected);
    }
}

// The writer shares a repeated leaf only as far as a reader takes shared copies, so a value with
// many copies of one text is written in a form that reads back, however much it repeats.
TEST(PropertyList, BinaryWritingOfManyCopiesOfOneTextReadsBack) {
    struct Case {
        const char* what;
        std::size_t copies;
        std::size_t length;
    };
    // Past the bytes that shared copies may add in a reader, and past the count of them.
    for (const Case& c : {Case{"10,000 copies of a 1 KiB text", 10000, 1024},
                          Case{"300,000 copies of a 4-byte text", 300000, 4}}) {
        SCOPED_TRACE(c.what);
        // Both cases are written by `toBinaryPropertyList` itself, so the writer's choice of what
        // to share must stay within what the reader accepts.
        const Value document(Object{{"k", Array(c.copies, Value(std::string(c.length, 'x')))}});
        EXPECT_EQ(fromPropertyList(toBinaryPropertyList(document)), document);
    }
}

TEST(PropertyList, XMLWritingRefusesTextXMLCannotHoldUnchanged) {
    // An ESC sequence, a control character, a carriage return, the UTF-8 forms of U+FFFE and
    // U+FFFF, and NUL.
    const std::string refused[] = {"last-file-\x1b[0m", "\x01", "a\rb", "\xEF\xBF\xBE", "\xEF\xBF\xBF", std::string("a\0b", 3)};
    for (const std::string& text : refused) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_THROW(toXMLPropertyList(Object{{"k", text}}), EncodingError);
        // The same text is refused as a key as well as a value.
        EXPECT_THROW(toXMLPropertyList(Object{{text, "v"}}), EncodingError);
        // The binary form holds them, but NUL, which no reader keeps.
        if (text.find('\0') == std::string::npos) {
            EXPECT_EQ(fromPropertyList(toBinaryPropertyList(Object{{text, text}})), Value(Object{{text, text}}));
        }
    }
    // Tab, newline, markup characters, DEL, U+FFFD and a 4-byte character must survive XML
    // escaping unchanged.
    const std::string kept = "tab\tline\nend &<>\"' \x7f \xEF\xBF\xBD \xF0\x9F\x98\x80";
    EXPECT_EQ(fromPropertyList(toXMLPropertyList(Object{{kept, kept}})), Value(Object{{kept, kept}}));
    // Shortest and largest reals, including the smallest subnormal, must read back bit for bit.
    EXPECT_EQ(fromPropertyList(toXMLPropertyList(Array{-0.0, 0.1, 1e300, -5e-324})),
              Value(Array{-0.0, 0.1, 1e300, -5e-324}));
    // `-0.0 == 0.0` holds, so the equality above cannot tell the two apart. `signbit` checks that
    // the sign survives.
    EXPECT_TRUE(std::signbit(*fromPropertyList(toXMLPropertyList(Value(-0.0))).get<double>()));
}

} // namespace velmor::coding

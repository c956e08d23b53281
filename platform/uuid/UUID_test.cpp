/*
 * Checks the identifier type against what its header promises. Random identifiers carry the
 * version 4 and RFC 4122 variant bits and do not repeat. Text is written in upper case and read
 * back in either case, and malformed text is refused. The ordering agrees with unsigned,
 * byte-by-byte comparison in every position. The coding layer writes an identifier as its text and
 * refuses a bad string with a data-corrupted error.
 */
#include "platform/coding/JSON.hpp"
#include "platform/uuid/UUID.hpp"
#include "platform/uuid/UUIDCoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace velmor {
namespace {

// A hundred fresh identifiers go into an unordered set, which also exercises the std::hash
// specialisation; a repeat would make the insert report false.
TEST(UUID, RandomIdentifiersAreVersionFourAndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        UUID uuid = UUID::random();
        // The high nibble of byte 6 is the version: random() keeps the low nibble and ORs in 0x40,
        // so shifting right by four gives 4.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4) << uuid.uuidString();
        // random() masks byte 8 with 0x3F and ORs in 0x80, leaving its top two bits 10, so
        // shifting right by six gives 2.
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2) << uuid.uuidString(); // the RFC 4122 variant
        EXPECT_TRUE(seen.insert(uuid).second) << uuid.uuidString();
    }
}

TEST(UUID, TextIsUpperCaseAndEitherCaseReadsBack) {
    // The input is lower case. The expectations below show it written back upper-cased, with the
    // bytes in text order: the first pair of digits is byte 0 (0x0a) and the last pair is byte 15
    // (0xd4).
    auto uuid = UUID::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0fa1b2c3d4");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4");
    EXPECT_EQ(uuid->bytes()[0], 0x0a);
    EXPECT_EQ(uuid->bytes()[15], 0xd4);
    EXPECT_EQ(UUID::fromString(uuid->uuidString()), uuid);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");

    UUID fresh = UUID::random();
    EXPECT_EQ(UUID::fromString(fresh.uuidString()), fresh);
}

// Each text here either has the wrong length, which fromString refuses before libuuid sees it, or
// is 36 characters with a misplaced hyphen or a non-hexadecimal character, which uuid_parse
// refuses. The braced form is 37 characters long.
TEST(UUID, MalformedTextIsRefused) {
    const char* texts[] = {
        "",
        "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D",   // one digit short
        "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D40", // one digit over
        "0A1B2C3D4E5F-4A6B-8C7D-9E0FA1B2C3D4-",  // hyphens misplaced
        "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3DG",  // not a digit
        "{0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D}",
    };
    for (const char* text : texts) {
        EXPECT_FALSE(UUID::fromString(text)) << text;
    }
    // This text is 36 bytes long with a NUL as its last one, so it passes the length check in
    // fromString; refusing it is left to uuid_parse, which reads the terminated copy.
    std::string withNul = "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4";
    withNul[35] = '\0';
    EXPECT_FALSE(UUID::fromString(withNul));
}

TEST(UUID, OrderFollowsTheBytes) {
    // These two differ in byte 0 and in byte 15. low is the larger in its last byte but the
    // smaller in its first, so the first word alone decides.
    UUID low = *UUID::fromString("00000000-0000-0000-0000-0000000000FF");
    UUID high = *UUID::fromString("01000000-0000-0000-0000-000000000000");
    EXPECT_LT(low, high);
    // The set is built out of order and sorted by operator<=>, so the default identifier comes
    // first and high comes last.
    std::set<UUID> ordered{high, low, UUID()};
    EXPECT_EQ(*ordered.begin(), UUID());
    EXPECT_EQ(*ordered.rbegin(), high);

    // Bytes compare unsigned, the first that differs decides, whichever half it lies in.
    auto withByte = [](std::size_t index, std::uint8_t value, std::uint8_t rest) {
        UUID::Bytes bytes;
        bytes.fill(rest);
        bytes[index] = value;
        return UUID(bytes);
    };
    // At each index, 0x7F is set against 0x80. A signed comparison would put 0x80 (-128) first.
    // The fillers lie below, above and equal to 0x7F, so only the differing byte can decide,
    // whichever word it falls in.
    for (std::size_t index = 0; index < 16; ++index) {
        for (const std::uint8_t rest : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
            const UUID a = withByte(index, 0x7F, rest);
            const UUID b = withByte(index, 0x80, rest);
            EXPECT_LT(a, b) << index;
            EXPECT_GT(b, a) << index;
            EXPECT_EQ(a <=> withByte(index, 0x7F, rest), std::strong_ordering::equal) << index;
        }
    }
    // These random pairs are checked against std::lexicographical_compare over the uint8_t bytes,
    // which is an unsigned, first-difference comparison.
    for (int i = 0; i < 1000; ++i) {
        const UUID a = UUID::random();
        const UUID b = UUID::random();
        const bool bytesLess = std::lexicographical_compare(a.bytes().begin(), a.bytes().end(),
                                                            b.bytes().begin(), b.bytes().end());
        EXPECT_EQ(a < b, bytesLess) << a.uuidString() << " " << b.uuidString();
    }
}

TEST(UUID, CodedAsItsText) {
    using namespace coding;
    UUID uuid = UUID::random();
    // encode gives the identifier's text as a string value, and a round trip through JSON text
    // decodes back to the same identifier.
    Value encoded = encode(uuid);
    EXPECT_EQ(encoded, Value(uuid.uuidString()));
    EXPECT_EQ(decode<UUID>(fromJSON(toJSON(encoded))), uuid);

    // A string that is not the 36-character form is reported as corrupted data with a fixed
    // message.
    try {
        decode<UUID>(Value("not an identifier"));
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "Attempted to decode UUID from invalid UUID string.");
    }
    // For a number, the test asks only that some DecodingError is thrown.
    EXPECT_THROW(decode<UUID>(Value(42)), DecodingError);
}

} // namespace
} // namespace velmor

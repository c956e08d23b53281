#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// A 128-bit universally unique identifier. Its text is the 8-4-4-4-12 hexadecimal form in upper case,
// as the platform writes identifiers; either case is read back.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero identifier. Use `random()` for a fresh one.
    UUID() = default;
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static UUID random();
    // Nothing unless `text` is exactly the 8-4-4-4-12 form.
    static std::optional<UUID> fromString(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    // Byte by byte from the first, compared as two big-endian words: maps and sorts keyed by
    // identifiers compare them often, and a call to memcmp per comparison shows.
    friend std::strong_ordering operator<=>(const UUID& a, const UUID& b) {
        if (const auto order = a.word(0) <=> b.word(0); order != 0) {
            return order;
        }
        return a.word(8) <=> b.word(8);
    }

private:
    // The eight bytes from `offset` as a number whose most significant byte is the first.
    std::uint64_t word(std::size_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        if constexpr (std::endian::native == std::endian::little) {
            value = __builtin_bswap64(value);
        }
        return value;
    }

    Bytes bytes_{};
};

} // namespace velmor

template <> struct std::hash<velmor::UUID> {
    std::size_t operator()(const velmor::UUID& uuid) const noexcept;
};

#include "platform/uuid/UUID.hpp"

#include "platform/hashing/HashCombine.hpp"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <uuid/uuid.h>

namespace velmor {

static_assert(sizeof(uuid_t) == sizeof(UUID::Bytes));

UUID UUID::random() {
    // The kernel's generator fills the bytes in one call; libuuid stirs the C library's random()
    // into them besides, reseeding it each time, which costs more than all the rest where a search
    // names a group for every set of copies. Its generator remains for a kernel without getrandom.
    Bytes bytes;
    ssize_t filled = -1;
    do {
        filled = ::getrandom(bytes.data(), bytes.size(), 0);
    } while (filled < 0 && errno == EINTR);
    if (filled != static_cast<ssize_t>(bytes.size())) {
        uuid_t raw;
        ::uuid_generate_random(raw);
        std::memcpy(bytes.data(), raw, bytes.size());
        return UUID(bytes);
    }
    // Version 4 (random), variant of RFC 4122.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    // libuuid reads a terminated string and checks the length, the hyphens and the digits itself.
    constexpr std::size_t length = 36;
    if (text.size() != length) {
        return std::nullopt;
    }
    char terminated[length + 1];
    std::memcpy(terminated, text.data(), length);
    terminated[length] = '\0';
    uuid_t raw;
    if (::uuid_parse(terminated, raw) != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    std::memcpy(bytes.data(), raw, bytes.size());
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    char text[37];
    ::uuid_unparse_upper(bytes_.data(), text);
    return text;
}

} // namespace velmor

std::size_t std::hash<velmor::UUID>::operator()(const velmor::UUID& uuid) const noexcept {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, uuid.bytes().data(), sizeof high);
    std::memcpy(&low, uuid.bytes().data() + sizeof high, sizeof low);
    std::size_t seed = std::hash<std::uint64_t>{}(high);
    velmor::hashCombine(seed, std::hash<std::uint64_t>{}(low));
    return seed;
}

/*
 * Writes a value tree as a binary property list. `Flattener` walks the tree depth-first and
 * numbers each array, dictionary and leaf as an object in the order it is first reached, so the
 * top value is object 0 and a parent comes before its children. Equal leaf bytes reuse one object
 * until the added sharing would pass `sharedValuesAlwaysRead` or `sharedBytesAlwaysRead`.
 * `toBinaryPropertyList` then writes the objects after the "bplist00" header, notes each one's
 * offset, and appends the offset table and a 32-byte trailer.
 */
#include "platform/coding/BinaryPropertyListReader.hpp"
#include "platform/coding/Decoding.hpp"
#include "platform/coding/PropertyList.hpp"
#include "platform/coding/PropertyListWriting.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmor::coding {

namespace {

// Emits the low `width` bytes big-endian and drops any higher ones; for example, 0x1234 at width 2
// gives 0x12 then 0x34.
void appendNumber(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t index = width; index-- > 0;) {
        out += static_cast<char>((value >> (8 * index)) & 0xFF);
    }
}

// The fewest of 1, 2, 4 or 8 bytes that hold `value`.
std::size_t widthOf(std::uint64_t value) {
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

// An integer object of the fewest bytes the reader reads back as `value`: 1, 2 and 4 bytes are
// unsigned, 8 signed, and 16 with a zero high half unsigned.
void appendUnsigned(std::string& out, std::uint64_t value) {
    // Past the int64 maximum an 8-byte integer would read back as negative. Such a value is
    // written as 16 bytes under marker 0x14, a zero high half then the value, which the reader
    // takes as unsigned; for example, 2^63 gives 0x14, eight zero bytes, then 0x80 and seven
    // zeros.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out += '\x14';
        appendNumber(out, 0, 8);
        appendNumber(out, value, 8);
        return;
    }
    const std::size_t width = widthOf(value);
    // The low nibble is log2 of the width: width 4 has countr_zero 2, so the marker is 0x12.
    out += static_cast<char>(0x10 | std::countr_zero(width));
    appendNumber(out, value, width);
}

// A marker with its count, which past 14 follows as an integer object.
void appendHeader(std::string& out, unsigned kind, std::uint64_t count) {
    // Counts 0 to 14 fit the low nibble. The nibble 0xF says an integer object follows, so a
    // 20-byte ASCII string begins 0x5F, 0x10, 0x14.
    if (count < 15) {
        out += static_cast<char>((kind << 4) | count);
        return;
    }
    out += static_cast<char>((kind << 4) | 0xF);
    appendUnsigned(out, count);
}

// Text as the binary form holds it: ASCII as it is, anything else as UTF-16, big-endian.
void appendText(std::string& out, const std::string& text) {
    bool ascii = true;
    for (char c : text) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        appendHeader(out, 0x5, text.size());
        out += text;
        return;
    }
    std::u16string units;
    for (std::size_t at = 0; at < text.size();) {
        // Checked UTF-8: the lead byte gives the length.
        const auto lead = static_cast<unsigned char>(text[at]);
        // Trailing bytes are taken without testing their 10xxxxxx form; `checkWritableText` has
        // already run on every text that reaches here.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
        // 4.
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t index = 1; index < length; ++index) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3F);
        }
        at += length;
        // A code point past the BMP becomes a surrogate pair: U+1F600 gives 0xF600 after the
        // subtraction, so the units are 0xD83D and 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (point >> 10));
            units += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
    }
    // The count of a UTF-16 string is in 16-bit units, not bytes.
    appendHeader(out, 0x6, units.size());
    for (char16_t unit : units) {
        appendNumber(out, unit, 2);
    }
}

// Lays a value tree out as numbered objects, the top one first. Equal leaves share one object as
// long as what sharing adds stays within what every reader reads.
class Flattener {
public:
    // `kind` is the marker nibble, 0xA or 0xD. `entries` is the element or pair count in the
    // header. `references` holds child object indexes; for a dictionary these are all the keys
    // first, then all the values.
    struct Container {
        unsigned kind;
        std::uint64_t entries;
        std::vector<std::size_t> references;
    };
    // For each object, its bytes when it is a leaf; else the index of its entry in `containers`.
    std::vector<std::variant<std::string, std::size_t>> objects;
    std::vector<Container> containers;

    // The container is numbered before its children, so indexes grow top-down. Because the
    // recursive `add` calls grow `containers`, the entry is looked up again after each child
    // rather than held by reference.
    std::size_t add(const Value& value, std::size_t depth) {
        checkWritableDepth(depth);
        if (const auto* array = value.get<Array>()) {
            const std::size_t object = newContainer(0xA, array->size());
            for (const Value& element : *array) {
                const std::size_t child = add(element, depth + 1);
                containers[std::get<std::size_t>(objects[object])].references.push_back(child);
            }
            return object;
        }
        if (const auto* dictionary = value.get<Object>()) {
            const std::size_t object = newContainer(0xD, dictionary->size());
            std::vector<std::size_t> keys;
            std::vector<std::size_t> values;
            keys.reserve(dictionary->size());
            values.reserve(dictionary->size());
            for (const auto& [key, element] : *dictionary) {
                checkWritableText(key, "key");
                std::string bytes;
                appendText(bytes, key);
                // Keys go through `leaf` like any string, so equal keys in different dictionaries
                // can share one object.
                keys.push_back(leaf(std::move(bytes)));
                values.push_back(add(element, depth + 1));
            }
            auto& references = containers[std::get<std::size_t>(objects[object])].references;
            references = std::move(keys);
            references.insert(references.end(), values.begin(), values.end());
            return object;
        }
        return leaf(leafBytes(value));
    }

private:
    std::size_t newContainer(unsigned kind, std::uint64_t entries) {
        containers.push_back(Container{kind, entries, {}});
        objects.emplace_back(containers.size() - 1);
        return objects.size() - 1;
    }

    // `copied` is charged per extra reference; a 10-byte leaf costs 38. When either budget would
    // overflow, a fresh copy is written, and the map then points at that newest copy.
    std::size_t leaf(std::string bytes) {
        // What a reader counts for one more copy of it, at most.
        const std::uint64_t copied = 3 * bytes.size() + sizeof(std::uint64_t);
        if (auto found = leaves_.find(bytes); found != leaves_.end()) {
            if (sharedValues_ + 1 <= sharedValuesAlwaysRead && sharedBytes_ + copied <= sharedBytesAlwaysRead) {
                ++sharedValues_;
                sharedBytes_ += copied;
                return found->second;
            }
        }
        objects.emplace_back(bytes);
        leaves_.insert_or_assign(std::move(bytes), objects.size() - 1);
        return objects.size() - 1;
    }

    static std::string leafBytes(const Value& value) {
        std::string out;
        std::visit(
            [&](const auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    refuseNull();
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += item ? '\x09' : '\x08';
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    // A negative int64 is always 8 bytes under marker 0x13, its two's-complement
                    // bits, which the reader reads as signed.
                    if (item < 0) {
                        out += '\x13';
                        appendNumber(out, static_cast<std::uint64_t>(item), 8);
                    } else {
                        appendUnsigned(out, static_cast<std::uint64_t>(item));
                    }
                } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                    appendUnsigned(out, item);
                } else if constexpr (std::is_same_v<T, double>) {
                    out += '\x23';
                    appendNumber(out, std::bit_cast<std::uint64_t>(item), 8);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    checkWritableText(item, "string");
                    appendText(out, item);
                } else if constexpr (std::is_same_v<T, Data>) {
                    appendHeader(out, 0x4, item.bytes.size());
                    out.append(reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size());
                } else if constexpr (std::is_same_v<T, Date>) {
                    out += '\x33';
                    appendNumber(out, std::bit_cast<std::uint64_t>(item.secondsSinceReferenceDate), 8);
                } else if constexpr (std::is_same_v<T, UID>) {
                    // The low nibble is the width minus one: UID 300 needs 2 bytes, so the marker
                    // is 0x81.
                    const std::size_t width = widthOf(item.value);
                    out += static_cast<char>(0x80 | (width - 1));
                    appendNumber(out, item.value, width);
                }
            },
            value.storage());
        return out;
    }

    std::unordered_map<std::string, std::size_t> leaves_;
    std::uint64_t sharedValues_ = 0;
    std::uint64_t sharedBytes_ = 0;
};

} // namespace

std::string toBinaryPropertyList(const Value& value) {
    Flattener flat;
    flat.add(value, 1);
    // The reference width comes from the highest object index: 300 objects have a highest index of
    // 299, so each reference takes 2 bytes.
    const std::size_t referenceSize = widthOf(flat.objects.size() - 1);
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.reserve(flat.objects.size());
    for (const auto& object : flat.objects) {
        offsets.push_back(out.size());
        if (const auto* bytes = std::get_if<std::string>(&object)) {
            out += *bytes;
            continue;
        }
        const auto& container = flat.containers[std::get<std::size_t>(object)];
        appendHeader(out, container.kind, container.entries);
        for (std::size_t reference : container.references) {
            appendNumber(out, reference, referenceSize);
        }
    }
    const std::uint64_t table = out.size();
    // Every object offset lies below the table's start, so its width suffices for all of them.
    const std::size_t offsetSize = widthOf(table);
    for (std::uint64_t offset : offsets) {
        appendNumber(out, offset, offsetSize);
    }
    // Trailer: six zero bytes, the offset width, the reference width, then 8-byte fields for the
    // object count, the top object (0, the root) and the table's offset.
    out.append(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(referenceSize);
    appendNumber(out, flat.objects.size(), 8);
    appendNumber(out, 0, 8);
    appendNumber(out, table, 8);
    return out;
}

} // namespace velmor::coding

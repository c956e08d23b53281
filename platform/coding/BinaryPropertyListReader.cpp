#include "platform/coding/BinaryPropertyListReader.hpp"

#include "platform/coding/Decoding.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmor::coding {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;
// How many times its own size, or a mebibyte for smaller ones, a document may grow once its shared
// strings and data are copied out at each reference.
constexpr std::uint64_t expansionFactor = 8;
// The most values shared arrays and dictionaries may add to a document, whatever its size: each
// costs the tree made of it a few hundred bytes and some time. Values the document spells out once,
// and each further reference to a plain value, are bound by its size.
constexpr std::uint64_t maximumSharedValues = 1 << 18;

[[noreturn]] void corrupted() {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not a valid property list.");
}

[[noreturn]] void tooDeep() {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, nestedTooDeeply());
}

[[noreturn]] void holdsNUL() {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The property list holds a string with a NUL character, which no reader keeps.");
}

// The layout the trailer gives, and the reads that stay inside it.
class Layout {
public:
    explicit Layout(std::string_view bytes) : bytes_(bytes) {
        if (bytes.size() < magic.size() + 1 + trailerSize || !bytes.starts_with(magic)) {
            corrupted();
        }
        const std::size_t trailer = bytes.size() - trailerSize;
        offsetSize_ = static_cast<unsigned char>(bytes[trailer + 6]);
        referenceSize_ = static_cast<unsigned char>(bytes[trailer + 7]);
        const std::uint64_t count = number(trailer + 8, 8);
        top_ = number(trailer + 16, 8);
        tableOffset_ = number(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 || count == 0 ||
            top_ >= count || tableOffset_ < magic.size() + 1 || tableOffset_ > trailer ||
            count > (trailer - tableOffset_) / offsetSize_) {
            corrupted();
        }
        count_ = static_cast<std::size_t>(count);
    }

    std::size_t count() const { return count_; }
    std::size_t top() const { return static_cast<std::size_t>(top_); }

    // Where `object` starts; objects lie between the header and the offset table.
    std::size_t offset(std::size_t object) const {
        const std::uint64_t at =
            number(static_cast<std::size_t>(tableOffset_) + object * offsetSize_, offsetSize_);
        if (at < magic.size() || at >= tableOffset_) {
            corrupted();
        }
        return static_cast<std::size_t>(at);
    }

    // The object references `object` holds when it is an array, a set or a dictionary (for a
    // dictionary its keys, then its values): where they start and how many there are, and whether
    // it is a dictionary. Nothing for other objects.
    bool references(std::size_t object, std::size_t& first, std::size_t& count, bool* dictionary = nullptr) const {
        std::size_t at = offset(object);
        const unsigned kind = static_cast<unsigned char>(bytes_[at]) >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return false;
        }
        const std::uint64_t entries = length(at);
        const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
        if (entries > (tableOffset_ - at) / referenceSize_ / perEntry) {
            corrupted();
        }
        first = at;
        count = static_cast<std::size_t>(entries * perEntry);
        if (dictionary) {
            *dictionary = kind == 0xD;
        }
        return true;
    }

    bool isContainer(std::size_t object) const {
        const unsigned kind = static_cast<unsigned char>(bytes_[offset(object)]) >> 4;
        return kind == 0xA || kind == 0xC || kind == 0xD;
    }

    // How many bytes a reader makes of an object that holds no references: a string, key or data
    // is copied in full at every reference to it, UTF-16 text growing by up to half as UTF-8.
    std::uint64_t leafBytes(std::size_t object) const {
        std::size_t at = offset(object);
        const unsigned kind = static_cast<unsigned char>(bytes_[at]) >> 4;
        if (kind != 0x4 && kind != 0x5 && kind != 0x6) {
            return sizeof(std::uint64_t);
        }
        const std::uint64_t units = length(at);
        const std::uint64_t unitSize = kind == 0x6 ? 2 : 1;
        if (units > (tableOffset_ - at) / unitSize) {
            corrupted();
        }
        return kind == 0x6 ? units * 3 : units;
    }

    // The object named by the reference at `at`.
    std::size_t reference(std::size_t at) const {
        const std::uint64_t object = number(at, referenceSize_);
        if (object >= count_) {
            corrupted();
        }
        return static_cast<std::size_t>(object);
    }

    std::size_t referenceSize() const { return referenceSize_; }

    // The value of an object that holds no references.
    Value leaf(std::size_t object) const {
        std::size_t at = offset(object);
        const auto marker = static_cast<unsigned char>(bytes_[at]);
        const unsigned info = marker & 0xF;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                return marker == 0x09;
            }
            break;
        case 0x1:
            if (info <= 4) {
                return integer(at + 1, std::size_t{1} << info);
            }
            break;
        case 0x2:
            if (info == 2) {
                return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(number(within(at + 1, 4), 4))));
            }
            if (info == 3) {
                return std::bit_cast<double>(number(within(at + 1, 8), 8));
            }
            break;
        case 0x3:
            if (marker == 0x33) {
                return Date{std::bit_cast<double>(number(within(at + 1, 8), 8))};
            }
            break;
        case 0x4: {
            const std::uint64_t size = length(at);
            const std::string_view bytes = span(at, size);
            return Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        }
        case 0x5:
        case 0x6:
            return text(object);
        case 0x8:
            if (info < 8) {
                return UID{number(within(at + 1, info + 1), info + 1)};
            }
            break;
        default:
            break;
        }
        corrupted();
    }

    // The text of a string object: ASCII as its bytes are, UTF-16 as UTF-8. Anything else, as a key,
    // is no valid document.
    std::string text(std::size_t object) const {
        std::size_t at = offset(object);
        const unsigned kind = static_cast<unsigned char>(bytes_[at]) >> 4;
        if (kind == 0x5) {
            const std::uint64_t units = length(at);
            const std::string_view bytes = span(at, units);
            if (bytes.find('\0') != std::string_view::npos) {
                holdsNUL();
            }
            return std::string(bytes);
        }
        if (kind != 0x6) {
            corrupted();
        }
        const std::uint64_t units = length(at);
        if (units > std::numeric_limits<std::uint64_t>::max() / 2) {
            corrupted();
        }
        const std::string_view bytes = span(at, units * 2);
        std::string text;
        text.reserve(bytes.size());
        for (std::size_t index = 0; index < bytes.size(); index += 2) {
            std::uint32_t point = (static_cast<unsigned char>(bytes[index]) << 8) |
                                  static_cast<unsigned char>(bytes[index + 1]);
            if (point == 0) {
                holdsNUL();
            }
            if (point >= 0xD800 && point <= 0xDFFF) {
                // Only a high surrogate followed by a low one stands for a character.
                if (point > 0xDBFF || index + 3 >= bytes.size()) {
                    corrupted();
                }
                const std::uint32_t low = (static_cast<unsigned char>(bytes[index + 2]) << 8) |
                                          static_cast<unsigned char>(bytes[index + 3]);
                if (low < 0xDC00 || low > 0xDFFF) {
                    corrupted();
                }
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                index += 2;
            }
            appendUTF8(text, point);
        }
        return text;
    }

private:
    static void appendUTF8(std::string& text, std::uint32_t point) {
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0 | (point >> 6));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | (point >> 12));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (point >> 18));
            text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    // An integer of `width` bytes at `at`: unsigned up to 4 bytes, signed at 8, and at 16 the
    // unsigned value of a zero high half, or the negative one its sign extends to.
    Value integer(std::size_t at, std::size_t width) const {
        within(at, width);
        if (width < 8) {
            return static_cast<std::int64_t>(number(at, width));
        }
        if (width == 8) {
            return static_cast<std::int64_t>(number(at, 8));
        }
        const std::uint64_t high = number(at, 8);
        const std::uint64_t low = number(at + 8, 8);
        if (high == 0) {
            return static_cast<unsigned long long>(low);
        }
        if (high == std::numeric_limits<std::uint64_t>::max() && (low >> 63) != 0) {
            return static_cast<std::int64_t>(low);
        }
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "Parsed number does not fit in the expected integer type.");
    }

    // `at`, once `size` bytes from it are known to lie before the offset table.
    std::size_t within(std::size_t at, std::uint64_t size) const {
        if (at > tableOffset_ || size > tableOffset_ - at) {
            corrupted();
        }
        return at;
    }

    std::string_view span(std::size_t at, std::uint64_t size) const {
        return bytes_.substr(within(at, size), static_cast<std::size_t>(size));
    }

    // The count in the marker at `at`, which past 14 follows as an integer object of 1, 2, 4 or 8
    // bytes; `at` moves past both.
    std::uint64_t length(std::size_t& at) const {
        std::uint64_t count = static_cast<unsigned char>(bytes_[at]) & 0xF;
        ++at;
        if (count != 0xF) {
            return count;
        }
        if (at >= tableOffset_) {
            corrupted();
        }
        const auto countMarker = static_cast<unsigned char>(bytes_[at]);
        const std::size_t width = std::size_t{1} << (countMarker & 0xF);
        if ((countMarker >> 4) != 0x1 || width > 8 || width > tableOffset_ - at - 1) {
            corrupted();
        }
        count = number(at + 1, width);
        at += 1 + width;
        return count;
    }

    // A big-endian number; callers keep `at` + `width` within the bytes.
    std::uint64_t number(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < width; ++index) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + index]);
        }
        return value;
    }

    std::string_view bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::size_t count_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t tableOffset_ = 0;
};

// An array or dictionary on the path from the top object, with what its contents have shown so far.
struct Frame {
    std::size_t object;
    std::size_t nextReference;
    std::size_t referencesLeft;
    std::uint16_t deepestChild = 0;
    std::uint64_t nodes = 1;
    std::uint64_t bytes = 0;
};

enum class Visit : std::uint8_t { never, underway, done };

// Checks the structure without recursing and counts the references to each container, for the
// reading that follows: how often each one's value is taken.
std::vector<std::uint32_t> checkedUses(const Layout& layout, std::size_t size) {
    // Every object the document spells out takes at least a byte; beyond them, shared arrays and
    // dictionaries may add a bounded count of values, more for larger documents up to a fixed count.
    // The bytes of shared strings and data may reach a multiple of what the document takes, which
    // the reader's size cap bounds.
    const std::uint64_t sharedLimit =
        std::clamp<std::uint64_t>(size, sharedValuesAlwaysRead, maximumSharedValues);
    const std::uint64_t byteLimit =
        expansionFactor * std::max<std::uint64_t>(size, sharedBytesAlwaysRead);
    std::uint64_t sharedNodes = 0;
    auto expandsTooFar = [&] {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "The property list refers to its shared objects so often that, read out, it "
                            "would hold more than " +
                                std::to_string(sharedLimit) + " values beyond its own or " +
                                std::to_string(byteLimit) + " bytes.");
    };

    std::vector<Visit> visits(layout.count(), Visit::never);
    std::vector<std::uint32_t> uses(layout.count(), 0);
    // For containers done: how many levels of containers they hold, themselves included, and how many
    // nodes their tree has.
    std::vector<std::uint16_t> depths(layout.count(), 0);
    std::vector<std::uint64_t> nodes(layout.count(), 1);
    // For objects done: how many bytes of strings and data their tree holds once read out.
    std::vector<std::uint64_t> expandedBytes(layout.count(), 0);
    std::vector<Frame> path;

    auto enter = [&](std::size_t object) {
        std::size_t first = 0;
        std::size_t count = 0;
        if (!layout.references(object, first, count)) {
            visits[object] = Visit::done;
            expandedBytes[object] = layout.leafBytes(object);
            return;
        }
        if (path.size() >= maximumNestingDepth) {
            tooDeep();
        }
        visits[object] = Visit::underway;
        path.push_back(Frame{object, first, count});
    };
    // Adds a finished child to the innermost open container; `again` when an earlier reference
    // already took it in. Only an array or dictionary taken again adds to the shared values: a
    // reference to a plain value costs what reading it costs, which the size of the document and
    // the bytes it may expand to bound, and writers refer to a repeated number, flag or key
    // wherever it repeats.
    auto takeIn = [&](std::size_t child, bool again) {
        Frame& parent = path.back();
        if (path.size() + depths[child] > maximumNestingDepth) {
            tooDeep();
        }
        parent.deepestChild = std::max(parent.deepestChild, depths[child]);
        parent.nodes += nodes[child];
        parent.bytes += expandedBytes[child];
        if (again && depths[child] > 0) {
            sharedNodes += nodes[child];
        }
        if (uses[child] < std::numeric_limits<std::uint32_t>::max()) {
            ++uses[child];
        }
        if (sharedNodes > sharedLimit || parent.bytes > byteLimit) {
            expandsTooFar();
        }
    };

    enter(layout.top());
    uses[layout.top()] = 1;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.referencesLeft == 0) {
            const Frame done = frame;
            path.pop_back();
            visits[done.object] = Visit::done;
            depths[done.object] = static_cast<std::uint16_t>(done.deepestChild + 1);
            nodes[done.object] = done.nodes;
            expandedBytes[done.object] = done.bytes;
            if (!path.empty()) {
                takeIn(done.object, false);
            }
            continue;
        }
        const std::size_t child = layout.reference(frame.nextReference);
        frame.nextReference += layout.referenceSize();
        --frame.referencesLeft;
        switch (visits[child]) {
        case Visit::underway:
            corrupted(); // a container within itself
        case Visit::done:
            takeIn(child, true);
            break;
        case Visit::never:
            enter(child);
            if (visits[child] == Visit::done) {
                takeIn(child, false);
            }
            break;
        }
    }
    return uses;
}

// An array or dictionary being filled; a dictionary's keys are read when it is opened.
struct OpenContainer {
    std::size_t object = 0;
    std::size_t nextReference = 0;
    std::size_t referencesLeft = 0;
    bool isDictionary = false;
    std::vector<std::string> keys;
    std::size_t nextKey = 0;
    Array array;
    Object dictionary;
};

} // namespace

Value fromBinaryPropertyList(std::string_view bytes) {
    const Layout layout(bytes);
    std::vector<std::uint32_t> usesLeft = checkedUses(layout, bytes.size());
    if (!layout.isContainer(layout.top())) {
        return layout.leaf(layout.top());
    }
    // The value of a container taken at more than one reference waits here for the later ones; the
    // last takes it whole.
    std::unordered_map<std::size_t, Value> shared;
    std::vector<OpenContainer> stack;
    std::optional<Value> result;

    auto open = [&](std::size_t object) {
        std::size_t first = 0;
        std::size_t count = 0;
        bool dictionary = false;
        layout.references(object, first, count, &dictionary);
        OpenContainer container;
        container.object = object;
        container.nextReference = first;
        container.referencesLeft = count;
        container.isDictionary = dictionary;
        if (dictionary) {
            container.referencesLeft = count / 2;
            container.keys.reserve(count / 2);
            for (std::size_t index = 0; index < count / 2; ++index) {
                container.keys.push_back(layout.text(layout.reference(first + index * layout.referenceSize())));
            }
            container.nextReference = first + (count / 2) * layout.referenceSize();
        } else {
            container.array.reserve(count);
        }
        stack.push_back(std::move(container));
    };
    auto add = [&](Value value) {
        if (stack.empty()) {
            result = std::move(value);
            return;
        }
        OpenContainer& parent = stack.back();
        if (parent.isDictionary) {
            // A key given twice keeps its first place and takes the later value.
            parent.dictionary.set(std::move(parent.keys[parent.nextKey++]), std::move(value));
        } else {
            parent.array.push_back(std::move(value));
        }
    };

    open(layout.top());
    while (!stack.empty()) {
        OpenContainer& container = stack.back();
        if (container.referencesLeft == 0) {
            const std::size_t object = container.object;
            Value done = container.isDictionary ? Value(std::move(container.dictionary))
                                                : Value(std::move(container.array));
            stack.pop_back();
            if (--usesLeft[object] > 0) {
                shared.emplace(object, done);
            }
            add(std::move(done));
            continue;
        }
        const std::size_t child = layout.reference(container.nextReference);
        container.nextReference += layout.referenceSize();
        --container.referencesLeft;
        if (!layout.isContainer(child)) {
            add(layout.leaf(child));
        } else if (auto found = shared.find(child); found != shared.end()) {
            if (--usesLeft[child] == 0) {
                Value last = std::move(found->second);
                shared.erase(found);
                add(std::move(last));
            } else {
                add(found->second);
            }
        } else {
            open(child);
        }
    }
    return std::move(*result);
}

} // namespace velmor::coding

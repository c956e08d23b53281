/*
 * Turns a value tree into the text of an XML property list, the form the reader beside it takes
 * back in. toXMLPropertyList makes a Writer, whose `out` already holds the XML declaration, the
 * doctype and the opening plist tag, writes the root at depth 1 and then closes the plist. write
 * visits the value's alternative and calls itself once per level of array or dictionary with depth
 * + 1, and each line gets depth - 1 tabs. Scalars become one leaf element each, data becomes
 * wrapped base64, and a UID becomes the one-key dictionary that the reader turns back into a UID.
 * Text or a date the format cannot hold is an EncodingError.
 */
#include "platform/coding/Decoding.hpp"
#include "platform/coding/PropertyList.hpp"
#include "platform/coding/PropertyListWriting.hpp"
#include "platform/text/XMLText.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace velmor::coding {

namespace {

// Writes into one string, which grows by doubling, so a large document costs time in step with
// its size.
class Writer {
public:
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";

    void write(const Value& value, std::size_t depth) {
        // The depth is checked before anything of this value is written. The root comes at depth
        // 1, with no indent.
        checkWritableDepth(depth);
        const std::size_t indent = depth - 1;
        std::visit(
            [&](const auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    refuseNull();
                } else if constexpr (std::is_same_v<T, bool>) {
                    line(indent, item ? "<true/>" : "<false/>");
                } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                                     std::is_same_v<T, double>) {
                    // The shortest text that reads back as the same number, sign of zero included.
                    char text[32];
                    // Thirty-two characters hold any of these: the longest 64-bit integer is 20
                    // characters, and the shortest round-trip text of a double is shorter than
                    // that buffer.
                    const auto end = std::to_chars(text, text + sizeof text, item).ptr;
                    const char* element = std::is_same_v<T, double> ? "real" : "integer";
                    leafElement(indent, element, std::string_view(text, static_cast<std::size_t>(end - text)));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    leafElement(indent, "string", escaped(item, "string"));
                } else if constexpr (std::is_same_v<T, Data>) {
                    data(indent, item);
                } else if constexpr (std::is_same_v<T, Date>) {
                    leafElement(indent, "date", dateText(item.secondsSinceReferenceDate));
                } else if constexpr (std::is_same_v<T, Array>) {
                    if (item.empty()) {
                        line(indent, "<array/>");
                        return;
                    }
                    line(indent, "<array>");
                    for (const Value& element : item) {
                        write(element, depth + 1);
                    }
                    line(indent, "</array>");
                } else if constexpr (std::is_same_v<T, UID>) {
                    // XML has no element for a UID: it holds one as this dictionary.
                    line(indent, "<dict>");
                    // The key is written as it stands: "CF$UID" holds nothing that XML would
                    // change.
                    leafElement(indent + 1, "key", uidKey);
                    leafElement(indent + 1, "integer", std::to_string(item.value));
                    line(indent, "</dict>");
                } else {
                    if (item.empty()) {
                        line(indent, "<dict/>");
                        return;
                    }
                    line(indent, "<dict>");
                    for (const auto& [key, element] : item) {
                        leafElement(indent + 1, "key", escaped(key, "key"));
                        write(element, depth + 1);
                    }
                    line(indent, "</dict>");
                }
            },
            value.storage());
    }

private:
    void line(std::size_t indent, std::string_view text) {
        out.append(indent, '\t');
        out += text;
        out += '\n';
    }

    void leafElement(std::size_t indent, std::string_view name, std::string_view text) {
        out.append(indent, '\t');
        out += '<';
        out += name;
        out += '>';
        out += text;
        out += "</";
        out += name;
        out += ">\n";
    }

    // Text as XML character data; what an XML reader would not give back as it is, it refuses.
    static std::string escaped(const std::string& text, const char* what) {
        checkWritableText(text, what);
        // Escaping cannot carry these characters through an XML reader unchanged, so the text is
        // refused rather than written in a form that would read back as different text.
        if (!xmlHoldsUnchanged(text)) {
            throw EncodingError(std::string("An XML property-list ") + what +
                                " cannot hold control characters other than tab and line feed, a carriage "
                                "return, U+FFFE or U+FFFF.");
        }
        std::string result;
        result.reserve(text.size());
        // Only the three markup characters are replaced, since quotes need no escaping in element
        // text. For example, "a<b&c" becomes "a&lt;b&amp;c".
        for (char c : text) {
            switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            default:
                result += c;
            }
        }
        return result;
    }

    // Base64 in lines of 68 characters, each on a line of its own.
    void data(std::size_t indent, const Data& item) {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        line(indent, "<data>");
        const auto& bytes = item.bytes;
        std::size_t column = 0;
        // Each step takes three bytes and writes four characters, so a full line of 68 characters
        // holds 17 groups, which is 51 bytes. A line ends there or after the last group. Empty
        // data writes nothing between the tags, which reads back as empty data.
        for (std::size_t at = 0; at < bytes.size(); at += 3) {
            if (column == 0) {
                out.append(indent, '\t');
            }
            const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) |
                                        (at + 1 < bytes.size() ? std::uint32_t{bytes[at + 1]} << 8 : 0) |
                                        (at + 2 < bytes.size() ? std::uint32_t{bytes[at + 2]} : 0);
            out += alphabet[(group >> 18) & 0x3F];
            out += alphabet[(group >> 12) & 0x3F];
            // A short last group is padded with '='. The single byte 0x4D gives the group 0x4D0000
            // and the text "TQ==", which the reader decodes back to one byte.
            out += at + 1 < bytes.size() ? alphabet[(group >> 6) & 0x3F] : '=';
            out += at + 2 < bytes.size() ? alphabet[group & 0x3F] : '=';
            column += 4;
            if (column == 68 || at + 3 >= bytes.size()) {
                out += '\n';
                column = 0;
            }
        }
        line(indent, "</data>");
    }

    // ISO 8601 in UTC to the second, the only form XML property lists read, for the years 1 to 9999.
    static std::string dateText(double seconds) {
        constexpr double first = -63113904000.0; // 0001-01-01T00:00:00Z
        constexpr double last = 252423993599.0;  // 9999-12-31T23:59:59Z
        // NaN fails both comparisons and is refused, as is any fraction of a second.
        if (!(seconds >= first && seconds <= last) || std::floor(seconds) != seconds) {
            throw EncodingError("An XML property-list date holds whole seconds of the years 1 to 9999; " +
                                std::to_string(seconds) + " seconds from 2001 is not one.");
        }
        // Days and seconds from 0000-03-01, where leap days fall at the end of each year.
        const auto total = static_cast<std::int64_t>(seconds) + 730791LL * 86400;
        // From 0000-03-01 to 2001-01-01 there are 730791 days. The range check keeps total
        // positive (at least 306 days, for the year 1), so the truncating / and % act as floor
        // division here.
        const std::int64_t days = total / 86400;
        const std::int64_t secondOfDay = total % 86400;
        const std::int64_t era = days / 146097;
        const std::int64_t dayOfEra = days - era * 146097;
        // Counts years of 365 days after taking out the leap days the count holds: one per 1460
        // days, one back per 36524, and one more per 146096.
        const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
        const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
        const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
        // January and February end the shifted year, so they belong to the next calendar year.
        // Traced for seconds = 0: days 730791, era 5, dayOfEra 306, yearOfEra 0, dayOfYear 306,
        // shiftedMonth 10, day 1, month 1, year 0 + 2000 + 1 = 2001, which gives
        // 2001-01-01T00:00:00Z.
        const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        char text[128];
        // The year stays within 1 to 9999, so %04lld gives exactly four digits.
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                      static_cast<long long>(month), static_cast<long long>(day),
                      static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                      static_cast<long long>(secondOfDay % 60));
        return text;
    }
};

} // namespace

// Any error thrown while writing leaves the caller with no partial document. The finished text is
// moved out of the writer, not copied.
std::string toXMLPropertyList(const Value& value) {
    Writer writer;
    writer.write(value, 1);
    writer.out += "</plist>\n";
    return std::move(writer.out);
}

} // namespace velmor::coding

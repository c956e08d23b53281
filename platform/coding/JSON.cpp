#include "platform/coding/JSON.hpp"

#include "platform/coding/Decoding.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmor::coding {

namespace {

using Json = nlohmann::ordered_json;

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= bytes[i + 2];
        text += alphabet[(chunk >> 18) & 63];
        text += alphabet[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

// The text of a value that holds no other: the library's own, so that numbers and strings are
// written exactly as it writes them, and text that is not UTF-8 is refused as it refuses it.
std::string scalarText(const Value& value) {
    return std::visit(
        [](const auto& stored) -> std::string {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "null";
            } else if constexpr (std::is_same_v<T, Data>) {
                return Json(base64(stored.bytes)).dump();
            } else if constexpr (std::is_same_v<T, Date>) {
                return Json(stored.secondsSinceReferenceDate).dump();
            } else if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, Object> || std::is_same_v<T, UID>) {
                return {};
            } else {
                return Json(stored).dump();
            }
        },
        value.storage());
}

// Writes the text of a tree by a loop over the arrays and dictionaries on the way down, not by a
// call per level, so that a tree as deep as a path is long is written on any thread's stack. The
// layout is the library's: with an indent, each element on a line of its own and an empty
// container as "[]" or "{}".
std::string writeJSON(const Value& root, int indent) {
    struct Open {
        const Array* array;
        const Object* object;
        std::size_t next;
        std::size_t size() const { return array != nullptr ? array->size() : object->size(); }
    };
    std::string text;
    std::vector<Open> open;
    auto newLine = [&](std::size_t depth) {
        if (indent >= 0) {
            text += '\n';
            text.append(depth * static_cast<std::size_t>(indent), ' ');
        }
    };
    auto write = [&](const Value& value) {
        if (const Array* array = value.get<Array>()) {
            text += '[';
            open.push_back({array, nullptr, 0});
        } else if (const Object* object = value.get<Object>()) {
            text += '{';
            open.push_back({nullptr, object, 0});
        } else if (const UID* uid = value.get<UID>()) {
            // JSON has no form of its own for a UID: it is written as the dictionary XML holds it in.
            const std::size_t depth = open.size();
            text += '{';
            newLine(depth + 1);
            text += Json(uidKey).dump();
            text += indent >= 0 ? ": " : ":";
            text += std::to_string(uid->value);
            newLine(depth);
            text += '}';
        } else {
            text += scalarText(value);
        }
    };
    write(root);
    while (!open.empty()) {
        Open& top = open.back();
        const std::size_t depth = open.size();
        if (top.next == top.size()) {
            if (top.next > 0) {
                newLine(depth - 1);
            }
            text += top.array != nullptr ? ']' : '}';
            open.pop_back();
            continue;
        }
        if (top.next > 0) {
            text += ',';
        }
        newLine(depth);
        const std::size_t at = top.next++;
        if (top.array != nullptr) {
            write((*top.array)[at]);
        } else {
            const auto& [key, element] = top.object->entries()[at];
            text += Json(key).dump();
            text += indent >= 0 ? ": " : ":";
            // `top` is not used after this: the write may move it.
            write(element);
        }
    }
    return text;
}

// `path` leads to `json`; it is extended in place on the way down and only copied into an error.
Value fromJson(const Json& json, CodingPath& path) {
    if (path.size() >= maximumNestingDepth) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, path, nestedTooDeeply());
    }
    switch (json.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return json.get<std::int64_t>();
    case Json::value_t::number_unsigned:
        return json.get<std::uint64_t>();
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return json.get<std::string>();
    case Json::value_t::array: {
        Array array;
        array.reserve(json.size());
        for (const auto& element : json) {
            path.emplace_back(array.size());
            array.push_back(fromJson(element, path));
            path.pop_back();
        }
        return array;
    }
    case Json::value_t::object: {
        Object object;
        for (const auto& [key, element] : json.items()) {
            path.emplace_back(key);
            object.set(key, fromJson(element, path));
            path.pop_back();
        }
        return object;
    }
    default:
        return Value();
    }
}

} // namespace

std::string toJSON(const Value& value, bool prettyPrinted) {
    try {
        return writeJSON(value, prettyPrinted ? 2 : -1);
    } catch (const Json::type_error& error) {
        throw EncodingError(std::string("The value cannot be written as JSON: ") + error.what());
    }
}

Value fromJSON(std::string_view text) {
    try {
        CodingPath path;
        return fromJson(Json::parse(text), path);
    } catch (const Json::exception&) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON.");
    }
}

} // namespace velmor::coding

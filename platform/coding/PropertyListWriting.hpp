#pragma once

#include "platform/coding/Decoding.hpp"
#include "platform/text/UTF8.hpp"

#include <string>
#include <string_view>

namespace velmor::coding {

// What both property-list writers refuse, as an `EncodingError`.

// Text must be UTF-8 without NUL, which no reader keeps; `what` says which text ("string", "key").
inline void checkWritableText(std::string_view text, const char* what) {
    if (text.find('\0') != std::string_view::npos) {
        throw EncodingError(std::string("A property-list ") + what + " cannot hold a NUL character.");
    }
    if (!isValidUTF8(text)) {
        throw EncodingError(std::string("A property-list ") + what + " must be UTF-8 text.");
    }
}

// A value `depth` levels down, the top one at 1, within what every reader reads.
inline void checkWritableDepth(std::size_t depth) {
    if (depth > maximumNestingDepth) {
        throw EncodingError("The value nests too deeply for a property list.");
    }
}

[[noreturn]] inline void refuseNull() {
    throw EncodingError("A property list cannot hold a null value.");
}

} // namespace velmor::coding

#pragma once

#include "platform/coding/Value.hpp"

#include <string_view>

namespace velmor::coding {

// The value tree of a property list, XML or binary. Text that is neither is a `dataCorrupted`
// `DecodingError`. Each form reads every value its writer below writes as the same value: dates as
// the seconds they hold, integers up to 2^64 - 1 (see `fromBinaryPropertyList` and
// `fromXMLPropertyList`).
Value fromPropertyList(std::string_view bytes);
// Whether `bytes` are read as a binary property list (else as XML).
bool isBinaryPropertyList(std::string_view bytes);

// The binary property-list form of `value`. What no property list holds is an `EncodingError`: a
// null value, text that is not UTF-8 or holds NUL, nesting deeper than `maximumNestingDepth`.
std::string toBinaryPropertyList(const Value& value);
// The XML property-list form of `value`, under the same rules; besides, what XML would not give back
// as it is is an `EncodingError`: text with control characters other than tab and line feed, a
// carriage return, U+FFFE or U+FFFF, and dates outside the years 1 to 9999 or with a fraction of a
// second.
std::string toXMLPropertyList(const Value& value);

} // namespace velmor::coding

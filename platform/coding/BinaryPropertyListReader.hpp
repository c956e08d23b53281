#pragma once

#include "platform/coding/Value.hpp"

#include <cstdint>
#include <string_view>

namespace velmor::coding {

// The value tree of a binary property list ("bplist00"), read with a stack of its own so that no
// document costs the thread's stack. Its structure is checked first: the trailer and the offset table
// lie within the bytes, every object offset and reference is in range, no array or dictionary
// contains itself, they nest at most `maximumNestingDepth` deep, and shared arrays and dictionaries
// add at most a bounded count of values, and shared strings and data at most a bounded count of
// bytes copied out at each further reference, to what the document spells out once. A plain value
// may be referred to any number of times. Anything else, a string or key holding NUL (which no reader
// keeps) and an integer past 64 bits among it, is a `dataCorrupted` `DecodingError`, for nesting the
// one with `nestedTooDeeply()`.
//
// Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed; one of 16 bytes whose high half is
// zero is unsigned, as writers store values past the signed range. A date is the double it holds, a
// UID the unsigned number of its 1 to 8 bytes.
Value fromBinaryPropertyList(std::string_view bytes);

// What sharing may add to a document of any size and still be read: values beyond the objects it
// holds, and bytes beyond its own size. A writer that shares within these, counting every further
// reference to a leaf as a value as readers before this one did, never writes what any of them
// refuses for it.
inline constexpr std::uint64_t sharedValuesAlwaysRead = 1 << 16;
inline constexpr std::uint64_t sharedBytesAlwaysRead = 1 << 20;

} // namespace velmor::coding

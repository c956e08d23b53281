#pragma once

#include <string_view>

namespace velmor {

// Whether an XML reader gives back exactly these bytes from character data: valid UTF-8 without
// the characters XML 1.0 excludes (NUL and the controls other than tab and line feed, U+FFFE,
// U+FFFF). A carriage return would come back as a line feed.
bool xmlHoldsUnchanged(std::string_view text);

} // namespace velmor

/*
 * Converts a path to text that XML can carry, and back. An absolute path that XML would alter
 * becomes a file URL. Text starting with "file:" is parsed back to its raw path, or nothing when
 * the URL is empty.
 */
#include "platform/diskimage/PathText.hpp"

#include "platform/fs/URL.hpp"
#include "platform/text/XMLText.hpp"

namespace velmor {

std::string pathText(const std::string& path) {
    if (path.empty() || path.front() != '/' || xmlHoldsUnchanged(path)) {
        return path;
    }
    return URL::fileURL(path).absoluteString();
}

std::optional<std::string> pathFromText(std::string_view text) {
    if (!text.starts_with("file:")) {
        return std::string(text);
    }
    const URL url = URL::fromAbsoluteString(text);
    if (url.isEmpty()) {
        return std::nullopt;
    }
    return url.rawPath();
}

} // namespace velmor

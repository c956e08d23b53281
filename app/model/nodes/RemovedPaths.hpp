#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marrowdale {

// The paths of the entries a clean removed, each with whatever was below it. Asking about a path
// costs a search among them, whatever their number.
class RemovedPaths {
public:
    RemovedPaths() = default;
    explicit RemovedPaths(std::vector<std::string> paths);

    bool empty() const { return paths_.empty(); }
    // Whether the entry at `path` went: it, or a folder holding it, was removed.
    bool contains(std::string_view path) const;
    // Whether something below the folder at `path` went.
    bool holdsAnyBelow(std::string_view path) const;

private:
    // In path order, where a path is followed by the paths below it before any sibling sorts in
    // ("/a", "/a/b", "/a.b"), and with none below another, which stands for them.
    std::vector<std::string> paths_;
};

} // namespace marrowdale

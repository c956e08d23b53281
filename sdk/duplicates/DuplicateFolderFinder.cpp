#include "sdk/duplicates/DuplicateFolderFinder.hpp"

#include "platform/error/Error.hpp"
#include "platform/fs/OpenLeavingAccessTime.hpp"
#include "sdk/finder/records/URLDeletePermission.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace sweepkit {

namespace {

velmor::URL folderOf(const velmor::URL& url) {
    return velmor::URL::fileURL(url.deletingLastPathComponent().path());
}

// What `url.path()` gives, read in place.
std::string_view pathOf(const velmor::URL& url) {
    std::string_view path = url.rawPath();
    if (url.hasDirectoryPath()) {
        path.remove_suffix(1);
    }
    return path;
}

} // namespace

DuplicateFolderFinder::DuplicateFolderFinder(DirectoryListing contentsOfDirectory)
    : contentsOfDirectory(std::move(contentsOfDirectory)) {}

std::optional<DuplicateFolderFinder::ContentKey>
DuplicateFolderFinder::contentKey(const velmor::URL& folder, const URLToGroup& map) const {
    const std::vector<velmor::URL> entries = contentsOfDirectory(folder);
    ContentKey key;
    key.reserve(entries.size());
    for (const velmor::URL& entry : entries) {
        auto found = map.find(pathOf(entry));
        if (found == map.end()) {
            return std::nullopt;
        }
        const std::string_view path = found->first;
        key.emplace_back(path.substr(path.rfind('/') + 1), found->second);
    }
    // The order of the pairs, with the names compared once each time: the entries of one folder
    // have names of their own, so the groups seldom need comparing at all.
    std::sort(key.begin(), key.end(), [](const auto& a, const auto& b) {
        if (const int order = a.first.compare(b.first); order != 0) {
            return order < 0;
        }
        return a.second < b.second;
    });
    return key;
}

std::optional<std::vector<velmor::UUID>>
DuplicateFolderFinder::foldersHaveSameContent(const velmor::URL& a, const velmor::URL& b,
                                              const URLToGroup& map) const {
    if (a == b) {
        return std::nullopt;
    }
    auto keyOfA = contentKey(a, map);
    if (!keyOfA || keyOfA != contentKey(b, map)) {
        return std::nullopt;
    }
    std::vector<velmor::UUID> ids;
    for (const auto& [name, id] : *keyOfA) {
        ids.push_back(id);
    }
    return ids;
}

DuplicateFinderResult::GroupsById
DuplicateFolderFinder::findFolderDuplicates(DuplicateFinderResult::GroupsById groups) {
    URLToGroup map = mapItemsToGroups(groups);

    // Each distinct key is stored once and named by a number, so that folders are matched by
    // comparing numbers: a group of members in two large folders that differ would otherwise
    // compare (and copy) both folders' keys once for each of their entries.
    std::map<ContentKey, std::size_t> keyNumbers;
    std::vector<const ContentKey*> keysByNumber;
    // Each folder is listed once; a folder's key changes only when a folder in it joins a new group.
    std::unordered_map<std::string, std::optional<std::size_t>> keys;
    auto keyOf = [&](const velmor::URL& folder) -> std::optional<std::size_t> {
        auto found = keys.find(folder.path());
        if (found == keys.end()) {
            std::optional<std::size_t> number;
            try {
                if (auto key = contentKey(folder, map)) {
                    auto [stored, added] = keyNumbers.try_emplace(std::move(*key), keysByNumber.size());
                    if (added) {
                        keysByNumber.push_back(&stored->first);
                    }
                    number = stored->second;
                }
            } catch (...) {
                // A folder that cannot be listed matches nothing.
            }
            found = keys.emplace(folder.path(), number).first;
        }
        return found->second;
    };

    std::set<std::vector<std::string>> groupedFolderSets;
    std::vector<velmor::UUID> toVisit;
    toVisit.reserve(groups.size());
    for (const auto& [id, group] : groups) {
        toVisit.push_back(id);
    }
    // Groups are added and dropped in place. A dropped group is kept here until the pass ends, as
    // `map` refers to its items' paths.
    DuplicateFinderResult::GroupsById answer = std::move(groups);
    std::vector<pipeline::DuplicateGroup> dropped;
    // Folder groups made on the way are visited too: their parents may match in turn.
    for (std::size_t next = 0; next < toVisit.size(); ++next) {
        auto visited = answer.find(toVisit[next]);
        if (visited == answer.end()) {
            // Dropped as covered: its members' folders all joined one set already.
            continue;
        }
        // The folders holding the members, each once, in the order of their first member.
        std::vector<velmor::URL> folders;
        std::unordered_set<std::string> seenFolders;
        for (const auto& item : visited->second.items) {
            velmor::URL folder = folderOf(velmor::URL::fileURL(item.path));
            if (seenFolders.insert(folder.path()).second) {
                folders.push_back(std::move(folder));
            }
        }
        if (folders.size() < 2) {
            continue;
        }

        // Folders that match each other share a key; each set of two or more makes one group. The
        // folders of a set keep their order, and the sets go in the order of their keys.
        std::map<std::size_t, std::vector<velmor::URL>> byKey;
        for (const velmor::URL& folder : folders) {
            if (const auto number = keyOf(folder)) {
                byKey[*number].push_back(folder);
            }
        }
        std::vector<std::pair<const ContentKey*, std::vector<velmor::URL>>> matching;
        for (auto& [number, set] : byKey) {
            if (set.size() >= 2) {
                matching.emplace_back(keysByNumber[number], std::move(set));
            }
        }
        std::sort(matching.begin(), matching.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });

        for (const auto& [key, set] : matching) {
            std::vector<std::string> paths;
            for (const velmor::URL& folder : set) {
                paths.push_back(folder.path());
            }
            std::sort(paths.begin(), paths.end());
            if (!groupedFolderSets.insert(std::move(paths)).second) {
                continue;
            }
            std::vector<velmor::UUID> ids;
            std::unordered_set<velmor::UUID> seenIds;
            for (const auto& [name, id] : *key) {
                if (seenIds.insert(id).second) {
                    ids.push_back(id);
                }
            }
            for (const velmor::UUID& id : ids) {
                if (auto covered = answer.find(id); covered != answer.end()) {
                    dropped.push_back(covered->second);
                }
            }
            const pipeline::DuplicateGroup folderGroup = makeFolderGroup(set, ids, answer);
            dropped.push_back(folderGroup);
            for (const pipeline::FileSystemItem& folder : folderGroup.items) {
                map.insert_or_assign(folder.path, folderGroup.id);
                keys.erase(folderOf(velmor::URL::fileURL(folder.path)).path());
            }
            toVisit.push_back(folderGroup.id);
        }
    }
    return answer;
}

URLToGroup mapItemsToGroups(const DuplicateFinderResult::GroupsById& groups) {
    // Sized once for every item, so that a search of many files does not rehash the map as it grows.
    std::size_t items = 0;
    for (const auto& [id, group] : groups) {
        items += group.items.size();
    }
    URLToGroup map;
    map.reserve(items);
    for (const auto& [id, group] : groups) {
        // Folders grouped before this pass are bundles, equal by identity only: their contents
        // were never compared, so they make no two entries equal.
        const bool isContentGroup =
            std::none_of(group.items.begin(), group.items.end(),
                         [](const pipeline::FileSystemItem& item) { return S_ISDIR(item.metadata.st_mode); });
        if (!isContentGroup) {
            continue;
        }
        for (const auto& item : group.items) {
            map.insert_or_assign(item.path, id);
        }
    }
    return map;
}

pipeline::DuplicateGroup makeFolderGroup(const std::vector<velmor::URL>& folders,
                                         const std::vector<velmor::UUID>& ids,
                                         DuplicateFinderResult::GroupsById& groups) {
    pipeline::DuplicateGroup folderGroup{velmor::UUID::random(), {}};
    for (const velmor::URL& folder : folders) {
        folderGroup.items.append(pipeline::FileSystemItem(folder, hasDeletePermission(folder)));
    }
    groups.insert_or_assign(folderGroup.id, folderGroup);

    // An item is looked up by its own path and those of the folders above it, so the test costs
    // the item's depth and not the number of folders.
    std::vector<std::string> folderPaths;
    for (const velmor::URL& folder : folders) {
        folderPaths.push_back(folder.path());
    }
    const std::unordered_set<std::string_view> folderSet(folderPaths.begin(), folderPaths.end());
    auto isWithinFolders = [&](std::string_view path) {
        if (folderSet.contains(path) || (folderSet.contains("/") && path.starts_with('/'))) {
            return true;
        }
        for (auto slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            if (folderSet.contains(path.substr(0, slash))) {
                return true;
            }
        }
        return false;
    };
    for (const velmor::UUID& id : ids) {
        auto covered = groups.find(id);
        if (covered == groups.end()) {
            continue;
        }
        // Whole path components: /a/b covers /a/b/x, not /a/bc/x.
        const bool anyOutside =
            std::any_of(covered->second.items.begin(), covered->second.items.end(),
                        [&](const pipeline::FileSystemItem& item) { return !isWithinFolders(item.path); });
        if (!anyOutside) {
            groups.erase(covered);
        }
    }
    return folderGroup;
}

std::vector<velmor::URL> listDirectory(const velmor::URL& folder) {
    const std::string path = folder.path();
    const int descriptor = velmor::openLeavingAccessTime(AT_FDCWD, path.c_str(),
                                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        throw velmor::ErrorException(velmor::Error::posixForPath(errno, path));
    }
    DIR* directory = ::fdopendir(descriptor);
    if (directory == nullptr) {
        const int code = errno;
        ::close(descriptor);
        throw velmor::ErrorException(velmor::Error::posixForPath(code, path));
    }
    std::vector<velmor::URL> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            entries.push_back(folder.appendingPathComponent(entry->d_name));
        }
        errno = 0;
    }
    const int code = errno;
    ::closedir(directory);
    if (code != 0) {
        throw velmor::ErrorException(velmor::Error::posixForPath(code, path));
    }
    return entries;
}

} // namespace sweepkit

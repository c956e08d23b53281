#include "app/model/nodes/Selection.hpp"

#include "sdk/finder/records/SaturatingSum.hpp"

#include <algorithm>
#include <unordered_map>

namespace marrowdale {

namespace {

// What the nodes hold in all, as a folder's size after some of its entries went.
std::int64_t sizeOf(const CleanableNodes& nodes) {
    std::int64_t total = 0;
    for (const auto& node : nodes) {
        total = sweepkit::saturatingAdd(total, node->size());
    }
    return total;
}

// Sizes the folder row `node` by what is left of its `children` after some went, and tells whether
// it stays: a folder goes when nothing is left below it. (A folder that still holds entries of zero
// bytes stays: those entries were not cleaned.)
bool keepsWhatIsLeft(CleanableNode& node, const CleanableNodes& children) {
    node.setSize(sizeOf(children));
    return !children.empty();
}

void collectSelected(const std::unordered_set<std::string>& ids, const CleanableNodes& nodes,
                     CleanableNodes& into) {
    for (const auto& node : nodes) {
        if (ids.contains(node->id())) {
            into.push_back(node);
        } else if (auto& children = node->children()) {
            collectSelected(ids, *children, into);
        }
    }
}

using Replacements = std::unordered_map<const CleanableNode*, const CleanableNodePtr*>;

// Prunes one level in place; tells whether anything in it changed. `left` counts the rows still to
// find, so that the walk stops descending once all are found.
bool pruneLevel(const Replacements& replacements, std::size_t& left, CleanableNodes& nodes) {
    bool changed = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        CleanableNodePtr node = nodes[i];
        if (left == 0) {
            nodes[kept++] = std::move(node);
            continue;
        }
        if (auto found = replacements.find(node.get()); found != replacements.end()) {
            --left;
            changed = true;
            if (*found->second) {
                nodes[kept++] = *found->second;
            }
            continue;
        }
        auto& children = node->children();
        if (children && pruneLevel(replacements, left, *children)) {
            changed = true;
            if (!keepsWhatIsLeft(*node, *children)) {
                continue;
            }
        }
        nodes[kept++] = std::move(node);
    }
    nodes.resize(kept);
    return changed;
}

// Whether `removed` takes anything of the result tree `node`.
bool losesEntries(const sweepkit::FileSystemNode& node, const RemovedPaths& removed) {
    const std::string path = node.url().path();
    return removed.contains(path) || (node.asFolder() != nullptr && removed.holdsAnyBelow(path));
}

// What `removed` left of the result trees `nodes`, each folder that lost entries holding the sum of
// the rest and gone when nothing is left.
std::vector<sweepkit::FileSystemNode> remainderOf(const std::vector<sweepkit::FileSystemNode>& nodes,
                                                  const RemovedPaths& removed) {
    std::vector<sweepkit::FileSystemNode> kept;
    for (const auto& node : nodes) {
        const std::string path = node.url().path();
        if (removed.contains(path)) {
            continue;
        }
        const auto* folder = node.asFolder();
        if (folder == nullptr || !removed.holdsAnyBelow(path)) {
            kept.push_back(node);
            continue;
        }
        auto rest = remainderOf(folder->children, removed);
        if (!rest.empty()) {
            const std::int64_t size = sweepkit::FileSystemNode::sizeOf(rest);
            kept.push_back(sweepkit::FileSystemNode::folder(folder->url, size, std::move(rest)));
        }
    }
    return kept;
}

// What `removed` left of the row: the row itself, resized when it lost entries below it, a row that
// stands in for a whole result without them, or none when all of it went. Sets `changed` when the
// row lost anything.
CleanableNodePtr remainderOf(const CleanableNodePtr& row, const RemovedPaths& removed, bool& changed) {
    if (const auto* whole = std::get_if<CleanableNode::NonBrowsableResult>(&row->payload())) {
        const auto& found = whole->result;
        if (std::none_of(found.nodes.begin(), found.nodes.end(),
                         [&](const auto& tree) { return losesEntries(tree, removed); })) {
            return row;
        }
        changed = true;
        auto rest = remainderOf(found.nodes, removed);
        if (rest.empty()) {
            return nullptr;
        }
        sweepkit::AnalysisResult remainder{std::move(rest), found.errors, found.isLastResult,
                                           found.cancelled};
        return CleanableNode::nonBrowsableResult(whole->category, std::move(remainder));
    }
    const std::string path = row->id();
    if (removed.contains(path)) {
        changed = true;
        return nullptr;
    }
    if (row->hasChildren() && removed.holdsAnyBelow(path)) {
        auto& children = row->children();
        if (pruneRemovedPaths(removed, *children)) {
            changed = true;
            return keepsWhatIsLeft(*row, *children) ? row : nullptr;
        }
    }
    return row;
}

} // namespace

CleanableNodes selectedNodes(const std::unordered_set<std::string>& ids, const CleanableNodes& nodes) {
    CleanableNodes selected;
    if (!ids.empty()) {
        collectSelected(ids, nodes, selected);
    }
    return selected;
}

bool pruneCleanedNodes(const std::string& id, const CleanableNodePtr& replacement, CleanableNodes& nodes) {
    auto match = std::find_if(nodes.begin(), nodes.end(),
                              [&](const CleanableNodePtr& node) { return node->id() == id; });
    if (match != nodes.end()) {
        if (replacement) {
            *match = replacement;
        } else {
            nodes.erase(match);
        }
        return true;
    }
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        CleanableNodePtr node = *it;
        auto& children = node->children();
        if (!children || !pruneCleanedNodes(id, replacement, *children)) {
            continue;
        }
        if (!keepsWhatIsLeft(*node, *children)) {
            nodes.erase(it);
        }
        return true;
    }
    return false;
}

void pruneCleanedNodes(const std::vector<CleanedNode>& cleaned, CleanableNodes& nodes) {
    Replacements replacements;
    replacements.reserve(cleaned.size());
    for (const auto& entry : cleaned) {
        replacements.emplace(entry.node.get(), &entry.replacement);
    }
    std::size_t left = replacements.size();
    pruneLevel(replacements, left, nodes);
}

bool pruneRemovedPaths(const RemovedPaths& removed, CleanableNodes& nodes) {
    if (removed.empty()) {
        return false;
    }
    bool changed = false;
    for (auto& node : nodes) {
        node = remainderOf(node, removed, changed);
    }
    std::erase(nodes, nullptr);
    return changed;
}

} // namespace marrowdale

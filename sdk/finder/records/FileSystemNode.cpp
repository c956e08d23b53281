/*
 * Keeps a search result tree where each node is either a matched item or a folder holding a stored
 * content size and ordered children, and answers size, URL, flattening and hashing questions about
 * it. Folder-only questions read the folder's stored fields; they do not recount its children.
 * `Coding` turns a tree into a one-key value ("item" or "folder") and back. Encoding walks the
 * tree with an explicit stack, so its call depth stays fixed however deep the tree is. Decoding
 * nests one call per level through the children's vector coding.
 */
#include "sdk/finder/records/FileSystemNode.hpp"

#include "platform/fs/URLCoding.hpp"
#include "platform/hashing/HashCombine.hpp"
#include "sdk/finder/records/RoundedSize.hpp"
#include "sdk/finder/records/SaturatingSum.hpp"

namespace sweepkit {

// Adds each node's own total with `saturatingAdd`. A folder gives its stored `contentSize`, and
// its children are not visited again. An item gives `roundedSize` of its record. An empty vector
// gives 0.
std::int64_t FileSystemNode::sizeOf(const std::vector<FileSystemNode>& nodes) {
    std::int64_t size = 0;
    for (const auto& node : nodes) {
        // A node holds exactly one of the two cases, so when `asFolder()` is null, `asItem()` is
        // not.
        size = saturatingAdd(size, node.asFolder() ? node.asFolder()->contentSize
                                                   : roundedSize(node.asItem()->metadata));
    }
    return size;
}

// Returns a reference into the node itself, so it is only valid while the node lives and is not
// reassigned.
const velmor::URL& FileSystemNode::url() const {
    if (auto item = asItem()) {
        return item->url;
    }
    // Reached only for a folder, because every node that is not an item is a folder.
    return asFolder()->url;
}

std::vector<FileSystemItem> FileSystemNode::allItems() const {
    std::vector<FileSystemItem> items;
    collectItems(items);
    return items;
}

// Recursive pre-order walk that appends to one shared vector, so no per-level vectors are built.
// The recursion depth equals the tree's depth.
void FileSystemNode::collectItems(std::vector<FileSystemItem>& into) const {
    if (auto item = asItem()) {
        into.push_back(*item);
        return;
    }
    // Children are visited in their stored order, which keeps `allItems` in depth-first order.
    for (const auto& child : asFolder()->children) {
        child.collectItems(into);
    }
}

bool FileSystemNode::isEmptyFolder() const {
    auto folder = asFolder();
    // An item node is never an empty folder. A folder with children is not one either, even when
    // none of those children holds an item.
    return folder != nullptr && folder->children.empty();
}

// The variant index is mixed in first, so an item and a folder with the same URL start from
// different seeds. An item mixes only its URL, matching items that compare equal by URL alone. A
// folder also mixes its size, its child count and each child's hash, in order.
std::size_t FileSystemNode::hash() const {
    std::size_t seed = 0;
    velmor::hashCombine(seed, value_.index());
    if (auto item = asItem()) {
        velmor::hashCombine(seed, std::hash<velmor::URL>{}(item->url));
        return seed;
    }
    const Folder& folder = *asFolder();
    velmor::hashCombine(seed, std::hash<velmor::URL>{}(folder.url));
    velmor::hashCombine(seed, std::hash<std::int64_t>{}(folder.contentSize));
    velmor::hashCombine(seed, folder.children.size());
    for (const auto& child : folder.children) {
        velmor::hashCombine(seed, child.hash());
    }
    return seed;
}

} // namespace sweepkit

namespace velmor::coding {

namespace {

// Wraps the item as {"item": {"_0": item}}, the shape `decode` reads back.
Value encodeItem(const sweepkit::FileSystemItem& item) {
    Object payload;
    payload.set("_0", coding::encode(item));
    return encodeOneKey("item", std::move(payload));
}

} // namespace

// A result may be as deep as the longest path allows, so the tree is encoded by a loop over a stack
// of the folders on the way down, not by a call per level; each node's value is built once and
// moved into its parent's, so the encoding takes time in step with the result.
Value Coding<sweepkit::FileSystemNode>::encode(const sweepkit::FileSystemNode& node) {
    // An item at the root needs no stack.
    if (auto item = node.asItem()) {
        return encodeItem(*item);
    }
    // One folder being encoded: which child to visit next, and the values of the children already
    // finished.
    struct Pending {
        const sweepkit::FileSystemNode::Folder* folder;
        std::size_t nextChild;
        Array children;
    };
    auto pending = [](const sweepkit::FileSystemNode::Folder& folder) {
        Array children;
        // Reserved to the child count, so appending the finished children never regrows the array.
        children.reserve(folder.children.size());
        return Pending{&folder, 0, std::move(children)};
    };
    std::vector<Pending> stack;
    stack.push_back(pending(*node.asFolder()));
    for (;;) {
        // Taken afresh on each turn, because the `push_back` below may move the stack's storage.
        // The `continue` after it keeps the old reference from being used.
        Pending& top = stack.back();
        if (top.nextChild < top.folder->children.size()) {
            // The index is advanced before any descent, so when this folder is back on top, the
            // walk resumes at the following child.
            const sweepkit::FileSystemNode& child = top.folder->children[top.nextChild++];
            if (auto item = child.asItem()) {
                top.children.push_back(encodeItem(*item));
            } else {
                stack.push_back(pending(*child.asFolder()));
            }
            continue;
        }
        // All children are done, so the folder's value is built once and its children's array is
        // moved in. The keys match those `decode` reads.
        Object payload;
        payload.set("_0", coding::encode(top.folder->url));
        payload.set("contentSize", top.folder->contentSize);
        payload.set("_2", std::move(top.children));
        Value encoded = encodeOneKey("folder", std::move(payload));
        // Popped only after `encoded` is built from `top`, which dangles after the pop.
        stack.pop_back();
        if (stack.empty()) {
            return encoded;
        }
        // A subfolder is finished before its parent moves on, which keeps the order. For r = [i1,
        // d = [i2], i3]: i1 goes into r, d is pushed, i2 goes into d, d is popped into r, i3 goes
        // into r, and r is returned as [i1, d, i3].
        stack.back().children.push_back(std::move(encoded));
    }
}

sweepkit::FileSystemNode Coding<sweepkit::FileSystemNode>::decode(const Decoder& decoder) {
    // Only the two case names are accepted. Anything else never reaches the branches below.
    auto [caseName, payload] = decodeOneKey(decoder, {"item", "folder"});
    if (caseName == "item") {
        return sweepkit::FileSystemNode::item(payload.decode<sweepkit::FileSystemItem>("_0"));
    }
    // Rebuilds the folder from the stored size. The children are decoded one level per call
    // through the vector's coding.
    return sweepkit::FileSystemNode::folder(payload.decode<URL>("_0"),
                                            payload.decode<std::int64_t>("contentSize"),
                                            payload.decode<std::vector<sweepkit::FileSystemNode>>("_2"));
}

} // namespace velmor::coding

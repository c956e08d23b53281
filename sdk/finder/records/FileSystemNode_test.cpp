/*
 * Tests that items are equal by URL alone, that `allItems` flattens depth-first, and that node
 * equality and hashing are structural. Two tests encode deep chains from `folderChain`. One counts
 * allocations for a chain of 150 folders and checks the round trip. The other encodes the deepest
 * chain the path limit allows on a 256 KiB stack in a fresh process, then checks the encoded value
 * level by level against the tree.
 */
#include "sdk/finder/records/FileSystemNode.hpp"
#include "sdk/finder/records/FolderChainNode.hpp"

#include "platform/fs/URLCoding.hpp"
#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/CountedAllocations.hpp"
#include "platform/testing/SmallStack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <unordered_set>

namespace sweepkit {
namespace {

using velmor::URL;

// Builds an item whose record carries only `size`, with delete permission set.
FileSystemItem item(const char* path, std::int64_t size = 1) {
    velmor::Stat stat;
    stat.st_size = size;
    return FileSystemItem{URL::fileURL(path), stat, true};
}

TEST(FileSystemItem, IdentityIsTheURLAlone) {
    FileSystemItem a = item("/r/a", 1);
    // Differs from `a` in size and permission, yet must compare and hash equal, since identity is
    // the URL.
    FileSystemItem b = item("/r/a", 99);
    b.hasDeletePermission = false;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FileSystemItem>{}(a), std::hash<FileSystemItem>{}(b));
    EXPECT_NE(a, item("/r/b"));
}

TEST(FileSystemNode, AllItemsInDepthFirstOrder) {
    // The stored sizes 12 and 8 are never checked against the children. The empty folder "/r/d/e"
    // adds no items, and "/r/d/3" still follows it in order.
    auto tree =
        FileSystemNode::folder(URL::fileURL("/r"), 12,
                               {FileSystemNode::item(item("/r/1")),
                                FileSystemNode::folder(URL::fileURL("/r/d"), 8,
                                                       {FileSystemNode::item(item("/r/d/2")),
                                                        FileSystemNode::folder(URL::fileURL("/r/d/e"), 0, {}),
                                                        FileSystemNode::item(item("/r/d/3"))}),
                                FileSystemNode::item(item("/r/4"))});
    std::vector<std::string> paths;
    for (const auto& found : tree.allItems()) {
        paths.push_back(found.url.path());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/1", "/r/d/2", "/r/d/3", "/r/4"}));
    // An item node flattens to itself.
    EXPECT_EQ(FileSystemNode::item(item("/x")).allItems().size(), 1u);

    EXPECT_TRUE(FileSystemNode::folder(URL::fileURL("/e"), 0, {}).isEmptyFolder());
    // An empty folder is an empty folder and flattens to nothing.
    EXPECT_TRUE(FileSystemNode::folder(URL::fileURL("/e"), 0, {}).allItems().empty());
    EXPECT_FALSE(tree.isEmptyFolder());
    EXPECT_FALSE(FileSystemNode::item(item("/x")).isEmptyFolder());
}

TEST(FileSystemNode, EqualityAndHashAreStructural) {
    // Builds one-child folders at "/r" that differ only in size or child path.
    auto make = [](std::int64_t size, const char* childPath) {
        return FileSystemNode::folder(URL::fileURL("/r"), size, {FileSystemNode::item(item(childPath))});
    };
    EXPECT_EQ(make(4096, "/r/a"), make(4096, "/r/a"));
    EXPECT_EQ(make(4096, "/r/a").hash(), make(4096, "/r/a").hash());
    EXPECT_NE(make(4096, "/r/a"), make(8192, "/r/a"));
    EXPECT_NE(make(4096, "/r/a"), make(4096, "/r/b"));
    // Same URL but a different case, so the nodes differ.
    EXPECT_NE(FileSystemNode::item(item("/r")), FileSystemNode::folder(URL::fileURL("/r"), 0, {}));
    // Items inside nodes compare by URL only, like items themselves.
    EXPECT_EQ(FileSystemNode::item(item("/r/a", 1)), FileSystemNode::item(item("/r/a", 2)));

    // Two equal nodes and one of size 1. Two entries remain only if equal nodes hash equal and the
    // size takes part in equality.
    std::unordered_set<FileSystemNode> set{make(4096, "/r/a"), make(4096, "/r/a"), make(1, "/r/a")};
    EXPECT_EQ(set.size(), 2u);
}

using testing::folderChain;

TEST(FileSystemNode, EncodingADeepResultBuildsEachLevelOnce) {
    // Shallow enough for the decoder's nesting limit.
    const std::size_t levels = 150;
    const FileSystemNode node = folderChain(levels);
    // Counts only the allocations made during `encode`, not those of the decode that follows.
    const std::size_t before = velmor::testing::allocationsMade.load();
    const velmor::coding::Value encoded = velmor::coding::encode(node);
    const std::size_t made = velmor::testing::allocationsMade.load() - before;
    // The round trip must give back the same tree.
    EXPECT_EQ(velmor::coding::decode<FileSystemNode>(encoded), node);
    // A few allocations for each folder's own value; one that copied what lies below each level
    // into it would make some thousands per level here.
    EXPECT_LE(made, 50 * levels + 200);
}

TEST(FileSystemNode, AResultAsDeepAsThePathLimitEncodesOnASmallStack) {
    // A stack overflow ends the process: the encoding runs in a fresh one.
    if (!velmor::testing::continuesInFreshProcess()) {
        // Returns at once in the process that does not carry on with the test.
        return;
    }
    // Folders one inside the other until the path limit.
    const std::size_t levels = testing::deepestFolderChain;
    const FileSystemNode node = folderChain(levels);

    velmor::coding::Value encoded;
    auto encode = [&] { encoded = velmor::coding::encode(node); };
    // On 256 KiB, an encoder that took a stack frame per level could run out of stack.
    velmor::testing::onSmallStack(256 * 1024, encode);

    // Down the encoded chain to the item, each level as one folder with the one child.
    const velmor::coding::Value* level = &encoded;
    // Walks the encoded value and the tree side by side, so each level's URL is compared with its
    // own folder.
    const FileSystemNode* folder = &node;
    std::size_t folders = 0;
    for (;;) {
        const auto* object = level->get<velmor::coding::Object>();
        ASSERT_NE(object, nullptr) << "level " << folders;
        ASSERT_EQ(object->size(), 1u) << "level " << folders;
        // The deepest level is the item, and it ends the walk.
        if (object->contains("item")) {
            break;
        }
        const auto* payload = object->find("folder")->get<velmor::coding::Object>();
        ASSERT_NE(payload, nullptr) << "level " << folders;
        ASSERT_EQ(*payload->find("_0"), velmor::coding::encode(folder->url())) << "level " << folders;
        // Every folder in the chain was built with 4096.
        ASSERT_EQ(*payload->find("contentSize"), velmor::coding::Value(4096));
        const auto* children = payload->find("_2")->get<velmor::coding::Array>();
        ASSERT_NE(children, nullptr) << "level " << folders;
        ASSERT_EQ(children->size(), 1u) << "level " << folders;
        level = &children->front();
        folder = &folder->asFolder()->children.front();
        ++folders;
    }
    // Every folder of the chain was found, each with exactly one child.
    EXPECT_EQ(folders, levels);
    // The item's payload entry ("_0") must equal the encoding of the chain's only item.
    EXPECT_EQ(level->get<velmor::coding::Object>()->find("item")->get<velmor::coding::Object>()->entries().front().second,
              velmor::coding::encode(*node.allItems().begin()));
}

} // namespace
} // namespace sweepkit

#include "app/model/nodes/RemovedPaths.hpp"

#include <gtest/gtest.h>

namespace marrowdale {
namespace {

// Siblings whose names sort between a folder and what lies below it ("/a.b", "/a-b" before "/a/")
// must neither hide a removed folder from its entries nor pass for one of them.
TEST(RemovedPaths, AnEntryWentWithItsOwnPathOrAFolderHoldingIt) {
    const RemovedPaths removed({"/h/a/deep/x", "/h/a", "/h/a.b", "/h/a-b/y", "/h/ab", "/h/z/file"});
    struct Case {
        const char* path;
        bool contained;
        bool anyBelow;
    };
    const Case cases[] = {
        {"/h/a", true, false},      // removed whole: what was below it says nothing more
        {"/h/a/zz/x", true, false}, // below it, after "/h/a.b" and "/h/a-b/y" in byte order
        {"/h/a.b", true, false},
        {"/h/a.b/c", true, false},
        {"/h/a-b", false, true},
        {"/h/a-b/y", true, false},
        {"/h/a-b/y2", false, false},
        {"/h/ab", true, false},
        {"/h/abc", false, false},
        {"/h", false, true},
        {"/", false, true},
        {"/h/z", false, true},
        {"/h/z/file.old", false, false},
        {"/g", false, false},
        {"/i", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(removed.contains(c.path), c.contained) << c.path;
        EXPECT_EQ(removed.holdsAnyBelow(c.path), c.anyBelow) << c.path;
    }
}

TEST(RemovedPaths, NothingRemovedHoldsNothingAndTheRootHoldsEverything) {
    EXPECT_TRUE(RemovedPaths().empty());
    EXPECT_FALSE(RemovedPaths().contains("/a"));
    EXPECT_FALSE(RemovedPaths().holdsAnyBelow("/"));
    const RemovedPaths all({"/"});
    EXPECT_TRUE(all.contains("/"));
    EXPECT_TRUE(all.contains("/any/where"));
}

} // namespace
} // namespace marrowdale

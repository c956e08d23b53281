/*
 * Tests that an analysis result flattens its node tree into items and codes itself under fixed
 * field names, including a chain as deep as the path limit on a small stack. It also tests that a
 * finder engine codes as its case name over an empty dictionary. In the engine tests, keys that
 * are not case names are ignored. Decoding fails unless exactly one case name is left.
 */
#include "sdk/finder/AnalysisResult.hpp"
#include "sdk/finder/FileFinderEngine.hpp"

#include "platform/coding/JSON.hpp"
#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/SmallStack.hpp"
#include "sdk/finder/records/FolderChainNode.hpp"

#include <gtest/gtest.h>

namespace sweepkit {
namespace {

using velmor::URL;
namespace coding = velmor::coding;

// Only the size is set in the record, so the tests compare paths and sizes and nothing else of the
// metadata.
FileSystemItem item(const std::string& path, std::int64_t size = 0) {
    velmor::Stat stat;
    stat.st_size = size;
    return FileSystemItem{URL::fileURL(path), stat, true};
}

TEST(AnalysisResult, FlattenedItemsFollowTheNodesInWalkOrder) {
    AnalysisResult result;
    // Folder /d holds item a, an empty folder e and item b; item /c follows it. Folders add only
    // the items they hold, in walk order, so the expected list is a, b, c. The empty folder e adds
    // nothing, and the error has no effect on the list.
    result.nodes = {
        FileSystemNode::folder(URL::fileURL("/d"), 8192,
                               {FileSystemNode::item(item("/d/a")),
                                FileSystemNode::folder(URL::fileURL("/d/e"), 0, {}),
                                FileSystemNode::item(item("/d/b"))}),
        FileSystemNode::item(item("/c")),
    };
    result.errors = {ProcessingError{velmor::Error::posix(EACCES), "/x"}};
    auto items = result.flattenedItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].url.path(), "/d/a");
    EXPECT_EQ(items[1].url.path(), "/d/b");
    EXPECT_EQ(items[2].url.path(), "/c");
    EXPECT_TRUE(AnalysisResult{}.flattenedItems().empty());
}

TEST(AnalysisResult, CodesUnderItsFieldNames) {
    AnalysisResult result;
    result.nodes = {FileSystemNode::item(item("/c", 5))};
    result.errors = {ProcessingError{velmor::Error::posix(EACCES), "/x"}};
    result.isLastResult = true;
    auto value = coding::encode(result);
    auto* object = value.get<coding::Object>();
    ASSERT_NE(object, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, nested] : *object) {
        keys.push_back(key);
    }
    // Checks both the names and their order: the object's iteration must follow the order in which
    // encode set the fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"nodes", "errors", "isLastResult", "cancelled"}));

    // The value goes through JSON text and back, not just through a Value, so the nodes and the
    // error must survive parsing.
    auto decoded = coding::decode<AnalysisResult>(coding::fromJSON(coding::toJSON(value)));
    EXPECT_EQ(decoded.nodes, result.nodes);
    EXPECT_EQ(decoded.nodes[0].asItem()->metadata.st_size, 5);
    ASSERT_EQ(decoded.errors.size(), 1u);
    EXPECT_EQ(decoded.errors[0].error, velmor::Error::posix(EACCES));
    EXPECT_EQ(decoded.errors[0].path, "/x");
    EXPECT_TRUE(decoded.isLastResult);
    // cancelled was never set and keeps its default, false, through the round trip.
    EXPECT_FALSE(decoded.cancelled);
}

// A search that matches everything in a deep chain gives a result as deep as the path limit: its
// value is made, written as JSON text and destroyed without a call per level. The result itself is
// made and destroyed on this thread's stack.
TEST(AnalysisResult, AResultAsDeepAsThePathLimitIsWrittenAsJSONOnASmallStack) {
    // A stack overflow ends the process: the work runs in a fresh one.
    if (!velmor::testing::continuesInFreshProcess()) {
        return;
    }
    // With one folder per level, the chain is as deep as the path limit allows.
    const std::size_t levels = testing::deepestFolderChain;
    AnalysisResult result;
    result.nodes.push_back(testing::folderChain(levels));
    result.isLastResult = true;
    std::string text;
    auto work = [&] { text = coding::toJSON(coding::encode(result)); };
    // The encoding and the JSON writing both run on a 256 * 1024 = 262144 byte stack; a call per
    // level would overflow it at this depth.
    velmor::testing::onSmallStack(256 * 1024, work);

    // The outermost node is a folder, coded as its case name over positional fields, the first
    // under "_0".
    const std::string start = R"({"nodes":[{"folder":{"_0":)";
    EXPECT_EQ(text.substr(0, start.size()), start);
    // The text closes the innermost folder's array and case objects, then the outer nodes array,
    // then the remaining fields in their order.
    const std::string end = R"(]}}],"errors":[],"isLastResult":true,"cancelled":false})";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    std::size_t folders = 0;
    // The search restarts at at + 1, so each "folder": key is counted once; the chain should give
    // exactly levels of them.
    for (std::size_t at = text.find("\"folder\":"); at != std::string::npos; at = text.find("\"folder\":", at + 1)) {
        ++folders;
    }
    EXPECT_EQ(folders, levels);
    EXPECT_NE(text.find("/d/f"), std::string::npos) << "the deepest item is written too";
}

TEST(FileFinderEngine, CodesAsItsCaseNameOverAnEmptyDictionary) {
    EXPECT_EQ(allFileFinderEngines[0], FileFinderEngine::fileSystemTraversal);
    EXPECT_EQ(allFileFinderEngines[1], FileFinderEngine::spotlight);
    std::vector<FileFinderEngine> engines = {
        FileFinderEngine::spotlight, FileFinderEngine::fileSystemTraversal, FileFinderEngine::spotlight};
    auto value = coding::encode(engines);
    EXPECT_EQ(coding::toJSON(value), R"([{"spotlight":{}},{"fileSystemTraversal":{}},{"spotlight":{}}])");
    EXPECT_EQ(coding::decode<std::vector<FileFinderEngine>>(value), engines);
    // The extra key "unknown" is not a case name and is ignored, so exactly one case name remains
    // and decoding succeeds.
    EXPECT_EQ(coding::decode<FileFinderEngine>(
                  coding::Object{{"fileSystemTraversal", coding::Object{}}, {"unknown", 1}}),
              FileFinderEngine::fileSystemTraversal);
}

TEST(FileFinderEngine, DecodingNeedsExactlyOneCaseName) {
    const coding::Value invalid[] = {
        coding::Object{},
        coding::Object{{"fast", coding::Object{}}},
        coding::Object{{"spotlight", coding::Object{}}, {"fileSystemTraversal", coding::Object{}}},
    };
    // Each value holds zero case names ({} and {"fast"}) or two. Each one must throw the same
    // typeMismatch error; reaching ADD_FAILURE means no error was thrown.
    for (const auto& value : invalid) {
        try {
            coding::decode<FileFinderEngine>(value);
            ADD_FAILURE() << coding::toJSON(value);
        } catch (const coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), coding::DecodingError::Kind::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
}

} // namespace
} // namespace sweepkit

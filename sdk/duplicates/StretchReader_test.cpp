#include "sdk/duplicates/StretchReader.hpp"

#include "sdk/duplicates/pipeline/GroupingTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace sweepkit {
namespace {

// A walk of `count` files named by their numbers, which fails once it has given `failAfter`.
class NumberedFiles : public BaseFilesIterator {
public:
    explicit NumberedFiles(std::size_t count, std::size_t failAfter = std::numeric_limits<std::size_t>::max())
        : count_(count), failAfter_(failAfter) {}

    std::optional<Event> next() override {
        const std::size_t given = given_.load();
        if (given == failAfter_) {
            throw std::runtime_error("the walk failed");
        }
        if (given == count_) {
            return std::nullopt;
        }
        given_.store(given + 1);
        return Event::file("/f" + std::to_string(given), velmor::Stat{}, true);
    }

    std::size_t given() const { return given_.load(); }

private:
    std::size_t count_;
    std::size_t failAfter_;
    std::atomic<std::size_t> given_ = 0;
};

// Answers nothing: the walks here hold files alone.
class NoAnswers : public pipeline::DuplicateProcessorPipelineNode {
public:
    pipeline::DuplicateProcessorResult process(const Event&) override {
        return pipeline::DuplicateProcessorResult::notDuplicate();
    }
};

constexpr std::size_t stretch = 512;

std::string firstPath(const Stretch& taken) {
    return taken.reads.empty() ? "" : taken.reads.front().event.path();
}

// While the caller holds a stretch, the reader goes on reading the next ones, up to its bound; let
// go with stretches it read and nobody took, it stops, and the walk is not read to its end.
TEST(StretchReader, ReadsAheadWhileTheCallerHoldsAStretchAndStopsWhenLetGo) {
    std::vector<std::unique_ptr<BaseFilesIterator>> walks;
    walks.push_back(std::make_unique<NumberedFiles>(8 * stretch));
    const auto& walk = static_cast<const NumberedFiles&>(*walks.front());
    NoAnswers pipeline;
    pipeline::testing::CountingProbe probe;
    {
        StretchReader reader(walks, pipeline, probe);
        const std::optional<Stretch> first = reader.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->files, stretch);
        EXPECT_EQ(firstPath(*first), "/f0");
        // The next two stretches, read while the first is held.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (walk.given() < 3 * stretch && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(walk.given(), 3 * stretch);
    }
    // Two stretches waiting, and a third read while waiting for room, at most.
    EXPECT_LE(walk.given(), 4 * stretch);
}

// The stretches read before the walk failed are taken first, in order, then the failure, once; the
// files read since the last whole stretch are lost with the walk.
TEST(StretchReader, AFailureOfTheWalkComesAfterTheStretchesReadBeforeIt) {
    std::vector<std::unique_ptr<BaseFilesIterator>> walks;
    walks.push_back(std::make_unique<NumberedFiles>(4 * stretch, 2 * stretch + 100));
    walks.push_back(std::make_unique<NumberedFiles>(10));
    NoAnswers pipeline;
    pipeline::testing::CountingProbe probe;
    StretchReader reader(walks, pipeline, probe);
    const std::optional<Stretch> first = reader.next();
    const std::optional<Stretch> second = reader.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(firstPath(*first), "/f0");
    EXPECT_EQ(firstPath(*second), "/f" + std::to_string(stretch));
    EXPECT_THROW(reader.next(), std::runtime_error);
    EXPECT_FALSE(reader.next());
    // The walk after the failed one is not read.
    EXPECT_EQ(static_cast<const NumberedFiles&>(*walks.back()).given(), 0u);
}

} // namespace
} // namespace sweepkit

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sweepkit::pipeline {

// Work that processing the next few events is sure to do, gathered beforehand so that it can be
// done side by side on the pool: the digests that the grouping stages will compute for files that
// already share every cheaper identifier with another file. A stage asks for each piece of work
// once; `fulfil` runs every piece asked for since the last call and returns when all are done. The
// work keeps its own outcome, a failure included, for the processing to take later: nothing it
// throws leaves it.
//
// The stages are asked on the caller's thread and keep their state to that thread; only the work
// itself runs elsewhere, and it touches nothing but what it was given.
//
// The caller asks the stages about the events of a stretch in walk order, and again from the
// start after each `fulfil`, until nothing more is asked for: a digest known to be needed only once
// another is known is asked for in a later round. A stage works out what answering the stretch's
// events so far would have made of it in its `scratch`, forgotten at each `fulfil`, since asking
// changes nothing of the stage itself.
class Lookahead {
public:
    Lookahead() = default;
    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;
    // Runs the pieces of work registered with `atEnd`.
    ~Lookahead();

    // Asks for `work` that reads about `bytes`: a few pieces of large work get a thread each, while
    // small pieces are handed out only many at a time, as handing one over costs more than doing it.
    void request(std::function<void()> work, std::uint64_t bytes = 0) {
        pending_.push_back(std::move(work));
        pendingCost_ += pieceCost + bytes;
    }
    // Whether anything was asked for since the last `fulfil`.
    bool hasWork() const { return !pending_.empty(); }
    // Runs what was asked for, spread over up to `width` threads with the caller's among them.
    // Where the pool cannot take more work, the rest runs here. Any other failure to hand out work
    // (out of memory) is thrown once the threads already started have stopped; pieces not started
    // by then are dropped, and the processing does that work itself.
    void fulfil(std::size_t width);
    // Runs `cleanup` when this lookahead ends, once for each `owner`: a stage drops what was worked
    // out for it and not taken.
    void atEnd(const void* owner, std::function<void()> cleanup);

    // What `owner` worked out so far in this round about the events it was asked about: a `State`,
    // made empty the first time the owner asks for it in a round. The events it was asked about
    // stay where they are until the next `fulfil`, so a state may point at them.
    template <typename State> State& scratch(const void* owner) {
        std::shared_ptr<void>& slot = scratch_[owner];
        if (!slot) {
            slot = std::make_shared<State>();
        }
        return *static_cast<State*>(slot.get());
    }

private:
    // The cost of a piece beside its bytes, counted in bytes read: opening and closing a file.
    static constexpr std::uint64_t pieceCost = 4096;

    std::vector<std::function<void()>> pending_;
    std::uint64_t pendingCost_ = 0;
    std::unordered_map<const void*, std::shared_ptr<void>> scratch_;
    std::vector<std::pair<const void*, std::function<void()>>> cleanups_;
};

} // namespace sweepkit::pipeline

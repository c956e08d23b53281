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
// another is known is asked for in a later round. A stage works out in its `scratch` what
// answering the stretch's events would make of it, since asking changes nothing of the stage
// itself. The scratch is kept from round to round: an event already placed in it is placed again
// the same way, and one placed only now, as its identifier has just become known, joins the same
// groups as it would have in walk order, since which events share a group does not depend on the
// order they meet in.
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
    // Pieces asked for since the last `fulfil`.
    std::size_t requested() const { return pending_.size(); }
    // Says that what was just asked for may let a stage after the asking one ask for more, so that
    // the stretch is worth asking about again once it is done.
    void mayLeadFurther() { askedLeadsFurther_ = true; }
    // Whether the work of the last `fulfil` may let a stage ask for more: when no piece of it
    // could, asking about the stretch again would ask for nothing.
    bool worthAnotherRound() const { return fulfilledLeadsFurther_; }
    // Runs what was asked for, spread over up to `width` threads with the caller's among them.
    // Where the pool cannot take more work, the rest runs here. Any other failure to hand out work
    // (out of memory) is thrown once the threads already started have stopped; pieces not started
    // by then are dropped, and the processing does that work itself.
    void fulfil(std::size_t width);
    // Runs `cleanup` when this lookahead ends, once for each `owner`: a stage drops what was worked
    // out for it and not taken. Only the first cleanup of an owner is kept, or even made.
    template <typename Cleanup> void atEnd(const void* owner, Cleanup&& cleanup) {
        if (!hasCleanup(owner)) {
            cleanups_.emplace_back(owner, std::forward<Cleanup>(cleanup));
        }
    }

    // What `owner` worked out so far about the events it was asked about: a `State`, made empty
    // the first time the owner asks for it. The events it was asked about stay where they are as
    // long as the lookahead, so a state may point at them.
    template <typename State> State& scratch(const void* owner) {
        std::shared_ptr<void>& slot = scratch_[owner];
        if (!slot) {
            slot = std::make_shared<State>();
        }
        return *static_cast<State*>(slot.get());
    }

private:
    bool hasCleanup(const void* owner) const;

    // The cost of a piece beside its bytes, counted in bytes read: opening and closing a file.
    static constexpr std::uint64_t pieceCost = 4096;
    // Less work than this is done on the caller's thread alone: handing it over costs more.
    // Twelve small files.
    static constexpr std::uint64_t costPerThread = 12 * (pieceCost + 4000);

    std::vector<std::function<void()>> pending_;
    std::uint64_t pendingCost_ = 0;
    // Whether the pieces asked for, and those of the last `fulfil`, may lead further.
    bool askedLeadsFurther_ = false;
    bool fulfilledLeadsFurther_ = true;
    std::unordered_map<const void*, std::shared_ptr<void>> scratch_;
    std::vector<std::pair<const void*, std::function<void()>>> cleanups_;
};

} // namespace sweepkit::pipeline

#pragma once

#include <cstdint>
#include <sys/types.h>

namespace velmor {

// A place in line among the processes waiting for one lock file, so that they take it in the order
// they asked for it: flock itself hands a lock to whoever asks first once it is free, which is most
// often the holder that just let it go and asks again straight away.
//
// A place is a ticket counted in the lock file itself: its first bytes keep the last ticket given,
// the last place passed and how many times the lock was taken, changed only under a brief record
// lock on byte 0, so the order is the order of asking whatever any clock says. A place once passed (its
// waiter stopped, say) is passed by every waiter after, so it holds the line up once, not once for each of
// them.
//
// A waiter holds its place as a shared record lock on the byte at its ticket; the lock is on the
// open file description, so threads and processes queue alike, and it goes when the descriptor
// closes, with a waiter that dies. A waiter that cannot have a ticket (no such locks on the file
// system, no write access, the record held by one stopped in the middle of taking one) is out of
// line, and `someoneAhead` is always false for it.
class LockQueue {
public:
    // Joins the line for the lock file open at `lockFile`, which must stay open while this lives.
    explicit LockQueue(int lockFile);
    ~LockQueue();
    LockQueue(const LockQueue&) = delete;
    LockQueue& operator=(const LockQueue&) = delete;

    // Whether another waiter asked before this one and still waits, and was not passed.
    bool someoneAhead();
    // Whether this waiter's own place was passed, as `someoneAhead` last saw: it let its turn go by,
    // and it has to join again at the end.
    bool passed() const;
    void rejoin();
    // Marks the first place ahead of this one passed, for every waiter from now on: for a waiter
    // that took the lock after the one at that place let its turn go by for a whole patience.
    void passFirstAhead();
    // Leaves the line, once the lock is taken or given up.
    void leave();
    // Counts one more taking of the lock, for the waiters to see it change hands: for a writer that
    // has just taken it.
    void markTaking();
    // How many times the lock was taken, as the record says now (as last read, when it cannot be
    // read): a waiter that sees it move knows the lock changed hands. Joining the line or passing
    // a place does not move it.
    std::uint64_t takings();

private:
    void join();
    // The first place held in [from, to), or 0.
    off_t firstPlaceIn(off_t from, off_t to) const;

    int file_;
    off_t place_ = 0;           // 0: not in line
    off_t passed_ = 0;          // the last place passed, as last read
    std::uint64_t takings_ = 0; // as last read
};

} // namespace velmor

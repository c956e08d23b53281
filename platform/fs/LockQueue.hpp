#pragma once

#include <cstdint>
#include <sys/types.h>

namespace velmor {

// A place in line among the processes waiting for one lock file, so that they take it in the order
// they asked for it: flock itself hands a lock to whoever asks first once it is free, which is most
// often the holder that just let it go and asks again straight away.
//
// A place is a ticket counted in the lock file itself: its first bytes keep the last ticket given
// and the last place passed, changed only under a brief record lock on byte 0, so the order is the
// order of asking whatever any clock says. A waiter holds its place as a shared record lock on the
// byte at its ticket; the lock is on the open file description, so threads and processes queue
// alike, and it goes when the descriptor closes, with a waiter that dies. A waiter that cannot have
// a ticket (no such locks on the file system, no write access, the record held by one stopped in
// the middle of taking one) is out of line, and `someoneAhead` is always false for it.
class LockQueue {
public:
    // Joins the line for the lock file open at `lockFile`, which must stay open while this lives.
    explicit LockQueue(int lockFile);
    ~LockQueue();
    LockQueue(const LockQueue&) = delete;
    LockQueue& operator=(const LockQueue&) = delete;

    // Whether another waiter asked before this one and still waits.
    bool someoneAhead();
    // Leaves the line, once the lock is taken or given up.
    void leave();

private:
    void join();

    int file_;
    off_t place_ = 0; // 0: not in line
};

} // namespace velmor

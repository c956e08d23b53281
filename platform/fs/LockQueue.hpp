#pragma once

#include <sys/types.h>

namespace velmor {

// A place in line among the processes waiting for one lock file, so that they take it in the order
// they asked for it: flock itself hands a lock to whoever asks first once it is free, which is most
// often the holder that just let it go and asks again straight away.
//
// A place is a shared record lock on one byte of the lock file, at an offset taken from the system
// clock when the wait began; the lock is on the open file description, so threads and processes
// queue alike, and it goes when the descriptor closes, with a waiter that dies. It needs no more
// than read access and writes nothing. Where the file system has no such locks the waiter is out of
// line, and `someoneAhead` is always false.
class LockQueue {
public:
    // Joins the line for the lock file open at `lockFile`, which must stay open while this lives.
    explicit LockQueue(int lockFile);
    ~LockQueue();
    LockQueue(const LockQueue&) = delete;
    LockQueue& operator=(const LockQueue&) = delete;

    // Whether another waiter asked before this one and still waits.
    bool someoneAhead() const;
    // Leaves the line, once the lock is taken or given up.
    void leave();

private:
    int file_;
    off_t place_ = 0; // 0: not in line
};

} // namespace velmor

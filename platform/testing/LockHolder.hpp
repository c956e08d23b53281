#pragma once

#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmor::testing {

// A process that takes an exclusive flock on a folder and on every entry in it that it can open,
// as `user` when one is given (needs root), and holds them until released or destroyed: what a
// user out to hold off the folder's writers can do, or a writer stopped while it held its lock.
// With `Newcomers::lockShared` it also takes a shared flock on every entry made in the folder while
// it holds, as soon as it can open one: what a user out to hold a writer's new temporary file can do.
// The child allocates nothing after the fork (the entries are listed before it), so threads of
// the test process cannot leave it waiting on a lock of theirs; it ends on its own after a minute.
class LockHolder {
public:
    enum class Newcomers { ignored, lockShared };

    explicit LockHolder(const std::string& folder, std::optional<uid_t> user = std::nullopt,
                        Newcomers newcomers = Newcomers::ignored) {
        std::vector<std::string> names;
        if (DIR* entries = ::opendir(folder.c_str())) {
            while (const struct ::dirent* entry = ::readdir(entries)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(entries);
        }
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                         ::setresuid(*user, *user, *user) != 0)) {
                ::_exit(125);
            }
            unsigned char held = 0;
            int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Watched before anything is reported, so no entry made after the report goes unseen.
            const int created = newcomers == Newcomers::lockShared ? ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1;
            if (created >= 0 && ::inotify_add_watch(created, folder.c_str(), IN_CREATE) < 0) {
                ::_exit(1);
            }
            if (directory >= 0 && ::flock(directory, LOCK_EX | LOCK_NB) == 0) {
                ++held;
            }
            for (const auto& name : names) {
                int entry = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (entry >= 0 && ::flock(entry, LOCK_EX | LOCK_NB) == 0) {
                    ++held;
                }
            }
            if (::write(ready[1], &held, 1) != 1) {
                ::_exit(1);
            }
            struct ::pollfd waits[2] = {{release[0], POLLIN, 0}, {created, POLLIN, 0}};
            const nfds_t count = created >= 0 ? 2 : 1;
            struct ::timespec start {};
            struct ::timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            now = start;
            while (now.tv_sec - start.tv_sec < 60 &&
                   ::poll(waits, count, static_cast<int>(60 - (now.tv_sec - start.tv_sec)) * 1000) >= 0 &&
                   waits[0].revents == 0) {
                alignas(struct ::inotify_event) char events[4096];
                ssize_t length = count == 2 ? ::read(created, events, sizeof events) : 0;
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const struct ::inotify_event*>(events + at);
                    if (event->len > 0) {
                        // Kept open, so the lock lasts as long as the holder.
                        int entry = ::openat(directory, event->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                        if (entry >= 0) {
                            ::flock(entry, LOCK_SH | LOCK_NB);
                        }
                    }
                    at += static_cast<ssize_t>(sizeof(struct ::inotify_event) + event->len);
                }
                ::clock_gettime(CLOCK_MONOTONIC, &now);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        unsigned char held = 0;
        struct ::pollfd answer {
            ready[0], POLLIN, 0
        };
        if (child_ > 0 && ::poll(&answer, 1, 10000) == 1 && ::read(ready[0], &held, 1) == 1) {
            held_ = held;
        }
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // How many locks the holder took (the folder and the entries it could open); nothing when it
    // did not start or could not take the user's identity.
    std::optional<int> locksHeld() const { return held_; }

    // Ends the holder and with it its locks. Harmless when it is gone.
    void release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (child_ > 0) {
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    std::optional<int> held_;
};

// Runs `call` on a thread while `holder` holds its locks and tells whether it returned within
// `seconds`, a bound for a wait that would not end: far above a writer's few seconds of patience on a
// busy machine, and below the holder's own minute. When it did not, the holder is released, so the
// call ends and the test can go on to fail.
template <typename Call> bool returnsWhileHeld(LockHolder& holder, Call&& call, double seconds = 40) {
    auto running = std::async(std::launch::async, std::forward<Call>(call));
    const bool returned =
        running.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    if (!returned) {
        holder.release();
    }
    running.get();
    return returned;
}

} // namespace velmor::testing

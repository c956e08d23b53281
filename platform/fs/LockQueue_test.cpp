#include "platform/fs/LockQueue.hpp"

#include "platform/error/Error.hpp"
#include "platform/fs/AtomicFile.hpp"
#include "platform/fs/Descriptor.hpp"
#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "platform/testing/WaitUntil.hpp"
#include "platform/testing/Watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The writers' line, through `lockWriters`: each rule of it has a test here that fails every time
// without that rule, with a short patience and holds chosen so that timing cannot hide its absence.
namespace velmor {
namespace {

using velmor::testing::TemporaryDirectory;

// How many places the line of the writers' lock open at `lockFile` holds between `from` and `to` (0:
// to the end): each is a shared lock on one byte, and this descriptor's test for an exclusive lock
// meets one of them at a time.
int placesInLine(int lockFile, off_t from = 1, off_t to = 0) {
    if (to != 0 && to <= from) {
        return 0;
    }
    struct ::flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = from;
    range.l_len = to == 0 ? 0 : to - from;
    if (::fcntl(lockFile, F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) {
        return 0;
    }
    const off_t met = range.l_start;
    return 1 + placesInLine(lockFile, from, met) + placesInLine(lockFile, met + 1, to);
}

// Waits until the line of the writers' lock of "value" in `dir` holds `places` places.
bool waitForPlacesInLine(const TemporaryDirectory& dir, int places) {
    Descriptor lockFile(::open((dir / ".value.velmor-lock").c_str(), O_RDONLY | O_CLOEXEC));
    return lockFile && velmor::testing::waitUntil([&] { return placesInLine(lockFile.get()) == places; }, 60);
}

// Takes the writers' lock of "value" in `dir`, lets a waiter line up for it, then lets it go and asks
// again at once: expects the waiter to take it first.
void expectTheWaiterGoesFirst(const TemporaryDirectory& dir, int folder, const std::string& what) {
    // Far above a waiter's wake-up under the sanitizers on a busy machine, so that no waiter is
    // passed for being slow to take its turn.
    constexpr std::chrono::milliseconds patience{5000};
    std::optional<Descriptor> held(lockWriters(folder, dir.path(), "value", 0600, patience));
    std::atomic<bool> waiterTook{false};
    std::string waiterError;
    std::thread waiter([&] {
        try {
            Descriptor taken = lockWriters(folder, dir.path(), "value", 0600, patience);
            waiterTook = true;
        } catch (const ErrorException& error) {
            waiterError = error.error().description();
        }
    });
    // Once the waiter is in line.
    EXPECT_TRUE(waitForPlacesInLine(dir, 1)) << what;
    held.reset();
    try {
        Descriptor again = lockWriters(folder, dir.path(), "value", 0600, patience);
        EXPECT_TRUE(waiterTook) << what << ": the writer that let go took the lock back first";
    } catch (const ErrorException& error) {
        ADD_FAILURE() << what << ": " << error.error().description();
    }
    waiter.join();
    EXPECT_EQ(waiterError, "") << what;
}

// A writer that lets the lock go and asks for it again at once comes after one already waiting for
// it: without a line, it takes the lock again before the waiter has even woken, and a stream of such
// writers can keep a waiter from its turn for as long as they like.
TEST(LockQueue, AWriterAskingAgainAtOnceComesAfterTheOneWaiting) {
    TemporaryDirectory dir;
    Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int round = 0; round < 10; ++round) {
        expectTheWaiterGoesFirst(dir, folder.get(), "round " + std::to_string(round));
    }
}

// The line's record, as the lock file's first bytes keep it: the last ticket given and the last
// place passed, least significant byte first.
std::string lineRecord(std::uint64_t lastTicket, std::uint64_t passed) {
    std::string bytes;
    for (std::uint64_t field : {lastTicket, passed}) {
        for (int index = 0; index < 8; ++index, field >>= 8) {
            bytes.push_back(static_cast<char>(field & 0xff));
        }
    }
    return bytes;
}

// Whatever a lock file holds (a damaged record, one at the end of its count, or what some other
// program wrote there), the line starts again from it: no writer waits for a place it can never
// reach, and the order of asking holds.
TEST(LockQueue, ALockFileHoldingAnythingElseStillKeepsTheOrder) {
    velmor::testing::Watchdog watchdog{"writers lining up on a damaged lock file", 120};
    struct Case {
        const char* what;
        std::string contents;
    };
    const Case cases[] = {
        {"every bit set", std::string(16, '\xff')},
        {"a place passed past the last ticket", lineRecord(5, std::uint64_t{1} << 40)},
        {"the last ticket before the count starts again", lineRecord((std::uint64_t{1} << 62) - 1, 0)},
        {"the last ticket an offset can hold", lineRecord((std::uint64_t{1} << 63) - 1, 0)},
        {"part of a record", std::string("\x07\x00\x00", 3)},
        {"text", "a lock file of another kind\n"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory dir;
        Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::chmod(dir.writeFile(".value.velmor-lock", c.contents).c_str(), 0600);
        expectTheWaiterGoesFirst(dir, folder.get(), c.what);
    }
}

// Writers ahead in line that each hold the lock briefly keep a waiter from its turn for longer than
// its patience, all told: it waits its turn all the same, since its patience runs from the last
// hand-over it saw. Each hold is a tenth of the patience, and the holds ahead add up to more than
// the patience and its grace: a waiter counting from the start of its wait would fail, or take the
// lock out of turn.
TEST(LockQueue, ThePatienceRunsFromTheLastHandOverSoBriefHoldersAheadFailNoOne) {
    TemporaryDirectory dir;
    Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    constexpr std::chrono::milliseconds patience{1000};
    constexpr auto hold = patience / 10;
    constexpr int holdersAhead = 14;
    std::optional<Descriptor> held(lockWriters(folder.get(), dir.path(), "value"));
    std::atomic<int> takings{0};
    std::mutex errorsLock;
    std::vector<std::string> errors;
    auto failed = [&](const ErrorException& error) {
        std::lock_guard lock(errorsLock);
        errors.push_back(error.error().description());
    };
    std::vector<std::thread> holders;
    for (int holder = 0; holder < holdersAhead; ++holder) {
        holders.emplace_back([&] {
            try {
                Descriptor taken =
                    lockWriters(folder.get(), dir.path(), "value", 0600, std::chrono::hours(1));
                ++takings;
                std::this_thread::sleep_for(hold);
            } catch (const ErrorException& error) {
                failed(error);
            }
        });
    }
    ASSERT_TRUE(waitForPlacesInLine(dir, holdersAhead));
    int takingsBeforeTheWaiter = -1;
    std::thread waiter([&] {
        try {
            Descriptor taken = lockWriters(folder.get(), dir.path(), "value", 0600, patience);
            takingsBeforeTheWaiter = takings;
        } catch (const ErrorException& error) {
            failed(error);
        }
    });
    EXPECT_TRUE(waitForPlacesInLine(dir, holdersAhead + 1));
    held.reset();
    for (auto& holder : holders) {
        holder.join();
    }
    waiter.join();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(takingsBeforeTheWaiter, holdersAhead) << "the waiter took the lock out of turn";
}

// Writers joining the line behind a waiter change nothing of the lock: a holder that keeps it is
// given up on after one patience however many join meanwhile, and the waiter says it was held.
TEST(LockQueue, WritersJoiningTheLineAreNoHandOver) {
    TemporaryDirectory dir;
    Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    constexpr std::chrono::milliseconds patience{300};
    std::optional<Descriptor> held(lockWriters(folder.get(), dir.path(), "value"));
    Descriptor lockFile(::open((dir / ".value.velmor-lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lockFile);
    std::atomic<bool> waiting{true};
    std::string waiterError;
    std::thread waiter([&] {
        try {
            Descriptor taken = lockWriters(folder.get(), dir.path(), "value", 0600, patience);
        } catch (const ErrorException& error) {
            waiterError = error.error().description();
        }
        waiting = false;
    });
    // Until the waiter gives up, which it does at the latest at the bound of its whole wait.
    while (waiting) {
        LockQueue joining(lockFile.get());
        std::this_thread::sleep_for(patience / 10);
    }
    waiter.join();
    EXPECT_NE(waiterError.find("without letting it go"), std::string::npos) << waiterError;
}

constexpr const char* lockFolderVariable = "VELMOR_TEST_LOCK_FOLDER";

// What a wall clock set apart by an hour either way does to the order of the writers: nothing. The
// writer in a child process sees its clock an hour ahead or behind the parent's, as a step of the
// system clock between their askings would show it; the one that asked first takes the lock first.
TEST(LockQueue, WritersTakeTheLockInTheOrderTheyAskedWhateverTheirClocksSay) {
    // Past any wait here: no one is passed for being slow to take its turn.
    constexpr std::chrono::milliseconds patience{60000};
    if (velmor::testing::isChildTestRun()) {
        const std::string folderPath = std::getenv(lockFolderVariable);
        Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Descriptor held = lockWriters(folder.get(), folderPath, "value", 0600, patience);
        std::ofstream(folderPath + "/child-took");
        return;
    }
    struct Case {
        int shiftSeconds;
        bool childAsksFirst;
    };
    for (const Case c : {Case{3600, true}, Case{-3600, false}}) {
        SCOPED_TRACE("clock shifted by " + std::to_string(c.shiftSeconds) + " s");
        TemporaryDirectory dir;
        Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::optional<Descriptor> held(lockWriters(folder.get(), dir.path(), "value", 0600, patience));
        pid_t child = -1;
        auto startChild = [&] {
            std::string asanOptions =
                std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
            // The preloaded clock comes before the sanitizer's runtime, which asks to be first.
            child = velmor::testing::startCurrentTestInChild(
                {std::string(lockFolderVariable) + "=" + dir.path()},
                {"/usr/bin/env", std::string("LD_PRELOAD=") + VELMOR_SHIFTED_CLOCK_LIBRARY,
                 "VELMOR_TEST_CLOCK_SHIFT=" + std::to_string(c.shiftSeconds),
                 "ASAN_OPTIONS=" + asanOptions + ":verify_asan_link_order=0"});
            ASSERT_GT(child, 0);
        };
        std::optional<bool> childWentFirst;
        std::string parentError;
        auto parentWriter = [&] {
            try {
                Descriptor taken = lockWriters(folder.get(), dir.path(), "value", 0600, patience);
                childWentFirst = velmor::testing::exists(dir / "child-took");
            } catch (const ErrorException& error) {
                parentError = error.error().description();
            }
        };
        std::optional<std::thread> parent;
        if (c.childAsksFirst) {
            startChild();
            ASSERT_TRUE(waitForPlacesInLine(dir, 1));
            parent.emplace(parentWriter);
        } else {
            parent.emplace(parentWriter);
            ASSERT_TRUE(waitForPlacesInLine(dir, 1));
            startChild();
        }
        EXPECT_TRUE(waitForPlacesInLine(dir, 2));
        held.reset();
        parent->join();
        EXPECT_EQ(velmor::testing::waitForChildTest(child), 0);
        EXPECT_EQ(parentError, "");
        EXPECT_EQ(childWentFirst, std::optional<bool>(c.childAsksFirst));
    }
}

// A waiter ahead in line that never takes its turn (stopped, say) holds the others off for one
// patience, not for ever: the lock is free, so they take it once the patience has run.
TEST(LockQueue, AWaiterThatLetsItsTurnPassIsPassed) {
    TemporaryDirectory dir;
    Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    constexpr std::chrono::milliseconds patience{300};
    lockWriters(folder.get(), dir.path(), "value", 0600, patience);
    Descriptor lockFile(::open((dir / ".value.velmor-lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lockFile);
    LockQueue stalled(lockFile.get());
    ASSERT_TRUE(waitForPlacesInLine(dir, 1));
    EXPECT_NO_THROW(lockWriters(folder.get(), dir.path(), "value", 0600, patience));
}

// A waiter stopped in line (SIGSTOP, a frozen group) holds off the first writer behind it for one
// patience, which then passes it; the writers after it pass it too and wait for no patience of
// their own: theirs is so long here that waiting it out would outlast the test's bound many times.
TEST(LockQueue, AWaiterStoppedInLineHoldsOffOnlyTheFirstWriterBehindIt) {
    if (velmor::testing::isChildTestRun()) {
        const std::string folderPath = std::getenv(lockFolderVariable);
        Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        lockWriters(folder.get(), folderPath, "value", 0600, std::chrono::hours(1));
        return;
    }
    TemporaryDirectory dir;
    Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::optional<Descriptor> held(lockWriters(folder.get(), dir.path(), "value"));
    const pid_t stopped =
        velmor::testing::startCurrentTestInChild({std::string(lockFolderVariable) + "=" + dir.path()});
    ASSERT_GT(stopped, 0);
    ASSERT_TRUE(waitForPlacesInLine(dir, 1));
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    held.reset();

    EXPECT_NO_THROW(lockWriters(folder.get(), dir.path(), "value", 0600, std::chrono::milliseconds(200)));
    constexpr int laterWrites = 5;
    std::atomic<int> done{0};
    std::string laterError;
    std::thread later([&] {
        try {
            for (int write = 0; write < laterWrites; ++write) {
                lockWriters(folder.get(), dir.path(), "value", 0600, std::chrono::hours(1));
                ++done;
            }
        } catch (const ErrorException& error) {
            laterError = error.error().description();
        }
    });
    EXPECT_TRUE(velmor::testing::waitUntil([&] { return done == laterWrites; }, 30))
        << done << " of " << laterWrites << " later writes were done";
    // The stopped waiter goes, and with it its place, should a later writer still wait behind it.
    ::kill(stopped, SIGKILL);
    later.join();
    EXPECT_EQ(laterError, "");
    EXPECT_EQ(velmor::testing::waitForChildTest(stopped), 128 + SIGKILL);
}

} // namespace
} // namespace velmor

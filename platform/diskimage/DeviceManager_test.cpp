#include "platform/diskimage/DeviceManager.hpp"

#include "platform/testing/LocalSocket.hpp"
#include "platform/testing/PrivilegeDrop.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::diskimage {
namespace {

// A manager that stopped leaves its socket bound to nothing; whoever may connect is refused there,
// and whoever may not is told by the kernel's socket diagnostics, where nothing listens at that
// file, as long as they list the network namespace the manager would run in. No socket's name can
// make a stopped manager look alive.
TEST(DeviceManagerTest, TellsAStoppedManagerFromOneThatRuns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to probe as another user too";
    }
    testing::TemporaryDirectory folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string dead = folder / "dead";
    const std::string live = folder / "live";
    const int deadSocket = testing::boundLocalSocket(dead, -1);
    const int liveSocket = testing::boundLocalSocket(live, 4);
    ASSERT_GE(deadSocket, 0);
    ASSERT_GE(liveSocket, 0);
    // As a manager's socket is: only its owner may connect.
    ASSERT_EQ(::chmod(dead.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(live.c_str(), 0755), 0);
    const std::string missing = folder / "missing";
    // The kernel's text table of sockets prints an abstract name raw: this one adds a row that
    // seems to listen at the dead socket's path.
    const int forger = testing::abstractLocalListener(std::string(1, '\0') + "x\n0000000000000000: 00000002 00000000 00010000 0005 01 1 " + dead);
    ASSERT_GE(forger, 0);

    struct Case {
        std::string socket;
        bool asAnotherUser;
        bool inANetworkOfItsOwn;
        std::string systemNetwork;
        std::optional<std::string> absence;
    };
    const std::string systemNetwork = "/proc/1/net/unix";
    const Case cases[] = {
        {missing, false, false, systemNetwork, missing + " is missing"},
        {dead, false, false, systemNetwork, "nothing answers at " + dead},
        {live, false, false, systemNetwork, std::nullopt},
        {dead, true, false, systemNetwork, "nothing listens at " + dead},
        {live, true, false, systemNetwork, std::nullopt},
        // The sockets of another network namespace are not listed: there is no telling, and the
        // manager is taken to run.
        {dead, true, true, systemNetwork, std::nullopt},
        // Nor without knowing the namespace the manager runs in.
        {dead, true, false, folder / "no-such-entry", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string trace = c.socket + (c.asAnotherUser ? " as another user" : "") +
                                  (c.inANetworkOfItsOwn ? " in a network namespace of its own" : "") + " with " +
                                  c.systemNetwork;
        if (!c.asAnotherUser) {
            EXPECT_EQ(deviceManagerAbsence(c.socket, c.systemNetwork), c.absence) << trace;
            continue;
        }
        // 0: as expected, 1: otherwise.
        const int outcome = testing::runInChildProcess([&] {
            if (c.inANetworkOfItsOwn && ::unshare(CLONE_NEWNET) != 0) {
                return 124;
            }
            return testing::runAsUnprivilegedUser(
                [&] { return deviceManagerAbsence(c.socket, c.systemNetwork) == c.absence ? 0 : 1; });
        });
        ASSERT_NE(outcome, 124) << "cannot make a network namespace here";
        ASSERT_NE(outcome, 125) << "cannot run as another user here";
        EXPECT_EQ(outcome, 0) << trace;
    }
    ::close(forger);
    ::close(deadSocket);
    ::close(liveSocket);
}

} // namespace
} // namespace velmor::diskimage

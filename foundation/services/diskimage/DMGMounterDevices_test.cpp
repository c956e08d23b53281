// The disk-image operations against udisks2 on real loop devices. ctest's fixture (see
// platform/diskimage/udisks-services.sh) starts the services and hands their state folder in
// VELMOR_UDISKS_STATE.
#include "foundation/core/log/RecordingLogger.hpp"
#include "foundation/services/diskimage/ASIFEjectRetrier.hpp"
#include "foundation/services/diskimage/ASIFMounter.hpp"
#include "foundation/services/diskimage/DMGMounter.hpp"
#include "foundation/services/diskimage/DMGMounterError.hpp"
#include "foundation/services/diskimage/DMGUnmounter.hpp"
#include "foundation/services/diskimage/DiskImageTool.hpp"
#include "platform/diskimage/BlockDevices.hpp"
#include "platform/dispatch/ManualTimerService.hpp"
#include "platform/fs/MountTable.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmor {
namespace {

// Points every test at the udisks2 instance that ctest's fixture started, and in TearDown detaches
// whatever loop devices a test left behind, so a failed assertion does not leave devices attached
// for the tests that follow.
class DMGMounterDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* state = std::getenv("VELMOR_UDISKS_STATE");
        if (state == nullptr) {
            // Without the variable the test is not running under the fixture, so it is skipped
            // rather than failed.
            GTEST_SKIP() << "run through ctest, whose fixture starts udisks2 on a private bus";
        }
        std::string reason;
        // A skip file in the state folder ends every test as skipped, with its first line as the
        // reason.
        if (std::ifstream skip(std::string(state) + "/skip"); skip && std::getline(skip, reason)) {
            GTEST_SKIP() << reason;
        }
        std::string address;
        std::ifstream addressFile(std::string(state) + "/address");
        ASSERT_TRUE(std::getline(addressFile, address)) << "the fixture left no bus address in " << state;
        // DBUS_SYSTEM_BUS_ADDRESS sends system-bus clients to the private bus. It is set only
        // after both skip checks pass, which is why environment is optional.
        environment.emplace(testing::ScopedEnvironment::Settings{{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    }

    void TearDown() override {
        // The held descriptor is closed first: while it is open, the device or a file on its
        // volume stays busy and cannot be unmounted or detached.
        if (busy >= 0) {
            ::close(busy);
        }
        // Whatever a failed test left attached goes, mounts first.
        devices.push_back(device);
        for (const std::string& image : images) {
            // losetup -j lists every device backed by the image file, including devices the code
            // under test attached but never reported to the test. -n drops the header and -O NAME
            // keeps only the device path.
            std::istringstream names(
                Process::run("/usr/sbin/losetup", {"-n", "-O", "NAME", "-j", image}).standardOutput);
            for (std::string name; std::getline(names, name);) {
                devices.push_back(name);
            }
        }
        for (const std::string& attached : devices) {
            // substr(5) strips "/dev/" to give the bare name that backingFile takes. A device with
            // no backing file is already detached and is passed over.
            if (attached.empty() || !BlockDevices().backingFile(attached.substr(5))) {
                continue;
            }
            // MNT_DETACH unmounts lazily, even if the volume is busy, so losetup -d below is not
            // held up by a mount that is still in place.
            for (const auto& mount : readMountTable()) {
                if (mount.source == attached) {
                    ::umount2(mount.mountPoint.c_str(), MNT_DETACH);
                }
            }
            Process::run("/usr/sbin/losetup", {"-d", attached});
        }
    }

    std::optional<testing::ScopedEnvironment> environment;
    testing::TemporaryDirectory folder;
    // The /dev path of the single device a test attaches. TearDown uses it if the test ends early.
    std::string device;
    // The devices and image files of a test that attaches more than one image.
    std::vector<std::string> devices;
    // TearDown asks losetup for every device backed by each of these files.
    std::vector<std::string> images;
    // -1 means no descriptor is held. Otherwise it holds the device or a file on its volume open,
    // which keeps the eject from going through.
    int busy = -1;
};

TEST_F(DMGMounterDevicesTest, TheSecondKindAttachesAnImageAndEjectsItOnRelease) {
    folder.writeFile("content/hello.txt", "hello\n");
    // 16 << 20 bytes = 16 MiB of zeros, which mkfs.ext4 then formats.
    const std::string image = folder.writeFile("data.img", std::string(16 << 20, '\0'));
    // -d copies the content folder into the new filesystem, so hello.txt can be read back through
    // the mount.
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", image}).terminationStatus, 0);
    auto logger = std::make_shared<testing::RecordingLogger>();
    // The factory hands out the same recording logger for every name, so the test can check that
    // nothing at all was logged.
    const LoggerFactory factory = [logger](const std::string&) -> std::shared_ptr<Logger> { return logger; };

    auto mount = ASIFMounter::attach(URL::fileURL(image), std::nullopt, true, factory);
    ASSERT_EQ(mount->partitions().size(), 1u);
    const DMGPartition partition = mount->partitions().front();
    ASSERT_TRUE(partition.devEntry() && partition.mountPoint() && partition.wholeDiskDevEntry());
    // wholeDiskDevEntry is a bare name, while TearDown needs the /dev path.
    device = "/dev/" + *partition.wholeDiskDevEntry();
    EXPECT_EQ(BlockDevices().backingFile(*partition.wholeDiskDevEntry()), image);
    std::ifstream file(partition.mountPoint()->path() + "/hello.txt");
    std::string line;
    EXPECT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "hello");
    file.close();

    // Dropping the only reference is what ejects the image. The checks that follow show the device
    // freed, the partition gone, no retry left pending and no line logged.
    mount.reset();
    EXPECT_EQ(BlockDevices().backingFile(*partition.wholeDiskDevEntry()), std::nullopt);
    EXPECT_FALSE(partition.isPresent());
    EXPECT_EQ(ASIFEjectRetrier::shared()->pendingCount(), 0u);
    EXPECT_TRUE(logger->lines().empty());
}

TEST_F(DMGMounterDevicesTest, TheSecondKindsEjectOfAHeldDeviceFails) {
    folder.writeFile("content/hello.txt", "hello\n");
    const std::string image = folder.writeFile("data.img", std::string(16 << 20, '\0'));
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", image}).terminationStatus, 0);
    const auto mount = ASIFMounter::attach(URL::fileURL(image), std::nullopt, false, LoggerFactory());
    ASSERT_EQ(mount->partitions().size(), 1u);
    const DMGPartition partition = mount->partitions().front();
    ASSERT_TRUE(partition.wholeDiskDevEntry());
    device = "/dev/" + *partition.wholeDiskDevEntry();
    // Another opener of the device keeps the kernel from freeing it.
    busy = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);

    // The detach must throw failedToDetach. The image stays attached, and TearDown closes busy and
    // detaches it.
    try {
        ASIFMounter::detach(*mount, false, LoggerFactory());
        ADD_FAILURE() << "the eject of a held device passed";
    } catch (const DMGMounterError& error) {
        EXPECT_EQ(error.kind(), DMGMounterError::Case::failedToDetach);
    }
    EXPECT_EQ(BlockDevices().backingFile(*partition.wholeDiskDevEntry()), image);
    EXPECT_TRUE(partition.isPresent());
}

TEST_F(DMGMounterDevicesTest, ABusyImageIsDetachedInTheBackgroundOnceFreed) {
    folder.writeFile("content/hello.txt", "hello\n");
    const std::string image = folder.writeFile("data.img", std::string(16 << 20, '\0'));
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", image}).terminationStatus, 0);
    // Attaches through the disk-image tool directly, not through DMGMounter, so checkIfAttached
    // has to find an attachment it did not make. The 60 s is the run's time-out.
    const auto attached = NSTask::run(DiskImageTool::path(),
                                      {"attach", "-plist", "-noverify", "-noautoopen", "-noautofsck", "-owners", "off",
                                       "-nobrowse", "-readonly", "-mountrandom", "/private/tmp/", "-stdinpass", image},
                                      NSTask::Bytes{'s', '\0'}, 60);
    ASSERT_TRUE(attached.result().isSuccess() && attached.result().value() == 0) << attached.description();

    auto logger = std::make_shared<testing::RecordingLogger>();
    const LoggerFactory factory = [logger](const std::string&) -> std::shared_ptr<Logger> { return logger; };
    const auto mount = DMGMounter::checkIfAttached(URL::fileURL(image), factory);
    ASSERT_TRUE(mount) << "the listing does not show " << image;
    ASSERT_EQ(mount->partitions().size(), 1u);
    const DMGPartition partition = mount->partitions().front();
    ASSERT_TRUE(partition.mountPoint() && partition.devEntry());
    device = *partition.devEntry();
    // A file held open on the mounted volume makes the unmount fail.
    busy = ::open((partition.mountPoint()->path() + "/hello.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);

    ASSERT_EQ(::mkdir((folder / "links").c_str(), 0700), 0);
    const std::string link = folder / "links/data.img";
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    // A link owned by the mount. It must outlive the refused detach and go, with its folder, once
    // the image is detached.
    mount->setSymlinkDiskImageURL(URL::fileURL(link));
    mount->setOwnsSymlink(true);

    auto clock = std::make_shared<ManualTimerService>();
    ScopedTimerService scope{clock};
    // Reset after the manual clock is installed, so the fresh shared unmounter is made while that
    // clock is in place and its retry fires only when the clock is advanced.
    DMGUnmounter::resetShared();
    const auto unmounter = DMGUnmounter::shared();
    const auto failures = [&] {
        const auto lines = logger->lines();
        // The prefix is compared exactly as written, double space included.
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("error: Failed to detach  <Partition");
        });
    };
    DMGMounter::detach(mount, false, true, factory);
    // Waits up to 3000 × 10 ms = 30 s of real time for the background attempt to fail and log.
    for (int tries = 0; tries < 3000 && failures() < 1; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(failures(), 1) << "the busy volume was not refused in the background";
    // One pending timer is the scheduled retry. The link must still be there at this point.
    ASSERT_TRUE(clock->waitForPending(1));
    EXPECT_EQ(::access(link.c_str(), F_OK), 0) << "the link goes only once the image is detached";

    ::close(busy);
    busy = -1;
    // Moving the clock 60 s fires the retry, now that the volume is no longer held.
    clock->advance(60);
    for (int tries = 0; tries < 3000 && unmounter->pendingImageCount() > 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty block run synchronously on the detach queue returns only after the work queued
    // before it is done.
    unmounter->detachQueue().sync([] {});
    EXPECT_EQ(unmounter->pendingImageCount(), 0u);
    EXPECT_EQ(BlockDevices().backingFile(device.substr(5)), std::nullopt);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
    EXPECT_NE(::access((folder / "links").c_str(), F_OK), 0);
    // Still one failure: the retry succeeded without logging another.
    EXPECT_EQ(failures(), 1);
    // Reset again, so later tests do not get an unmounter made under this test's clock.
    DMGUnmounter::resetShared();
}

// An image whose path or mount point XML cannot hold, its file named with bytes that are no UTF-8
// and its volume labelled with control characters, is listed and found with every other image.
TEST_F(DMGMounterDevicesTest, AnImageOfOddNamesLeavesEveryImageListedAndFound) {
    folder.writeFile("content/hello.txt", "hello\n");
    // The file name holds bytes that are not valid UTF-8, and its volume gets a label with control
    // characters below.
    const std::string odd = folder.writeFile("bad\xff\xfe\x01name.img", std::string(16 << 20, '\0'));
    const std::string plain = folder.writeFile("plain.img", std::string(16 << 20, '\0'));
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-L", "ctl\x01\x1b", "-d", folder / "content", odd})
                  .terminationStatus,
              0);
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", plain}).terminationStatus, 0);
    // Recorded before attaching, so TearDown detaches both images if an assertion stops the test
    // early.
    images = {odd, plain};
    auto logger = std::make_shared<testing::RecordingLogger>();
    const LoggerFactory factory = [logger](const std::string&) -> std::shared_ptr<Logger> { return logger; };

    std::vector<std::shared_ptr<DMGMount>> mounts;
    for (const std::string& image : {odd, plain}) {
        const auto mount = DMGMounter::attach(URL::fileURL(image), std::nullopt, false, factory);
        ASSERT_EQ(mount->partitions().size(), 1u) << image;
        ASSERT_TRUE(mount->partitions().front().devEntry()) << image;
        // Each device is recorded as soon as its attach returns, for the check at the end and for
        // TearDown.
        devices.push_back(*mount->partitions().front().devEntry());
        EXPECT_TRUE(mount->partitions().front().isMounted()) << image;
        mounts.push_back(mount);
    }
    // The listing is keyed by image path, so contains checks that each path survived the odd names
    // intact.
    const auto listed = DMGMounter::attachedDiskImages(factory);
    for (const std::string& image : {odd, plain}) {
        EXPECT_TRUE(listed.contains(image)) << image;
        const auto found = DMGMounter::checkIfAttached(URL::fileURL(image), factory);
        ASSERT_TRUE(found) << image;
        EXPECT_TRUE(found->partitions().front().isMounted()) << image;
    }
    // The service names the mount point after the label, control characters and all.
    EXPECT_NE(mounts[0]->partitions().front().mountPoint()->rawPath().find("ctl\x01\x1b"), std::string::npos)
        << mounts[0]->partitions().front().mountPoint()->rawPath();
    for (const auto& mount : mounts) {
        DMGMounter::detach(mount, false, false, factory);
    }
    // After the detaches, neither device may still be backed by a file.
    for (const std::string& attached : devices) {
        EXPECT_EQ(BlockDevices().backingFile(attached.substr(5)), std::nullopt) << attached;
    }
}

// An image attached by one caller is found by another whichever link names it: a link to the
// file, or the file in a linked folder.
TEST_F(DMGMounterDevicesTest, AnAttachedImageIsFoundThroughLinks) {
    folder.writeFile("content/hello.txt", "hello\n");
    const std::string real = folder.makeDirectory("real");
    const std::string image = folder.writeFile("real/target.img", std::string(16 << 20, '\0'));
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", image}).terminationStatus, 0);
    // TearDown finds the device through the real path, whichever name the test used.
    images = {image};
    const std::string link = folder / "link-to-target.img";
    const std::string linkedFolder = folder / "linked-folder";
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), linkedFolder.c_str()), 0);
    auto logger = std::make_shared<testing::RecordingLogger>();
    const LoggerFactory factory = [logger](const std::string&) -> std::shared_ptr<Logger> { return logger; };
    const auto mount = DMGMounter::attach(URL::fileURL(image), std::nullopt, false, factory);
    ASSERT_EQ(mount->partitions().size(), 1u);
    ASSERT_TRUE(mount->partitions().front().devEntry());
    device = *mount->partitions().front().devEntry();

    // The link to the file and the file reached through a linked folder must both resolve to the
    // device already attached, and a second attach under either name must be refused as
    // alreadyMounted.
    for (const std::string& given : {link, linkedFolder + "/target.img"}) {
        const auto found = DMGMounter::checkIfAttached(URL::fileURL(given), factory);
        ASSERT_TRUE(found) << given;
        EXPECT_EQ(found->partitions().front().devEntry(), device) << given;
        try {
            DMGMounter::attach(URL::fileURL(given), std::nullopt, false, factory);
            ADD_FAILURE() << given << " was attached anew";
        } catch (const DMGMounterError& error) {
            EXPECT_EQ(error.kind(), DMGMounterError::Case::alreadyMounted) << given;
        }
    }
    // Exactly one loop device backs the image, so the refused attaches made no second one.
    EXPECT_EQ(Process::run("/usr/sbin/losetup", {"-n", "-O", "NAME", "-j", image}).standardOutput, device + "\n");
    DMGMounter::detach(mount, false, false, factory);
    EXPECT_EQ(BlockDevices().backingFile(device.substr(5)), std::nullopt);
}

TEST_F(DMGMounterDevicesTest, AnImageOfAnyNameAttachesReadOnlyAndGoesWhenReleased) {
    folder.writeFile("content/hello.txt", "hello\n");
    // The name has no extension. The attach still works, and the link it makes is named data.dmg.
    const std::string image = folder.writeFile("data", std::string(16 << 20, '\0'));
    ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", image}).terminationStatus, 0);
    const std::string temporary = folder.makeDirectory("tmp");
    // TMPDIR points into the test's folder, so the link made there can be checked and the folder
    // found empty afterwards.
    testing::ScopedEnvironment temporaryDirectory({{"TMPDIR", temporary}});
    auto clock = std::make_shared<ManualTimerService>();
    ScopedTimerService scope{clock};
    DMGUnmounter::resetShared();

    auto logger = std::make_shared<testing::RecordingLogger>();
    const LoggerFactory factory = [logger](const std::string&) -> std::shared_ptr<Logger> { return logger; };
    auto mount = DMGMounter::attach(URL::fileURL(image), std::nullopt, true, factory);
    ASSERT_EQ(mount->partitions().size(), 1u);
    const DMGPartition partition = mount->partitions().front();
    ASSERT_TRUE(partition.mountPoint() && partition.devEntry());
    device = *partition.devEntry();
    ASSERT_TRUE(mount->symlinkDiskImageURL());
    const URL link = *mount->symlinkDiskImageURL();
    EXPECT_EQ(link.lastPathComponent(), "data.dmg");
    EXPECT_EQ(link.deletingLastPathComponent().deletingLastPathComponent().path(), temporary);

    std::ifstream hello(partition.mountPoint()->path() + "/hello.txt");
    std::string text;
    EXPECT_TRUE(std::getline(hello, text));
    EXPECT_EQ(text, "hello");
    hello.close();
    const int written = ::open((partition.mountPoint()->path() + "/new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // errno is saved at once, before the close or the failure report can change it. EROFS shows
    // the volume is mounted read-only.
    const int error = errno;
    if (written >= 0) {
        ::close(written);
        ADD_FAILURE() << "the volume is writable";
    } else {
        EXPECT_EQ(error, EROFS);
    }

    mount.reset();
    // Waits for the detach work that the release queued.
    DMGUnmounter::shared()->detachQueue().sync([] {});
    EXPECT_EQ(BlockDevices().backingFile(device.substr(5)), std::nullopt) << "the image is still attached";
    EXPECT_FALSE(partition.isMounted());
    EXPECT_FALSE(testing::exists(link.path()));
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the link's folder stays";
    DMGUnmounter::resetShared();
}

// The disk service trims a line feed off the end of a loop device's backing file; the kernel keeps
// it. A sibling whose name ends in one, which anyone who may write into the image's folder can
// plant, is neither found, nor handed out, nor detached for the image.
TEST_F(DMGMounterDevicesTest, ASiblingWhoseNameEndsInALineFeedIsNeitherFoundNorDetachedForTheImage) {
    folder.writeFile("content/hello.txt", "hello\n");
    const std::string image = folder.writeFile("nl/a.img", std::string(16 << 20, '\0'));
    // Same name as the image plus a trailing line feed, in the same folder.
    const std::string sibling = folder.writeFile("nl/a.img\n", std::string(16 << 20, '\0'));
    images = {image, sibling};
    for (const std::string& path : images) {
        ASSERT_EQ(Process::run("/usr/sbin/mkfs.ext4", {"-q", "-d", folder / "content", path}).terminationStatus, 0);
    }
    // The sibling straight through the kernel, past the tool and the disk service, and mounted, as
    // the listing shows only images with a mounted volume.
    const auto attached = Process::run("/usr/sbin/losetup", {"-r", "-f", "--show", sibling});
    ASSERT_EQ(attached.terminationStatus, 0);
    // Keeps everything up to the first line feed, which is the device path alone.
    const std::string siblingDevice = attached.standardOutput.substr(0, attached.standardOutput.find('\n'));
    // rfind from position 0 is a prefix test: the path must start with /dev/loop.
    ASSERT_EQ(siblingDevice.rfind("/dev/loop", 0), 0u) << siblingDevice;
    devices.push_back(siblingDevice);
    const std::string mountPoint = folder.makeDirectory("mounted");
    ASSERT_EQ(Process::run("/usr/bin/mount", {"-o", "ro", siblingDevice, mountPoint}).terminationStatus, 0);
    auto logger = std::make_shared<testing::RecordingLogger>();
    const LoggerFactory factory = [logger](const std::string&) -> std::shared_ptr<Logger> { return logger; };
    // Gives an empty string when there is no partition or no device entry, so the comparisons
    // below never match an absent device.
    const auto deviceOf = [](const DMGMount& mount) {
        return mount.partitions().empty() ? std::string() : mount.partitions().front().devEntry().value_or("");
    };
    const auto listsSibling = [&] {
        for (const auto& [path, mount] : DMGMounter::attachedDiskImages(factory)) {
            if (deviceOf(*mount) == siblingDevice) {
                return true;
            }
        }
        return false;
    };
    // Polls for up to 600 × 100 ms = 60 s for the disk service to list the sibling.
    for (int tries = 0; tries < 600 && !listsSibling(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listsSibling()) << "the disk service did not see " << siblingDevice;

    // The sibling's entry, whose path the service trims to the image's name, must not be reported
    // for the image.
    EXPECT_FALSE(DMGMounter::checkIfAttached(URL::fileURL(image), factory))
        << "the sibling's attachment was found for " << image;
    const auto found = DMGMounter::checkIfAttached(URL::fileURL(sibling), factory);
    ASSERT_TRUE(found) << "the sibling's attachment was not found under its own name";
    EXPECT_EQ(deviceOf(*found), siblingDevice);

    // The image gets a device of its own. Detaching it must leave the sibling still attached.
    const auto mount = DMGMounter::attach(URL::fileURL(image), std::nullopt, false, factory);
    device = deviceOf(*mount);
    ASSERT_FALSE(device.empty());
    EXPECT_NE(device, siblingDevice);
    EXPECT_EQ(BlockDevices().backingFile(device.substr(5)), image);
    DMGMounter::detach(mount, false, false, factory);
    EXPECT_EQ(BlockDevices().backingFile(device.substr(5)), std::nullopt);
    EXPECT_EQ(BlockDevices().backingFile(siblingDevice.substr(5)), sibling) << "the sibling went with the image";
}

} // namespace
} // namespace velmor

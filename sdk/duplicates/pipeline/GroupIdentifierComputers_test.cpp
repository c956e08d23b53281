/*
 * Checks the three identifier computers a duplicate search uses to split entries into groups: one
 * by size, one by content digest, and one by bundle identifier and version. Each test builds files
 * in a temporary directory, turns them into listing events and compares each computer's answer
 * with an expected value. That value is either a digest spelled in hex or the error the
 * computation threw. The digest tests also cover a file that changes between listing and reading,
 * reads without privileges, and cancellation through a progress probe. They also cover a
 * whole-file computer made from a leading one and taking over its digests.
 */
#include "platform/concurrency/CancellationError.hpp"
#include "platform/testing/HostilePropertyLists.hpp"
#include "platform/testing/InfoPlist.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "sdk/duplicates/pipeline/BundleIdAndVersionGroupper.hpp"
#include "sdk/duplicates/pipeline/GroupingTestSupport.hpp"
#include "sdk/duplicates/pipeline/HashGroupper.hpp"
#include "sdk/duplicates/pipeline/ListedFile.hpp"
#include "sdk/duplicates/pipeline/SizeGroupper.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sweepkit::pipeline {
namespace {

using testing::CountingProbe;
using testing::listedFile;
using velmor::Error;
using velmor::Stat;
using velmor::testing::TemporaryDirectory;

// Spells each digest byte as two lowercase hex digits, so a 16-byte digest becomes a 32-character
// string; a byte of value 10 becomes "0a".
std::string hex(const sweepkit::pipeline::Digest& digest) {
    std::string text;
    for (unsigned char byte : digest.bytes) {
        char pair[3];
        // Three chars hold the two digits plus the terminator that snprintf always writes, so no
        // digit is cut off.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The error a computation threw, or nothing when it gave an identifier.
std::optional<Error> failureOf(const HashGroupper& computer, const Event& event) {
    // Any identifier is discarded; only velmor::ErrorException is caught, so an exception of any
    // other type still reaches the test.
    try {
        computer.identifier(event);
    } catch (const velmor::ErrorException& failure) {
        return failure.error();
    }
    return std::nullopt;
}

// A size counts as an identifier only when the event carries a status record and that size is
// nonzero; directories give their own st_size like files.
TEST(SizeGroupper, GivesTheSizeOfNonEmptyEntriesWithAStatusRecord) {
    TemporaryDirectory tmp;
    const std::string folder = tmp.makeDirectory("folder");
    // Taken before the computer is asked, so the directory's expected size comes from the same
    // record the event carries.
    const auto folderStat = *Stat::lstatPath(folder);
    SizeGroupper sizes;
    EXPECT_EQ(sizes.identifier(listedFile(tmp.writeFile("five", "12345"))), 5);
    EXPECT_EQ(sizes.identifier(listedFile(tmp.writeFile("empty"))), std::nullopt);
    EXPECT_EQ(sizes.identifier(Event::enterDirectory(folder, folderStat, true)), folderStat.st_size);
    // Reuses the path of the five-byte file, so the missing identifier can only come from the
    // absent status record, not from the file itself.
    EXPECT_EQ(sizes.identifier(Event::fileWithNoStat(tmp / "five")), std::nullopt);
    EXPECT_EQ(sizes.identifier(Event::error(tmp / "five", Error::posix(EIO))), std::nullopt);
}

TEST(HashGroupper, DigestsLeadingBytesWithHMACMD5AndAnEmptyKey) {
    TemporaryDirectory tmp;
    const std::string tenThousand(10000, 'a');
    HashGroupper leading(4000, nullptr);
    HashGroupper whole(HashGroupper::wholeFile, nullptr);
    // A leading computer reads into a buffer as large as its byte limit, and it never reads past
    // that limit.
    EXPECT_EQ(leading.bufferSize(), 4000);
    EXPECT_EQ(leading.algorithm(), 1u);
    EXPECT_EQ(leading.digestLength(), 16);
    EXPECT_EQ(leading.maxReadSize(), 4000);

    struct Case {
        const char* contents;
        std::string bytes;
        const HashGroupper& computer;
        const char* expected;
    };
    // A ten-byte file is far under the 4000-byte limit, so its leading and whole digests must be
    // the same string.
    const Case cases[] = {
        {"empty", "", whole, "74e6f7298a9c2d168935f58c001bad88"},
        {"ten digits", "0123456789", leading, "f6e27fe0fc887ad98fcdca64c0734c47"},
        {"ten digits, whole", "0123456789", whole, "f6e27fe0fc887ad98fcdca64c0734c47"},
        {"10,000 a, whole", tenThousand, whole, "a5f4f86fda2d2b2f397660c55e4b2b15"},
    };
    for (const auto& c : cases) {
        // Each case writes its own file, named by its label, so no case overwrites another's
        // bytes.
        auto id = c.computer.identifier(listedFile(tmp.writeFile(c.contents, c.bytes)));
        ASSERT_TRUE(id) << c.contents;
        EXPECT_EQ(hex(*id), c.expected) << c.contents;
    }

    // Only the first 4000 bytes count for the leading digest.
    const std::string a = tmp.writeFile("a", std::string(4000, 'x') + "tail A");
    const std::string b = tmp.writeFile("b", std::string(4000, 'x') + "tail B");
    const std::string exact = tmp.writeFile("exact", std::string(4000, 'x'));
    // Files a and b differ only after byte 4000, so their leading digests match. The leading
    // digest of a also matches the whole digest of a file of exactly those 4000 bytes.
    EXPECT_EQ(leading.identifier(listedFile(a)), leading.identifier(listedFile(b)));
    EXPECT_EQ(leading.identifier(listedFile(a)), whole.identifier(listedFile(exact)));
    EXPECT_NE(whole.identifier(listedFile(a)), whole.identifier(listedFile(b)));
}

// Each case lists a file and then changes it. The computer must then refuse with the changedError
// for that path instead of digesting, even when the new bytes are the same.
TEST(HashGroupper, RefusesAFileThatIsNoLongerTheOneListed) {
    TemporaryDirectory tmp;
    const std::string twin = tmp.writeFile("twin", "same bytes");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"replaced by an equal file",
         [&](const std::string& path) {
             ::unlink(path.c_str());
             // Same name and same bytes, so the refusal cannot rest on the contents.
             tmp.writeFile(std::filesystem::path(path).filename(), "same bytes");
         }},
        {"replaced by a link to its twin",
         [&](const std::string& path) {
             ::unlink(path.c_str());
             ASSERT_EQ(::symlink(twin.c_str(), path.c_str()), 0);
         }},
        // A pipe would block a plain open or read for good.
        {"replaced by a pipe",
         [](const std::string& path) {
             ::unlink(path.c_str());
             ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
         }},
        {"rewritten in place",
         [](const std::string& path) {
             // Leaves the access time (UTIME_OMIT) and moves only the modification time, so size
             // and bytes stay the same and only the timestamp shows the change.
             struct ::timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
         }},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
    };
    HashGroupper whole(HashGroupper::wholeFile, nullptr);
    for (const auto& c : cases) {
        // A separate file per case, while the twin stays as written, so the link case points at
        // equal bytes.
        const std::string path = tmp.writeFile(std::string("file ") + c.name, "same bytes");
        // The event keeps the status taken at listing time, before the change below.
        const Event event = listedFile(path);
        c.change(path);
        auto failure = failureOf(whole, event);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(*failure, ListedFile::changedError(path)) << c.name;
        EXPECT_EQ(failure->description(), "The file changed since it was listed.") << c.name;
    }

    // Gone altogether: the system's own reason, with the path.
    const std::string gone = tmp.writeFile("gone", "x");
    const Event event = listedFile(gone);
    ::unlink(gone.c_str());
    // A vanished file is not reported as changed; the open's ENOENT comes back with the path
    // attached.
    EXPECT_EQ(failureOf(whole, event), Error::posixForPath(ENOENT, gone));
}

TEST(HashGroupper, ReadsAsTheUnprivilegedUserWhatItMayAndNamesWhatItMayNot) {
    TemporaryDirectory tmp;
    // The child without privileges must be able to search the directory, or even the readable file
    // could not be opened.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // Owned by root and readable by all: the reader may not keep the access time, and reads anyway.
    const std::string open = tmp.writeFile("open", "0123456789");
    const std::string locked = tmp.writeFile("locked", "0123456789");
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
    const Event openEvent = listedFile(open);
    const Event lockedEvent = listedFile(locked);

    auto text = testing::runUnprivileged([&] {
        HashGroupper whole(HashGroupper::wholeFile, nullptr);
        const auto digest = whole.identifier(openEvent);
        std::string result = digest ? hex(*digest) : "none";
        auto failure = failureOf(whole, lockedEvent);
        // Both outcomes are folded into one string because the answer has to come back from the
        // child as a single value.
        return result + " " + (failure == Error::posixForPath(EACCES, locked) ? "EACCES with path" : "other");
    });
    // No answer means privileges could not be dropped, as when the test is not run as root.
    if (!text) {
        GTEST_SKIP() << "needs root to drop privileges in a child";
    }
    EXPECT_EQ(*text, "f6e27fe0fc887ad98fcdca64c0734c47 EACCES with path");
}

TEST(HashGroupper, LeavesTheAccessTimeAlone) {
    TemporaryDirectory tmp;
    const std::string path = tmp.writeFile("old", std::string(10000, 'o'));
    // An access time older than the modification time is one every mount would bring up to date.
    struct ::timespec times[2] = {{1000000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    HashGroupper(HashGroupper::wholeFile, nullptr).identifier(listedFile(path));
    // The access time set above comes before the modification time, yet the whole-file read must
    // leave it exactly as it was.
    EXPECT_EQ(Stat::lstatPath(path)->st_atimespec.tv_sec, 1000000000);
}

// The probe is asked before each read, and from its second question on it answers that the work is
// cancelled. Reading the 16 GiB file stops after two questions rather than going through all of
// it.
TEST(HashGroupper, StopsWithinAReadOnceCancelled) {
    TemporaryDirectory tmp;
    const std::string large = tmp.writeFile("large");
    ASSERT_EQ(::truncate(large.c_str(), std::int64_t{1} << 34), 0); // 16 GiB, sparse
    auto probe = std::make_shared<CountingProbe>([](int question) { return question >= 2; });
    HashGroupper whole(HashGroupper::wholeFile, nullptr, probe);
    EXPECT_THROW(whole.identifier(listedFile(large)), velmor::CancellationError);
    EXPECT_EQ(probe->asked(), 2);

    // Asked once before each read: 1 MiB, 1 MiB and the last half.
    auto counting = std::make_shared<CountingProbe>();
    HashGroupper(HashGroupper::wholeFile, nullptr, counting)
        .identifier(listedFile(tmp.writeFile("2.5M", std::string(5 << 19, 'n'))));
    // 5 << 19 bytes is 2,621,440, that is 1,048,576 twice plus 524,288, so three reads are made
    // and three questions asked.
    EXPECT_EQ(counting->asked(), 3);
}

// readingUpTo gives a whole-file computer that takes over the leading computer's digests. A file
// no longer than the 4000-byte limit gets its whole digest from the leading one, with no read.
TEST(HashGroupper, TakesASmallFilesWholeDigestFromTheLeadingOne) {
    TemporaryDirectory tmp;
    const std::string small = tmp.writeFile("small", std::string(4000, 's'));
    const std::string large = tmp.writeFile("large", std::string(4001, 'l'));
    HashGroupper leading(4000, nullptr);
    HashGroupper whole = leading.readingUpTo(HashGroupper::wholeFile);
    EXPECT_EQ(whole.maxReadSize(), HashGroupper::wholeFile);
    const Event smallEvent = listedFile(small);
    const Event largeEvent = listedFile(large);
    // Both leading digests are made while the files still exist; the files are deleted right
    // after, so any later read has to fail.
    auto smallLeading = leading.identifier(smallEvent);
    leading.identifier(largeEvent);
    ::unlink(small.c_str());
    ::unlink(large.c_str());
    // The small file is not read again; the large one is, and is gone.
    EXPECT_EQ(whole.identifier(smallEvent), smallLeading);
    // 4001 bytes is past the leading limit, so its whole digest needs a fresh read of a file that
    // is gone.
    EXPECT_THROW(whole.identifier(largeEvent), velmor::ErrorException);
    // Another computer of its own shares nothing.
    EXPECT_THROW(HashGroupper(HashGroupper::wholeFile, nullptr).identifier(smallEvent),
                 velmor::ErrorException);
}

TEST(BundleIdAndVersionGroupper, GroupsBundlesByIdentifierAndVersion) {
    TemporaryDirectory tmp;
    auto bundle = [&](const std::string& name, const std::string& entries) {
        tmp.writeFile(name + "/Info.plist", velmor::testing::infoPlistText(entries));
        // The dictionary sits directly in the folder here; D.app below keeps it under Contents
        // instead.
        return Event::enterDirectory(tmp / name, *Stat::lstatPath(tmp / name), true);
    };
    const std::string id = "<key>CFBundleIdentifier</key><string>com.example.tool</string>";
    const Event first = bundle("A.app", id + "<key>CFBundleVersion</key><string>12</string>");
    const Event copy = bundle("B.app", id + "<key>CFBundleVersion</key><string>12</string>");
    const Event otherVersion = bundle("C.app", id + "<key>CFBundleVersion</key><string>13</string>");
    tmp.writeFile("D.app/Contents/Info.plist",
                  velmor::testing::infoPlistText(id + "<key>CFBundleVersion</key><string>12</string>"));
    const Event contentsLayout = Event::enterDirectory(tmp / "D.app", *Stat::lstatPath(tmp / "D.app"), true);

    BundleIdAndVersionGroupper groupper;
    using Identity = BundleIdAndVersionGroupper::BundleIdAndVersion;
    EXPECT_EQ(groupper.identifier(first), (Identity{"com.example.tool", "12", std::nullopt}));
    EXPECT_EQ(groupper.identifier(first), groupper.identifier(copy));
    // D.app uses the Contents layout, yet it gets the same identity as A.app.
    EXPECT_EQ(groupper.identifier(first), groupper.identifier(contentsLayout));
    EXPECT_NE(groupper.identifier(first), groupper.identifier(otherVersion));

    tmp.makeDirectory("Pipe.app");
    // A pipe where the dictionary should be must give no identity instead of blocking the read.
    ASSERT_EQ(::mkfifo((tmp / "Pipe.app/Info.plist").c_str(), 0644), 0);
    // A binary information dictionary whose bundle name ends in U+0000: no identity, and no end of
    // the run.
    for (const auto& hostile : velmor::testing::hostileBinaryPropertyLists()) {
        // Only the hostile list with this label is written, and its bytes are used exactly as
        // given.
        if (hostile.what == "a UTF-16 string holding U+0000") {
            tmp.writeFile("Nul.app/Contents/Info.plist", hostile.bytes);
        }
    }
    // Each of these has no identity: missing version, version given as an integer, missing
    // identifier, the pipe, the hostile list, and a bundle that does not exist with an empty
    // status record.
    const Event noIdentity[] = {
        bundle("NoVersion.app", id),
        bundle("NumberVersion.app", id + "<key>CFBundleVersion</key><integer>12</integer>"),
        bundle("NoIdentifier.app", "<key>CFBundleVersion</key><string>12</string>"),
        Event::enterDirectory(tmp / "Pipe.app", *Stat::lstatPath(tmp / "Pipe.app"), true),
        Event::enterDirectory(tmp / "Nul.app", *Stat::lstatPath(tmp / "Nul.app"), true),
        Event::enterDirectory(tmp / "Missing.app", Stat(), true),
    };
    for (const auto& event : noIdentity) {
        EXPECT_EQ(groupper.identifier(event), std::nullopt) << event.path();
    }
}

// Two identities are equal only when identifier, version and third part all match. An empty third
// part is not the same as none, in equality or in hash.
TEST(BundleIdAndVersionGroupper, IdentitiesCompareAndHashByAllThreeParts) {
    using Identity = BundleIdAndVersionGroupper::BundleIdAndVersion;
    const std::hash<Identity> hash;
    const Identity unsigned1{"com.example", "1", std::nullopt};
    const Identity unsigned2{"com.example", "1", std::nullopt};
    const Identity signedCopy{"com.example", "1", "TEAM"};
    const Identity emptyTeam{"com.example", "1", ""};
    EXPECT_EQ(unsigned1, unsigned2);
    EXPECT_EQ(hash(unsigned1), hash(unsigned2));
    EXPECT_NE(unsigned1, signedCopy);
    EXPECT_NE(unsigned1, emptyTeam);
    EXPECT_NE(hash(unsigned1), hash(emptyTeam));
    EXPECT_NE((Identity{"com.example", "1", std::nullopt}), (Identity{"com.example", "2", std::nullopt}));
    // The parts are hashed apart, not run together.
    EXPECT_NE(hash(Identity{"ab", "c", std::nullopt}), hash(Identity{"a", "bc", std::nullopt}));
}

} // namespace
} // namespace sweepkit::pipeline

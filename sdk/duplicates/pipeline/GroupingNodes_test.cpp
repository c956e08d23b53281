/*
 * Exercises the grouping pipeline: levels of GrouppingPipelineNode, each splitting events by one
 * computer's identifier, ending in a DuplicateStorePipelineNode that gathers a group's members. A
 * level holds the first event of an identifier and makes the next level only when a second event
 * with that identifier arrives. Helpers build the chain a duplicate search uses (size, digest of
 * the first 4000 bytes, whole digest, store) and feed events through process in order. They reduce
 * each answer to a few words, so each test compares strings. Some tests first call anticipate and
 * Lookahead::fulfil so digests exist before the files are deleted. A scripted computer records the
 * order in which identifiers are asked for.
 */
#include "platform/testing/InfoPlist.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "sdk/duplicates/pipeline/BundleIdAndVersionGroupper.hpp"
#include "sdk/duplicates/pipeline/DuplicateStorePipelineNode.hpp"
#include "sdk/duplicates/pipeline/GroupingTestSupport.hpp"
#include "sdk/duplicates/pipeline/GrouppingPipelineNode.hpp"
#include "sdk/duplicates/pipeline/HashGroupper.hpp"
#include "sdk/duplicates/pipeline/SizeGroupper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace sweepkit::pipeline {
namespace {

using testing::CountingProbe;
using testing::listedFile;
using velmor::Error;
using velmor::Stat;
using velmor::testing::TemporaryDirectory;

std::string nameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// An answer in a few words: "-" for nothing to report, "error NAME" with the name of the file its
// error names ("error NAME, error NAME" for two), "group NAME NAME..." with the group's items in
// order, "skip".
std::string describe(const DuplicateProcessorResult& answer) {
    // Errors are joined with ", " in the order errors() returns them; an error that carries no
    // file path shows as "error without path".
    switch (answer.kind()) {
    case DuplicateProcessorResult::Kind::duplicate: {
        std::string text = "group";
        for (const auto& item : answer.group()->items) {
            text += " " + nameOf(item.path);
        }
        return text;
    }
    case DuplicateProcessorResult::Kind::error: {
        std::string text;
        for (const Error& error : answer.errors()) {
            const std::string* path = error.stringValue(Error::filePathKey);
            text += (text.empty() ? "" : ", ") + ("error " + (path ? nameOf(*path) : "without path"));
        }
        return text;
    }
    case DuplicateProcessorResult::Kind::notDuplicate:
        return "-";
    case DuplicateProcessorResult::Kind::skipFolder:
        return "skip";
    }
    // Reached only if kind() returns a value that none of the cases above handles.
    return "?";
}

using StoreNode = DuplicateStorePipelineNode;
using WholeDigestNode = GrouppingPipelineNode<StoreNode, HashGroupper>;
using LeadingDigestNode = GrouppingPipelineNode<WholeDigestNode, HashGroupper>;
using SizeNode = GrouppingPipelineNode<LeadingDigestNode, SizeGroupper>;

// The file chain of a duplicate search: size, digest of the first 4000 bytes, whole digest, store.
std::shared_ptr<SizeNode> fileChainOf(const HashGroupper& leading, const HashGroupper& whole) {
    // The size level starts with no held event; each deeper level is made with the first event of
    // its group. The factories capture leading and whole by value.
    return std::make_shared<SizeNode>(std::nullopt, SizeGroupper{}, [=](const Event& first) {
        return std::make_shared<LeadingDigestNode>(first, leading, [=](const Event& first) {
            return std::make_shared<WholeDigestNode>(
                first, whole, [](const Event& first) { return std::make_shared<StoreNode>(first); });
        });
    });
}

// With computers of their own at each level.
std::shared_ptr<SizeNode> fileChain(std::shared_ptr<const velmor::ProgressHandler> wholeProbe = nullptr) {
    // Only the whole-file computer gets the probe, so the probe counts questions asked while whole
    // digests are taken, never leading ones.
    return fileChainOf(HashGroupper(4000, nullptr),
                       HashGroupper(HashGroupper::wholeFile, nullptr, std::move(wholeProbe)));
}

// As the duplicate finder makes it: the whole-file computer is made from the leading one, and
// shares what it worked out.
std::shared_ptr<SizeNode> sharingFileChain() {
    const HashGroupper leading(4000, nullptr);
    // Unlike fileChain, the whole-file computer comes from readingUpTo on the leading one, so
    // small files need no second read.
    return fileChainOf(leading, leading.readingUpTo(HashGroupper::wholeFile));
}

std::vector<std::string> feed(DuplicateProcessorPipelineNode& chain, const std::vector<Event>& events) {
    std::vector<std::string> answers;
    for (const auto& event : events) {
        // Events go in strictly one at a time; each answer is described before the next event is
        // processed, because a later event can change an earlier group.
        answers.push_back(describe(chain.process(event)));
    }
    return answers;
}

std::string joined(const std::vector<std::string>& answers) {
    std::string text;
    for (const auto& answer : answers) {
        text += (text.empty() ? "" : " | ") + answer;
    }
    return text;
}

// a is alone and answers "-"; b opens the group with a and c joins it. Processing b again, same
// path and status, answers "-" because the store holds each file once.
TEST(FileGrouping, CopiesFormOneGrowingGroup) {
    TemporaryDirectory tmp;
    const std::string bytes(9000, 'c');
    auto chain = fileChain();
    EXPECT_EQ(describe(chain->process(listedFile(tmp.writeFile("a", bytes)))), "-");
    const auto second = chain->process(listedFile(tmp.writeFile("b", bytes)));
    const auto third = chain->process(listedFile(tmp.writeFile("c", bytes)));
    EXPECT_EQ(describe(second), "group a b");
    EXPECT_EQ(describe(third), "group a b c");
    // The same group id in both answers shows that c joined b's group instead of opening a new
    // one.
    EXPECT_EQ(second.group()->id, third.group()->id);
    // The third answer adds to the items of the second instead of copying them.
    EXPECT_TRUE(second.group()->items.sharesStorageWith(third.group()->items));
    EXPECT_EQ(describe(chain->process(listedFile(tmp / "b"))), "-");
}

// Files that meet in one stretch of a search, here every file of each size, have every digest
// their answers need made beforehand, at each level, as the search makes them side by side: once
// that is done the files may be gone, and the answers are those of reading them.
TEST(FileGrouping, DigestsMadeBeforehandCoverGroupsOpenedInTheStretchAtEveryLevel) {
    TemporaryDirectory tmp;
    std::string bytes(10000, 'x');
    std::vector<Event> events;
    auto add = [&](const char* name, const std::string& contents) {
        events.push_back(listedFile(tmp.writeFile(name, contents)));
    };
    // a, b, c, d and e are 10,000 bytes each, p and q are 100, and r is 77. e differs from a in
    // its first byte, so the leading digest separates them. d differs only in its last byte, so
    // only the whole digest does.
    add("a", bytes);
    add("p", std::string(100, 'p'));
    add("b", bytes);
    add("e", "y" + bytes.substr(1));
    add("q", std::string(100, 'p'));
    add("c", bytes);
    add("d", bytes.substr(0, bytes.size() - 1) + "z");
    add("r", std::string(77, 'r'));

    auto chain = fileChain();
    Lookahead lookahead;
    // Each round lets every event queue the digests it will need, and fulfil carries out queued
    // work, which may open deeper levels that queue more. The loop stops once a round queues
    // nothing, or after eight rounds.
    for (int round = 0; round < 8; ++round) {
        for (const Event& event : events) {
            chain->anticipate(event, lookahead);
        }
        if (!lookahead.hasWork()) {
            break;
        }
        lookahead.fulfil(4);
    }
    // With every file deleted, the answers can only come from digests made during the lookahead; a
    // read now would fail.
    for (const Event& event : events) {
        std::filesystem::remove(event.path());
    }
    // Trace: a alone; p alone; b matches a; e fails the leading digest; q matches p; c joins a and
    // b; d fails only the whole digest; r is alone.
    EXPECT_EQ(joined(feed(*chain, events)), "- | - | group a b | - | group p q | group a b c | - | -");
}

// A small file whose leading digest was made long before its copy arrives, with many digests made
// in between, is not read again for its whole digest: its leading one covers it. Gone by then,
// the file is grouped with its copy all the same, whether the copy is answered at once or after a
// lookahead.
TEST(FileGrouping, ASmallFileHeldSinceLongAgoIsNotReadAgainWhenItsCopyArrives) {
    // Run twice: once with the copy processed directly, once after anticipating its work first.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "after a lookahead" : "answered at once");
        TemporaryDirectory tmp;
        auto chain = sharingFileChain();
        std::vector<Event> before;
        before.push_back(listedFile(tmp.writeFile("a", std::string(100, 'a'))));
        // All eleven files are 100 bytes, so they share one size group and only their leading
        // digests set them apart; a's is made when b arrives.
        for (char other = 'b'; other <= 'k'; ++other) {
            before.push_back(listedFile(tmp.writeFile(std::string(1, other), std::string(100, other))));
        }
        EXPECT_EQ(joined(feed(*chain, before)), "- | - | - | - | - | - | - | - | - | - | -");
        const Event copy = listedFile(tmp.writeFile("z", std::string(100, 'a')));
        ::unlink((tmp / "a").c_str());
        if (ahead) {
            Lookahead lookahead;
            // Always one anticipate round, then more only while work remains, up to eight.
            for (int round = 0; round < 8 && (round == 0 || lookahead.hasWork()); ++round) {
                chain->anticipate(copy, lookahead);
                if (lookahead.hasWork()) {
                    lookahead.fulfil(2);
                }
            }
        }
        EXPECT_EQ(describe(chain->process(copy)), "group a z");
    }
}

// Each case gets a fresh directory, chain and probe. The probe on the whole-file computer shows
// whether whole digests were begun: when the first 4000 bytes differ, the leading level already
// separates the files and no question is asked.
TEST(FileGrouping, OnlyTheSameBytesOfDistinctRegularFilesGroup) {
    const std::string block(4000, 'x');
    struct Case {
        const char* name;
        // Writes the fixture and gives the events of its walk, changing files after listing them.
        std::function<std::vector<Event>(const TemporaryDirectory&)> walk;
        std::vector<std::string> expected;
        // Checked only where a count is given, as in the first case; the others leave -1.
        int wholeDigestQuestions = -1; // -1: not checked
    };
    // Lists a, swaps it out with the given change, then lists b and c with a's original bytes.
    // When b arrives, a's digest is refused and reported; b takes a's place, so c then groups with
    // b.
    auto swapped = [&](const TemporaryDirectory& tmp, const std::function<void(const std::string&)>& swap) {
        const Event first = listedFile(tmp.writeFile("a", block + "end"));
        swap(tmp / "a");
        return std::vector<Event>{first, listedFile(tmp.writeFile("b", block + "end")),
                                  listedFile(tmp.writeFile("c", block + "end"))};
    };
    const Case cases[] = {
        {"first 4000 bytes differ",
         [&](const auto& tmp) {
             return std::vector<Event>{listedFile(tmp.writeFile("a", "A" + block)),
                                       listedFile(tmp.writeFile("b", "B" + block))};
         },
         {"-", "-"},
         0},
        {"equal first 4000 bytes, different ends",
         [&](const auto& tmp) {
             return std::vector<Event>{listedFile(tmp.writeFile("a", block + "A")),
                                       listedFile(tmp.writeFile("b", block + "B"))};
         },
         {"-", "-"}},
        {"empty files",
         [&](const auto& tmp) {
             // Empty files have no size identifier, so they never even reach the digest levels.
             return std::vector<Event>{listedFile(tmp.writeFile("a")), listedFile(tmp.writeFile("b"))};
         },
         {"-", "-"}},
        {"a file, a hard link to it, a copy",
         [&](const auto& tmp) {
             // The hard link has the same device and inode as the file, so the store does not add
             // it again; the copy with equal bytes forms the group.
             const std::string file = tmp.writeFile("file", block + "!");
             EXPECT_EQ(::link(file.c_str(), (tmp / "link").c_str()), 0);
             return std::vector<Event>{listedFile(file), listedFile(tmp / "link"),
                                       listedFile(tmp.writeFile("copy", block + "!"))};
         },
         {"-", "-", "group file copy"}},
        {"replaced by an equal file after listing",
         [&](const auto& tmp) {
             return swapped(tmp, [&](const std::string& path) {
                 ::unlink(path.c_str());
                 tmp.writeFile("a", block + "end");
             });
         },
         {"-", "error a", "group b c"}},
        {"replaced by a link to its twin after listing",
         [&](const auto& tmp) {
             return swapped(tmp, [&](const std::string& path) {
                 ::unlink(path.c_str());
                 EXPECT_EQ(::symlink((tmp / "b").c_str(), path.c_str()), 0);
             });
         },
         {"-", "error a", "group b c"}},
        {"replaced by a pipe after listing",
         [&](const auto& tmp) {
             return swapped(tmp, [&](const std::string& path) {
                 ::unlink(path.c_str());
                 EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             });
         },
         {"-", "error a", "group b c"}},
    };
    for (const auto& c : cases) {
        TemporaryDirectory tmp;
        auto probe = std::make_shared<CountingProbe>();
        auto chain = fileChain(probe);
        EXPECT_EQ(feed(*chain, c.walk(tmp)), c.expected) << c.name;
        if (c.wholeDigestQuestions >= 0) {
            EXPECT_EQ(probe->asked(), c.wholeDigestQuestions) << c.name;
        }
    }
}

TEST(FileGrouping, UnreadableFilesJoinNoGroupAndAreReportedUnderTheirOwnPaths) {
    TemporaryDirectory tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // Each file is written as root and then given the mode the case needs, 0600 to make it
    // unreadable to the child.
    auto file = [&](const std::string& name, const std::string& bytes, mode_t mode) {
        const std::string path = tmp.writeFile(name, bytes);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return listedFile(path);
    };
    const std::string bytes(5000, 'r');
    struct Case {
        const char* name;
        std::vector<Event> walk;
        std::string expected;
    };
    // Each file size picks its own groups, so the cases share one fixture folder.
    const Case cases[] = {
        // Never read: nothing else has its size.
        {"the only file of its size", {file("alone", "1", 0600)}, "-"},
        // The held first is tried as soon as the second fails, readable files after them or not.
        {"two different unreadable files",
         {file("u1", "22", 0600), file("u2", "23", 0600), file("r3", "24", 0644)},
         "- | error u2, error u1 | -"},
        {"two unreadable files and nothing else of their size",
         {file("v1", "333", 0600), file("v2", "333", 0600)},
         "- | error v2, error v1"},
        {"an unreadable file after a readable one of its size",
         {file("r", "4444", 0644), file("u", "4445", 0600), file("c", "4444", 0644)},
         "- | error u | group r c"},
        {"an unreadable file held first, then two copies of its size",
         {file("u", bytes + "u", 0600), file("c1", bytes + "c", 0644), file("c2", bytes + "c", 0644)},
         "- | error u | group c1 c2"},
    };
    // Every case runs inside one child without privileges, and all come back as a single
    // transcript, one line per case.
    auto text = testing::runUnprivileged([&] {
        std::string transcript;
        for (const auto& c : cases) {
            auto chain = fileChain();
            transcript += std::string(c.name) + ": " + joined(feed(*chain, c.walk)) + "\n";
        }
        return transcript;
    });
    if (!text) {
        GTEST_SKIP() << "needs root to drop privileges in a child";
    }
    // Built from the same case list in the same order, so line n of the transcript lines up with
    // case n.
    std::string expected;
    for (const auto& c : cases) {
        expected += std::string(c.name) + ": " + c.expected + "\n";
    }
    EXPECT_EQ(*text, expected);
}

// Both files are 16 GiB of zeros, so size and leading digests agree. One of the whole digests is
// cancelled at the probe's second question, and large2 answers "-" with no error.
TEST(FileGrouping, ACancelledDigestIsNoErrorAndKeepsTheHeldFile) {
    TemporaryDirectory tmp;
    // Two sparse files of 16 GiB: equal first 4000 bytes, so only the whole digest tells them apart.
    for (const char* name : {"large1", "large2"}) {
        const std::string path = tmp.writeFile(name);
        ASSERT_EQ(::truncate(path.c_str(), std::int64_t{1} << 34), 0);
    }
    auto cancelled = std::make_shared<CountingProbe>([](int question) { return question >= 2; });
    auto chain = fileChain(cancelled);
    EXPECT_EQ(feed(*chain, {listedFile(tmp / "large1"), listedFile(tmp / "large2")}),
              (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(cancelled->asked(), 2);

    // Cancelled on the held file's digest: it stays held and groups with a later copy. Each whole
    // digest of 4001 bytes asks once, before its one read.
    const std::string bytes(4001, 'h');
    // Cancels only the second question. b's whole digest is asked first and held's second, which
    // is cancelled, so b answers "-" while held stays. c then matches held.
    auto once = std::make_shared<CountingProbe>([](int question) { return question == 2; });
    chain = fileChain(once);
    EXPECT_EQ(feed(*chain, {listedFile(tmp.writeFile("held", bytes)), listedFile(tmp.writeFile("b", bytes)),
                            listedFile(tmp.writeFile("c", bytes))}),
              (std::vector<std::string>{"-", "-", "group held c"}));
}

// A computer that answers from a script, by file name, and notes whom it was asked about.
struct ScriptedComputer {
    using IdentifierType = int;
    // Negative values in a script stand for behaviours instead of identifiers, so scripted
    // identifiers must be nonnegative.
    enum : int { none = -1, fails = -2, cancels = -3, failsWithoutPath = -4 };

    // Keyed by bare file name, not full path.
    std::map<std::string, int> script;
    // A shared pointer, so that the copy of the computer the node keeps records into the same list
    // the test reads afterwards.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    std::optional<int> identifier(const Event& event) const {
        asked->push_back(nameOf(event.path()));
        // script.at throws for a name the script lacks, so every walked name, and "held", must be
        // scripted.
        switch (int answer = script.at(nameOf(event.path()))) {
        case none:
            return std::nullopt;
        case fails:
            throw velmor::ErrorException(Error::posixForPath(EIO, event.path()));
        case failsWithoutPath:
            throw velmor::ErrorException(Error::posix(EIO));
        case cancels:
            throw velmor::CancellationError();
        default:
            return answer;
        }
    }
};

// From the asked lists: the current event is computed first, and the held one is computed only if
// the current gives an identifier or fails. It is never computed when the current gives none or is
// cancelled. Once computed, the held identifier is not asked for again. A failing held event is
// reported and dropped, while a cancelled one stays held and is asked again.
TEST(GrouppingPipelineNode, ComputesLazilyAndAnswersEachFailureOnce) {
    using C = ScriptedComputer;
    struct Case {
        const char* name;
        std::map<std::string, int> script; // "held" is the event the node is made with
        std::vector<std::string> walk;
        std::vector<std::string> answers;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"held and current agree",
         {{"held", 1}, {"b", 1}, {"c", 1}},
         {"b", "c"},
         {"group held b", "group held b c"},
         {"b", "held", "c"}},
        {"held and current differ",
         {{"held", 1}, {"b", 2}, {"c", 2}},
         {"b", "c"},
         {"-", "group b c"},
         {"b", "held", "c"}},
        {"current has no identifier: the held one is not computed",
         {{"held", 1}, {"b", C::none}, {"c", 1}},
         {"b", "c"},
         {"-", "group held c"},
         {"b", "c", "held"}},
        {"held fails: reported under its path, dropped, the current opens the group",
         {{"held", C::fails}, {"b", 1}, {"c", 1}},
         {"b", "c"},
         {"error held", "group b c"},
         {"b", "held", "c"}},
        {"held fails without a path: given its own",
         {{"held", C::failsWithoutPath}, {"b", 1}},
         {"b"},
         {"error held"},
         {"b", "held"}},
        {"current fails: reported under its path, the held one opens the group",
         {{"held", 1}, {"b", C::fails}, {"c", 1}},
         {"b", "c"},
         {"error b", "group held c"},
         {"b", "held", "c"}},
        {"current fails without a path: given its own",
         {{"held", 1}, {"b", C::failsWithoutPath}},
         {"b"},
         {"error b"},
         {"b", "held"}},
        {"current and held fail: each reported once under its own path",
         {{"held", C::fails}, {"b", C::failsWithoutPath}, {"c", 1}, {"d", 1}},
         {"b", "c", "d"},
         {"error b, error held", "-", "group c d"},
         {"b", "held", "c", "d"}},
        {"current fails, the held one is cancelled: it stays held",
         {{"held", C::cancels}, {"b", C::fails}},
         {"b", "b"},
         {"error b", "error b"},
         {"b", "held", "b", "held"}},
        {"cancelled on the current",
         {{"held", 1}, {"b", C::cancels}, {"c", 1}},
         {"b", "c"},
         {"-", "group held c"},
         {"b", "c", "held"}},
        {"cancelled on the held",
         {{"held", C::cancels}, {"b", 1}},
         {"b", "b"},
         {"-", "-"},
         {"b", "held", "b", "held"}},
    };
    // A fresh computer and node per case, so each case's asked list and held state start empty.
    for (const auto& c : cases) {
        ScriptedComputer computer{c.script};
        // The node is made with held as its first event, as a level above would make it for a new
        // group.
        GrouppingPipelineNode<StoreNode, ScriptedComputer> node(
            Event::file("/r/held", Stat(), true), computer,
            [](const Event& first) { return std::make_shared<StoreNode>(first); });
        std::vector<Event> walk;
        for (const auto& name : c.walk) {
            walk.push_back(Event::file("/r/" + name, Stat(), true));
        }
        EXPECT_EQ(feed(node, walk), c.answers) << c.name;
        EXPECT_EQ(*computer.asked, c.asked) << c.name;
    }
}

// Most groups never get a second member: they hold their event and make no chain of their own.
TEST(GrouppingPipelineNode, MakesAGroupsChainOnlyWhenItsSecondEventArrives) {
    // a, d and e share identifier 1, while b and c each have their own. So only a's group ever
    // gets a chain, and only once d arrives.
    ScriptedComputer computer{{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 1}, {"e", 1}}};
    std::vector<std::string> made;
    GrouppingPipelineNode<StoreNode, ScriptedComputer> node(std::nullopt, computer, [&](const Event& first) {
        made.push_back(nameOf(first.path()));
        return std::make_shared<StoreNode>(first);
    });
    std::vector<Event> walk;
    for (const char* name : {"a", "b", "c"}) {
        walk.push_back(Event::file(std::string("/r/") + name, Stat(), true));
    }
    EXPECT_EQ(feed(node, walk), (std::vector<std::string>{"-", "-", "-"}));
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(feed(node, {Event::file("/r/d", Stat(), true), Event::file("/r/e", Stat(), true)}),
              (std::vector<std::string>{"group a d", "group a d e"}));
    EXPECT_EQ(made, (std::vector<std::string>{"a"}));
}

TEST(DuplicateStorePipelineNode, HoldsEachFileOnceInTheOrderItCame) {
    auto statOf = [](std::uint64_t inode) {
        // Every item is on device 7 with size 10, so only the inode tells files apart.
        Stat stat;
        stat.st_dev = 7;
        stat.st_ino = inode;
        stat.st_size = 10;
        return stat;
    };
    StoreNode store(Event::file("/r/a", statOf(1), true));
    EXPECT_EQ(store.items().size(), 1u);
    // b is new; a again and b through another path with the same inode are repeats. The symlink
    // answers "-", and the directory with inode 4 joins.
    const auto answers = feed(store, {
                                         Event::file("/r/b", statOf(2), true),
                                         Event::file("/r/a", statOf(1), true),
                                         Event::file("/mnt/bind/b", statOf(2), true),
                                         Event::symlink("/r/link", statOf(3), true),
                                         Event::enterDirectory("/r/folder", statOf(4), false),
                                     });
    EXPECT_EQ(answers, (std::vector<std::string>{"group a b", "-", "-", "-", "group a b folder"}));
    // The store's identifier stays the same from one call to the next.
    const velmor::UUID id = store.identifier();
    EXPECT_EQ(store.identifier(), id);

    // Items without a status record are told apart by path alone.
    StoreNode unlisted(Event::file("/r/x", Stat(), true));
    EXPECT_EQ(describe(unlisted.process(Event::file("/r/y", Stat(), true))), "group x y");
    // A leave-directory event starts the store with no items at all.
    EXPECT_TRUE(StoreNode(Event::leaveDirectory("/r", Stat())).items().empty());

    // A large group tells repeats apart the same way, members from before it grew large included.
    StoreNode large(Event::file("/r/0", statOf(100), true));
    // Members 0 to 39 get inodes 100 to 139, forty in all.
    for (std::uint64_t member = 1; member < 40; ++member) {
        EXPECT_EQ(
            large.process(Event::file("/r/" + std::to_string(member), statOf(100 + member), true)).kind(),
            DuplicateProcessorResult::Kind::duplicate);
    }
    // Repeats by the same path and by another path to the same inode, from early and late members
    // alike.
    for (const Event& repeat :
         {Event::file("/r/3", statOf(103), true), Event::file("/r/39", statOf(139), true),
          Event::file("/mnt/bind/2", statOf(102), true), Event::file("/mnt/bind/38", statOf(138), true)}) {
        EXPECT_EQ(large.process(repeat).kind(), DuplicateProcessorResult::Kind::notDuplicate)
            << repeat.path();
    }
    // A new inode makes 41 members: the forty before plus this one.
    EXPECT_EQ(large.process(Event::file("/r/new", statOf(200), true)).group()->items.size(), 41u);
}

TEST(BundleGrouping, BundlesGroupByIdentifierAndVersion) {
    TemporaryDirectory tmp;
    const std::string id = "<key>CFBundleIdentifier</key><string>com.example.tool</string>";
    auto bundle = [&](const std::string& name, const std::string& entries) {
        // An empty entry string writes no dictionary, so Pipe.app's folder is made below and the
        // pipe takes the dictionary's place.
        if (!entries.empty()) {
            tmp.writeFile(name + "/Info.plist", velmor::testing::infoPlistText(entries));
        }
        tmp.makeDirectory(name);
        return Event::enterDirectory(tmp / name, *Stat::lstatPath(tmp / name), true);
    };
    const Event a = bundle("A.app", id + "<key>CFBundleVersion</key><string>12</string>");
    const Event b = bundle("B.app", id + "<key>CFBundleVersion</key><string>12</string>");
    const Event other = bundle("Other.app", id + "<key>CFBundleVersion</key><string>13</string>");
    const Event noVersion = bundle("NoVersion.app", id);
    const Event pipe = bundle("Pipe.app", "");
    ASSERT_EQ(::mkfifo((tmp / "Pipe.app/Info.plist").c_str(), 0644), 0);

    GrouppingPipelineNode<StoreNode, BundleIdAndVersionGroupper> node(
        std::nullopt, BundleIdAndVersionGroupper{},
        [](const Event& first) { return std::make_shared<StoreNode>(first); });
    // Bundles with no identity answer "-" and never join a group, so one bad bundle neither groups
    // nor stops the walk.
    EXPECT_EQ(feed(node, {a, b, other, noVersion, pipe}),
              (std::vector<std::string>{"-", "group A.app B.app", "-", "-", "-"}));
}

} // namespace
} // namespace sweepkit::pipeline

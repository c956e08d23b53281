#include "app/ui/table/FileManagerReveal.hpp"

#include "app/ui/testing/Screenshots.hpp"
#include "platform/log/CaptureSink.hpp"
#include "platform/testing/PrivateBus.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <QDBusConnectionInterface>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace marrowdale {
namespace {

// Stands in for the desktop's file manager on the test's bus.
class FileManagerService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Filled by ShowItems; the tests poll until it is no longer empty.
    QStringList shownUris;
    // Starts non-empty so that an empty startup id can be seen to have been sent.
    QString startupId = QStringLiteral("unset");

public slots:
    // Exported as a D-Bus method through ExportAllSlots, so its name and argument types must match
    // what the reveal calls.
    void ShowItems(const QStringList& uris, const QString& startup) {
        shownUris = uris;
        startupId = startup;
    }
};

class FileManagerRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        // PrivateBus reports an empty address when it could not start a bus.
        if (bus.address().empty()) {
            GTEST_SKIP() << "no private session bus: " << bus.failure();
        }
        // Connected by name, so TearDown can drop it by that name.
        client =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected()) << client.lastError().message().toStdString();
    }
    void TearDown() override {
        // Qt hands back an existing connection of the same name, so each test disconnects both
        // names to get fresh connections.
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }

    velmor::testing::PrivateBus bus;
    velmor::testing::TemporaryDirectory tmp;
    // Made with an empty name and left unconnected until SetUp.
    QDBusConnection client{QString()};
};

TEST_F(FileManagerRevealTest, TheFileManagerGetsTheExactUriOfTheEntry) {
    FileManagerService service;
    // A connection of its own, so the file manager's name is owned by a different peer than the
    // client that calls it.
    auto manager =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("file-manager"));
    ASSERT_TRUE(manager.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &service,
                                       QDBusConnection::ExportAllSlots));
    // Claiming the well-known name is what lets the reveal find a file manager instead of falling
    // back to xdg-open.
    ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // A name that is no UTF-8 keeps its byte in the uri.
    const auto url = velmor::URL::fileURL(tmp / "a\xFF"
                                                "b");
    // Returns at once, so the test spins the event loop with qWaitFor until the call arrives.
    revealInFileManager(url, client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.shownUris.isEmpty(); }, 10'000));
    // The name's bytes a, 0xFF, b come out as "a%FFb".
    EXPECT_EQ(service.shownUris, QStringList{QString::fromStdString("file://" + tmp.path() + "/a%FFb")});
    EXPECT_EQ(service.startupId, QString());
}

TEST_F(FileManagerRevealTest, WithoutAFileManagerTheParentFolderIsOpened) {
    // An xdg-open of our own, first on the path, notes what it was asked to open.
    const std::string opened = tmp / "opened";
    // Writes to a ".part" file and then renames it, so the poll for `opened` never finds a
    // half-written file.
    const std::string script =
        tmp.writeFile("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + opened + ".part && mv " + opened +
                                          ".part " + opened + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // PATH is saved here and restored before the ASSERT below, so a timeout does not leave the
    // changed PATH behind.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (tmp / "bin:" + path).c_str(), 1);

    // No FileManager1 name is registered on this bus, so the fallback runs. Only the parent folder
    // is passed on: "dir with space" becomes "dir%20with%20space/", with a trailing slash.
    revealInFileManager(velmor::URL::fileURL(tmp / "dir with space/a\xFF"
                                                   "b"),
                        client);
    const bool ran = QTest::qWaitFor([&] { return velmor::testing::exists(opened); }, 10'000);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(ran);
    std::stringstream text;
    text << std::ifstream(opened).rdbuf();
    EXPECT_EQ(text.str(), "file://" + tmp.path() + "/dir%20with%20space/");
}

TEST_F(FileManagerRevealTest, WhenNothingCanShowTheEntryTheFailureIsLoggedAndTold) {
    struct Case {
        const char* name;
        const char* opener; // the script of an xdg-open first on the path, or none at all
        const char* logged;
    };
    // With a null opener the bin directory stays empty, so xdg-open cannot start at all.
    const Case cases[] = {
        {"missing", nullptr, "xdg-open"},
        // What xdg-open does on a desktop that has no handler: it starts, then fails.
        {"no-method", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
         "(exit status 3: xdg-open: no method available for opening 'file://"},
        {"killed", "kill -KILL $$", "(it crashed)"},
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bin directory, so an earlier case's script is never found.
        const std::string bin = tmp.makeDirectory(std::string("bin-") + c.name);
        if (c.opener) {
            const std::string script = tmp.writeFile(std::string("bin-") + c.name + "/xdg-open",
                                                     std::string("#!/bin/sh\n") + c.opener + "\n");
            ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        }
        // The capture sink replaces the installed one only until the wait ends; the old one is put
        // back before any assertion can return early.
        auto sink = std::make_shared<velmor::log::CaptureSink>();
        auto original = velmor::log::LogSink::install(sink);
        ::setenv("PATH", bin.c_str(), 1);

        // The window is shown so that the message box becomes its child and findChild can reach
        // it.
        QWidget window;
        window.resize(500, 300);
        window.show();
        revealInFileManager(velmor::URL::fileURL(tmp / "lost\x1b.txt"), client, &window);
        const bool logged = QTest::qWaitFor([&] { return !sink->entries().empty(); }, 10'000);
        ::setenv("PATH", path.c_str(), 1);
        velmor::log::LogSink::install(original);
        ASSERT_TRUE(logged) << "nothing was logged";
        const auto entry = sink->entries().front();
        EXPECT_EQ(entry.category, "FileSelector");
        EXPECT_EQ(entry.type, velmor::log::LogType::error);
        // The log keeps the path's exact bytes.
        EXPECT_NE(entry.message.find(tmp / "lost\x1b.txt"), std::string::npos) << entry.message;
        EXPECT_NE(entry.message.find(c.logged), std::string::npos) << entry.message;

        // The user sees it too, with the entry's path as it is drawn.
        auto* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr) << "nothing visible happened";
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), "No file manager could show the item.");
        // On screen the byte that cannot be drawn becomes U+FFFD.
        EXPECT_TRUE(box->informativeText().endsWith(QString::fromStdString(tmp / "lost") +
                                                    QChar::ReplacementCharacter + ".txt"))
            << box->informativeText().toStdString();
        testing::saveScreenshot(*box, QStringLiteral("file-manager-reveal-failed-") + QString::fromUtf8(c.name));
        box->close();
    }
}

// Quitting right after a reveal neither stops the opener nor logs a failure that did not happen.
TEST(FileManagerRevealAtQuitTest, AnOpenerStillRunningAtQuitGoesOnAndNothingIsLogged) {
    // No fixture and no bus here: the reveal runs in the separate program.
    velmor::testing::TemporaryDirectory tmp;
    // An xdg-open that opens only once told to, after the program has gone.
    const std::string go = tmp / "go";
    const std::string opened = tmp / "opened";
    // The script loops until the file `go` exists, and `go` is written only after the program has
    // ended, so the opener is still running at quit.
    const std::string script = tmp.writeFile(
        "bin/xdg-open", "#!/bin/sh\nwhile [ ! -e " + go + " ]; do sleep 0.05; done\nprintf '%s' \"$1\" > " +
                            opened + ".part && mv " + opened + ".part " + opened + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QString::fromStdString(tmp / "bin:") + environment.value(QStringLiteral("PATH")));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MARROWDALE_REVEAL_THEN_QUIT), {QString::fromStdString(tmp / "folder/entry")});
    const bool ended = program.waitForFinished(60'000);
    // Written before the ASSERT, so the opener ends even when the program timed out.
    tmp.writeFile("go", "");
    ASSERT_TRUE(ended) << program.errorString().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // An empty standard output is taken to mean that nothing was logged.
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), "") << "a failure was logged";

    ASSERT_TRUE(QTest::qWaitFor([&] { return velmor::testing::exists(opened); }, 30'000))
        << "the opener did not go on after the quit";
    std::stringstream text;
    text << std::ifstream(opened).rdbuf();
    // Only the folder holding "entry" is opened.
    EXPECT_EQ(text.str(), "file://" + tmp.path() + "/folder/");
}

} // namespace
} // namespace marrowdale

#include "FileManagerReveal_test.moc"

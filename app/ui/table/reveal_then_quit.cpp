// Reveals the entry its argument names with no file manager on the bus, so that xdg-open opens the
// parent folder, and quits at once, as a user may right after asking for it. Then prints each line
// it logged, for the test that runs it.
#include "app/ui/runtime/QtMainExecutor.hpp"
#include "app/ui/table/FileManagerReveal.hpp"
#include "platform/log/CaptureSink.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto sink = std::make_shared<velmor::log::CaptureSink>();
    velmor::log::LogSink::install(sink);
    {
        QApplication application(argc, argv);
        velmor::MainActor::install(std::make_shared<marrowdale::QtMainExecutor>());
        marrowdale::revealInFileManager(velmor::URL::fileURL(argv[1]), QDBusConnection(QString()));
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
        application.exec();
        velmor::MainActor::uninstall();
    }
    for (const auto& entry : sink->entries()) {
        std::printf("%s\n", entry.message.c_str());
    }
    return 0;
}

#include "app/ui/table/FileManagerReveal.hpp"

#include "app/ui/text/DisplayText.hpp"
#include "app/ui/text/Localized.hpp"
#include "foundation/core/log/OSLogLogger.hpp"
#include "platform/concurrency/MainActor.hpp"
#include "platform/error/Error.hpp"
#include "platform/process/Process.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace marrowdale {

namespace {

// The uri keeps the name's bytes, percent-encoded: made from a QString, a name that is no UTF-8
// would turn into the name of another file.
QString uriOf(const velmor::URL& url) {
    return QString::fromStdString(url.absoluteString());
}

void tellFailure(const velmor::URL& url, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setText(localized("FileSelector.RevealFailed"));
    box->setInformativeText(localized("FileSelector.RevealFailed.Detail") + QLatin1Char('\n') +
                            displayText(url.path()));
    box->addButton(QMessageBox::Ok);
    box->open();
}

// What of the opener's complaint is kept for the log.
constexpr qsizetype openerMessageCap = 4096;

void tellOpenerFailure(const velmor::URL& url, const QString& parent, const std::string& why,
                       const QPointer<QWidget>& alertParent) {
    velmor::OSLogLogger("FileSelector").error([&] {
        return "Could not show " + url.path() + " in a file manager: neither the session bus nor xdg-open could open " +
               parent.toStdString() + " (" + why + ")";
    });
    if (alertParent) {
        tellFailure(url, alertParent);
    }
}

// What an opener says on its standard error, kept up to the cap. Read on the main thread as it
// comes, so that neither the opener nor a file manager it runs, which may inherit the pipe, ever
// waits on a full pipe; read to the end of what is there once the opener has ended.
struct Complaint {
    int descriptor = -1;
    std::string said;
    QPointer<QSocketNotifier> notifier;
};

void readComplaint(Complaint& complaint) {
    char buffer[4096];
    while (complaint.descriptor >= 0) {
        const ssize_t count = ::read(complaint.descriptor, buffer, sizeof buffer);
        if (count > 0) {
            const auto room = static_cast<std::size_t>(openerMessageCap) - complaint.said.size();
            complaint.said.append(buffer, std::min(static_cast<std::size_t>(count), room));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // The end, or a read that failed: nothing more will come.
            if (complaint.notifier) {
                complaint.notifier->setEnabled(false);
                complaint.notifier->deleteLater();
            }
            ::close(complaint.descriptor);
            complaint.descriptor = -1;
        }
    }
}

// xdg-open starts on a desktop without any handler too, and only its exit status says it opened
// nothing, so its end is watched. The opener is not the application's: one still running at quit
// goes on (a folder asked for still opens), and nothing is said about it, since it did not fail.
void openParentFolder(const velmor::URL& url, const QPointer<QWidget>& alertParent) {
    const QString parent = uriOf(url.deletingLastPathComponent());
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        tellOpenerFailure(url, parent, "xdg-open is not on the PATH", alertParent);
        return;
    }
    auto complaint = std::make_shared<Complaint>();
    try {
        auto errors = velmor::Pipe::make();
        auto opener = velmor::Process::make();
        opener->executablePath = program.toStdString();
        opener->arguments = {parent.toStdString()};
        opener->standardInput = velmor::Process::NullDevice{};
        opener->standardOutput = velmor::Process::NullDevice{};
        opener->standardError = errors;
        opener->terminationHandler = [url, parent, alertParent, complaint](velmor::Process& ended) {
            const bool exited = ended.terminationReason() == velmor::Process::TerminationReason::exit;
            const int status = ended.terminationStatus();
            // An end that could not be learned says nothing of a failure.
            if (ended.terminationError() != 0 || (exited && status == 0)) {
                return;
            }
            // Told on the main thread; after the quit, nothing is there to tell.
            velmor::MainActor::tryPost([url, parent, alertParent, complaint, exited, status] {
                readComplaint(*complaint);
                const std::string how = exited ? "exit status " + std::to_string(status) : std::string("it crashed");
                const std::string message = QString::fromUtf8(complaint->said).trimmed().toStdString();
                tellOpenerFailure(url, parent, message.empty() ? how : how + ": " + message, alertParent);
            });
        };
        opener->launch();
        complaint->descriptor = errors->takeReadDescriptor();
    } catch (const velmor::ErrorException& error) {
        tellOpenerFailure(url, parent, error.error().description(), alertParent);
        return;
    } catch (const std::exception& error) {
        tellOpenerFailure(url, parent, error.what(), alertParent);
        return;
    }
    ::fcntl(complaint->descriptor, F_SETFL, ::fcntl(complaint->descriptor, F_GETFL) | O_NONBLOCK);
    complaint->notifier =
        new QSocketNotifier(complaint->descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(complaint->notifier, &QSocketNotifier::activated, complaint->notifier,
                     [complaint] { readComplaint(*complaint); });
}

} // namespace

void revealInFileManager(const velmor::URL& url, QDBusConnection bus, QWidget* alertParent) {
    // The reply may come after the widget has gone.
    const QPointer<QWidget> parent(alertParent);
    if (!bus.isConnected()) {
        openParentFolder(url, parent);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    message << QStringList{uriOf(url)} << QString();
    // Owned by the application, so a reply that never comes costs nothing past its end.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [url, parent](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            openParentFolder(url, parent);
        }
        finished->deleteLater();
    });
}

} // namespace marrowdale

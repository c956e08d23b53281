/*
 * Chooses the MIME type and theme icon for a row of the table. Folders and whole results are shown
 * as directories. For an item, entryMimeType goes first by the type bits the scan recorded, then
 * by the file's own type once opened, and only then by its name and its first 16 KiB. The icon
 * falls back from the type's own icon to its generic one, then to the style's plain folder or file
 * icon.
 */
#include "app/ui/table/FileIcon.hpp"

#include "platform/fs/Descriptor.hpp"
#include "platform/fs/OpenLeavingAccessTime.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marrowdale {

namespace {

// Enough for every magic rule the shared MIME database uses on common files.
constexpr std::size_t leadingBytes = 16 * 1024;

// Only non-regular kinds get a name; regular files and unknown kinds give null, so the caller goes
// on to the name and the content.
const char* inodeTypeName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "inode/directory";
    case S_IFLNK:
        return "inode/symlink";
    case S_IFIFO:
        return "inode/fifo";
    case S_IFCHR:
        return "inode/chardevice";
    case S_IFBLK:
        return "inode/blockdevice";
    case S_IFSOCK:
        return "inode/socket";
    default:
        return nullptr;
    }
}

// When the name matches no pattern, the generic byte-stream type stands in; with several matches,
// the first is taken.
QMimeType typeByName(const QMimeDatabase& database, const QString& name) {
    const auto candidates = database.mimeTypesForFileName(name);
    return candidates.isEmpty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                : candidates.front();
}

} // namespace

QMimeType entryMimeType(const std::string& path, mode_t mode) {
    QMimeDatabase database;
    if (const char* inodeType = inodeTypeName(mode)) {
        return database.mimeTypeForName(QString::fromLatin1(inodeType));
    }
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    // Reading the content would move the access time, which the table shows and the old-files
    // category goes by: only a descriptor that leaves it alone may read.
    velmor::Descriptor file(velmor::openLeavingAccessTime(AT_FDCWD, path.c_str(),
                                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                                          velmor::IfAccessTimeWouldMove::refuse));
    struct ::stat status {};
    // An entry that could not be opened, including one whose access time would move, or could not
    // be statted, is typed by its name alone, and nothing is read.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        return typeByName(database, name);
    }
    if (const char* inodeType = inodeTypeName(status.st_mode)) {
        return database.mimeTypeForName(QString::fromLatin1(inodeType)); // replaced since the scan
    }
    // Fills up to leadingBytes: a short read is followed by another until the file ends, a read
    // fails, or the buffer is full.
    QByteArray data(static_cast<qsizetype>(leadingBytes), Qt::Uninitialized);
    std::size_t filled = 0;
    while (filled < leadingBytes) {
        ssize_t got = ::read(file.get(), data.data() + filled, leadingBytes - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file; any other failure keeps what was read so far.
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    data.truncate(static_cast<qsizetype>(filled));
    return database.mimeTypeForFileNameAndData(name, data);
}

QIcon fileIcon(const CleanableNode& node) {
    QMimeDatabase database;
    QMimeType type;
    const auto& payload = node.payload();
    if (std::holds_alternative<CleanableNode::NonBrowsableResult>(payload)) {
        type = database.mimeTypeForName(QStringLiteral("inode/directory"));
    } else if (auto tree = std::get_if<sweepkit::FileSystemNode>(&payload); tree && tree->asFolder()) {
        type = database.mimeTypeForName(QStringLiteral("inode/directory"));
    } else {
        // An item row holds either a tree node that is no folder or a bare item.
        const auto& item = tree ? *tree->asItem() : std::get<sweepkit::FileSystemItem>(payload);
        type = entryMimeType(item.url.path(), item.metadata.st_mode);
    }
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) {
        const bool isFolder = type.name() == QLatin1String("inode/directory");
        icon = QApplication::style()->standardIcon(isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    return icon;
}

} // namespace marrowdale

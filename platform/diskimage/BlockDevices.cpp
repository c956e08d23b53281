/*
 * Answers questions about block devices by reading the sysfs folder held in root_ afresh at every
 * call. kernelName turns a /dev path, link or bare name into the name of an entry under root_, and
 * wholeDiskName builds on it by stepping from a partition's entry up to its parent folder. The
 * loop queries pass through isLoopDevice before they read any loop attribute.
 */
#include "platform/diskimage/BlockDevices.hpp"

#include "platform/fs/FileContents.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace velmor {

namespace {

// A path with no slash is returned whole; a trailing slash gives an empty name.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a dangling link counts as absent.
bool entryExists(const std::string& path) {
    struct ::stat record {};
    return ::stat(path.c_str(), &record) == 0;
}

// Far above any attribute: the kernel writes one page at most.
constexpr std::size_t attributeLimit = 1 << 16;

// A sysfs attribute whole, without the one line feed the kernel ends it with: a file name it
// reports may hold line feeds and white space of its own.
std::optional<std::string> readAttribute(const std::string& path) {
    WholeFile read = readWholeFile(path, attributeLimit);
    if (read.error != 0) {
        return std::nullopt;
    }
    // Only one line feed goes: "x\n\n" leaves "x\n".
    if (!read.contents.empty() && read.contents.back() == '\n') {
        read.contents.pop_back();
    }
    return std::move(read.contents);
}

} // namespace

std::optional<std::string> BlockDevices::kernelName(const std::string& devEntry) const {
    std::string name = lastComponent(devEntry);
    // Bare names skip realpath; when realpath fails, the link's own last component is kept.
    if (devEntry.find('/') != std::string::npos) {
        // A link such as /dev/disk/by-label/Data names the node it points to.
        char buffer[PATH_MAX];
        if (::realpath(devEntry.c_str(), buffer) != nullptr) {
            name = lastComponent(buffer);
        }
    }
    // Rejecting "." and ".." keeps root_ + "/" + name from resolving to root_ itself or its
    // parent.
    if (name.empty() || name == "." || name == ".." || !entryExists(root_ + "/" + name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> BlockDevices::wholeDiskName(const std::string& devEntry) const {
    const auto name = kernelName(devEntry);
    if (!name) {
        return std::nullopt;
    }
    const std::string entry = root_ + "/" + *name;
    if (!entryExists(entry + "/partition")) {
        return name;
    }
    // A partition's entry sits inside its disk's folder.
    char buffer[PATH_MAX];
    // realpath follows the entry's link first, so loop0p1/.. lands in loop0's folder.
    if (::realpath((entry + "/..").c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return lastComponent(buffer);
}

bool BlockDevices::isLoopDevice(const std::string& diskName) const {
    // loop0 passes, while loop0p1 starts with "loop" but fails on its partition attribute.
    return !diskName.empty() && diskName.find('/') == std::string::npos && entryExists(root_ + "/" + diskName) &&
           diskName.rfind("loop", 0) == 0 && !entryExists(root_ + "/" + diskName + "/partition");
}

std::optional<std::string> BlockDevices::backingFile(const std::string& diskName) const {
    if (!isLoopDevice(diskName)) {
        return std::nullopt;
    }
    auto file = readAttribute(root_ + "/" + diskName + "/loop/backing_file");
    // An empty attribute is what a free loop device reports.
    if (!file || file->empty()) {
        return std::nullopt;
    }
    return file;
}

bool BlockDevices::isFreedAtLastClose(const std::string& devEntry) const {
    const std::string name = lastComponent(devEntry);
    // Only the exact text "1" counts.
    return isLoopDevice(name) && readAttribute(root_ + "/" + name + "/loop/autoclear") == "1";
}

std::optional<std::uint64_t> BlockDevices::attachSequence(const std::string& diskName) const {
    if (diskName.empty() || diskName.find('/') != std::string::npos) {
        return std::nullopt;
    }
    auto text = readAttribute(root_ + "/" + diskName + "/diskseq");
    if (!text) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The end check rejects trailing text such as "12 ", and overflow yields an error.
    if (error != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace velmor

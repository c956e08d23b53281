#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmor::testing {

// What the dynamic section of a program or shared object names: the shared objects it needs, and
// the folders searched for them before the system's own (its run path, $ORIGIN put in).
struct DynamicSection {
    std::vector<std::string> needed;
    std::vector<std::string> runPath;
};

// The dynamic section of the 64-bit ELF file at `path`; nothing when that is no regular file, no
// such ELF file, has no dynamic section or one larger than a linker would ever write.
inline std::optional<DynamicSection> readDynamicSection(const std::string& path) {
    constexpr std::uint64_t largestPart = 16 << 20;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    struct ::stat status {};
    // Reads `size` bytes at `offset` of the file, none of them past its end.
    const auto readPart = [&](std::uint64_t offset, std::uint64_t size, void* into) {
        const auto length = static_cast<std::uint64_t>(status.st_size);
        return size <= largestPart && offset <= length && size <= length - offset &&
               ::pread(file, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    };
    std::optional<DynamicSection> result;
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && readPart(0, sizeof header, &header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
        header.e_shentsize == sizeof(Elf64_Shdr)) {
        sections.resize(header.e_shnum);
        if (!readPart(header.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data())) {
            sections.clear();
        }
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& stringSection = sections[section.sh_link];
        std::vector<Elf64_Dyn> entries(section.sh_size / sizeof(Elf64_Dyn));
        std::string strings(stringSection.sh_size, '\0');
        if (!readPart(section.sh_offset, entries.size() * sizeof(Elf64_Dyn), entries.data()) ||
            !readPart(stringSection.sh_offset, strings.size(), strings.data())) {
            break;
        }
        // A string runs to the first NUL of the table; one that runs past its end is none.
        const auto stringAt = [&](std::uint64_t offset) -> std::optional<std::string> {
            const std::size_t end = offset < strings.size() ? strings.find('\0', offset) : std::string::npos;
            return end == std::string::npos ? std::nullopt : std::optional(strings.substr(offset, end - offset));
        };
        DynamicSection found;
        std::optional<std::string> runPath;
        std::optional<std::string> oldRunPath;
        for (const Elf64_Dyn& entry : entries) {
            if (entry.d_tag == DT_NEEDED) {
                if (auto name = stringAt(entry.d_un.d_val)) {
                    found.needed.push_back(*name);
                }
            } else if (entry.d_tag == DT_RUNPATH) {
                runPath = stringAt(entry.d_un.d_val);
            } else if (entry.d_tag == DT_RPATH) {
                oldRunPath = stringAt(entry.d_un.d_val);
            }
        }
        // The loader passes over the older run path when there is a newer one.
        std::string folders = runPath.value_or(oldRunPath.value_or(""));
        const std::size_t lastSlash = path.find_last_of('/');
        const std::string origin = lastSlash == std::string::npos ? "." : path.substr(0, lastSlash);
        for (const std::string variable : {"${ORIGIN}", "$ORIGIN"}) {
            for (std::size_t at = folders.find(variable); at != std::string::npos; at = folders.find(variable, at)) {
                folders.replace(at, variable.size(), origin);
                at += origin.size();
            }
        }
        for (std::size_t start = 0; start <= folders.size();) {
            std::size_t end = folders.find(':', start);
            end = end == std::string::npos ? folders.size() : end;
            if (end > start) {
                found.runPath.push_back(folders.substr(start, end - start));
            }
            start = end + 1;
        }
        result = std::move(found);
        break;
    }
    ::close(file);
    return result;
}

} // namespace velmor::testing

#pragma once

// What the duplicates benchmarks fill their trees with: bytes from a small fixed generator, so that
// every run makes the same tree, and the recipe of the many-files tree.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace bench {

// A small fixed generator (xorshift).
struct Generator {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// `size` bytes that files of another seed do not share.
inline std::string contents(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    Generator generator{seed * 0x9E3779B97F4A7C15ull + 1};
    for (std::size_t index = 0; index < size; index += 8) {
        const std::uint64_t word = generator.next();
        for (std::size_t byte = 0; byte < 8 && index + byte < size; ++byte) {
            bytes[index + byte] = static_cast<char>(word >> (8 * byte));
        }
    }
    return bytes;
}

// Writes the file at `path` afresh; a benchmark that cannot stops, naming it.
inline void writeFile(const std::string& path, const std::string& bytes) {
    const int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    const bool written =
        file >= 0 && ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (file >= 0) {
        ::close(file);
    }
    if (!written) {
        std::perror(("failed: writing " + path).c_str());
        std::exit(1);
    }
}

// 2,000 folders of 100 files, sizes uniform from 1 B to 22,000 B: each size is shared by about nine
// files, most of them different, and one file in eight is a copy of an earlier one. About 2.2 GB.
inline void makeManyFilesTree(const std::string& root) {
    Generator generator{7};
    std::vector<std::pair<std::size_t, std::uint64_t>> made;
    for (int top = 0; top < 40; ++top) {
        for (int middle = 0; middle < 50; ++middle) {
            const std::string folder = root + "/" + std::to_string(top) + "/" + std::to_string(middle);
            std::filesystem::create_directories(folder);
            for (int file = 0; file < 100; ++file) {
                std::pair<std::size_t, std::uint64_t> recipe;
                if (!made.empty() && generator.next() % 8 == 0) {
                    recipe = made[generator.next() % made.size()];
                } else {
                    recipe = {1 + generator.next() % 22000, made.size() + 1};
                }
                made.push_back(recipe);
                writeFile(folder + "/f" + std::to_string(file), contents(recipe.first, recipe.second));
            }
        }
    }
}

} // namespace bench

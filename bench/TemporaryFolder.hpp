#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// A fresh folder under the system's temporary folder, or under `base`, named from `prefix`,
// removed with its contents with the object. A benchmark that cannot make it stops.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix)
        : TemporaryFolder(prefix, std::filesystem::temp_directory_path()) {}
    TemporaryFolder(const std::string& prefix, const std::filesystem::path& base) {
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror(("failed: a temporary folder for " + prefix).c_str());
            std::exit(1);
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of the entry `name` in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace bench

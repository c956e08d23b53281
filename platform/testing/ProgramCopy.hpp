#pragma once

#include "platform/testing/DynamicSection.hpp"
#include "platform/testing/PrivilegeDrop.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmor::testing {

// A program of the build copied into a fixture folder, with the shared libraries of the build it
// loads, for a test that runs it as another user: the build may lie in a folder that only its owner
// can enter (a checkout in root's home folder), and no one else can start a program from there, nor
// load a library from there. The copy lies in `folder`/bin, the libraries in `folder`/lib, made
// readable and runnable by everyone; the folders down to `folder` must let `user` in already.
class ProgramCopy {
public:
    ProgramCopy(const std::string& program, const std::string& folder, uid_t user = unprivilegedUser)
        : path_(folder + "/bin/" + std::filesystem::path(program).filename().string()),
          libraries_(folder + "/lib") {
        std::error_code error;
        for (const std::string& made : {folder + "/bin", libraries_}) {
            std::filesystem::create_directories(made, error);
            if (error || ::chmod(made.c_str(), 0755) != 0) {
                failure_ = "cannot make the folder " + made;
                return;
            }
        }
        if (!copy(program, path_, 0755)) {
            return;
        }
        // A library of the build is one found in the run path of the program or of a library of
        // the build that needs it; the rest are the system's, which every user may load.
        std::vector<std::string> pending{program};
        std::set<std::string> copied;
        while (!pending.empty()) {
            const std::string object = pending.back();
            pending.pop_back();
            const auto dynamic = readDynamicSection(object);
            if (!dynamic) {
                failure_ = "cannot read the dynamic section of " + object;
                return;
            }
            for (const auto& name : dynamic->needed) {
                for (const auto& runFolder : dynamic->runPath) {
                    const std::string library = runFolder + "/" + name;
                    if (copied.contains(name) || !std::filesystem::is_regular_file(library, error)) {
                        continue;
                    }
                    if (!copy(library, libraries_ + "/" + name, 0644)) {
                        return;
                    }
                    copied.insert(name);
                    pending.push_back(library);
                }
            }
        }
        libraryCount_ = copied.size();
        const int reachable = runAsUnprivilegedUser([&] { return ::access(path_.c_str(), X_OK) == 0 ? 0 : 1; }, user);
        if (reachable != 0) {
            failure_ = reachable == 125 ? "cannot take the identity of user " + std::to_string(user)
                                        : "user " + std::to_string(user) + " cannot run " + path_ +
                                              ": a folder above it does not let that user in";
        }
    }

    // Why the copy cannot be run by the user; empty when it can.
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }
    // How many libraries of the build were copied beside it.
    std::size_t libraryCount() const { return libraryCount_; }

    // A command line that runs the copy with `arguments`, its libraries found among the copied ones
    // before anywhere else.
    std::vector<std::string> commandLine(const std::vector<std::string>& arguments) const {
        std::vector<std::string> line{"/usr/bin/env", "LD_LIBRARY_PATH=" + libraries_, path_};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return line;
    }

private:
    bool copy(const std::string& from, const std::string& to, mode_t mode) {
        std::error_code error;
        if (!std::filesystem::copy_file(from, to, error) || ::chmod(to.c_str(), mode) != 0) {
            failure_ = "cannot copy " + from + " to " + to + (error ? ": " + error.message() : "");
            return false;
        }
        return true;
    }

    std::string path_;
    std::string libraries_;
    std::string failure_;
    std::size_t libraryCount_ = 0;
};

} // namespace velmor::testing

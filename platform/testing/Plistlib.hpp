#pragma once

#include "platform/testing/ChildWait.hpp"

#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmor::testing {

// Python's plistlib, a reader and writer of property lists of its own, for tests that hold our
// files up against one. The system's Python runs isolated (no user site, no environment, no
// bytecode written), so a test touches nothing outside its own folder.
class Plistlib {
public:
    static constexpr const char* python = "/usr/bin/python3";

    // Why plistlib cannot run here, for the test to print as it skips; nothing when it can.
    static std::optional<std::string> unavailable() {
        if (::access(python, X_OK) != 0) {
            return std::string(python) + " is not installed";
        }
        if (run("import plistlib", {}) != 0) {
            return std::string(python) + " cannot import plistlib";
        }
        return std::nullopt;
    }

    // Runs `script` with `arguments` as `sys.argv[1:]` and gives its exit status; what it prints goes
    // to the test's own output. A run past `seconds` is killed and gives -1: the bound only keeps a
    // broken script from hanging the test.
    static int run(const std::string& script, const std::vector<std::string>& arguments,
                   double seconds = 300) {
        std::vector<std::string> words{python, "-I", "-B", "-c", script};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, python, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        const std::optional<int> status = waitForChildWithin(child, seconds);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
};

} // namespace velmor::testing

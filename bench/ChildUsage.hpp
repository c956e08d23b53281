#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

// What one run of a program cost: the processor time of the process and of the children it waited
// for, and the wall time.
struct ChildUsage {
    double userSeconds = 0;
    double systemSeconds = 0;
    double wallSeconds = 0;
};

inline double seconds(const ::timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs `arguments` (the program looked up on the search path) with its standard output into the
// file `output`, and gives what the run cost. A failure ends the benchmark, since its figures would
// mean nothing. The program is spawned, not forked, so that it starts from nothing of this one.
inline ChildUsage runChild(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = 0;
    ::rusage usage{};
    const bool ran = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ::posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
        std::fprintf(stderr, "failed: %s\n", arguments.front().c_str());
        std::exit(1);
    }
    return ChildUsage{seconds(usage.ru_utime), seconds(usage.ru_stime), elapsed.count()};
}

// The run of `runs` that used the least of what `measure` picks out: the one least disturbed by
// the rest of the machine.
template <typename Run, typename Measure> ChildUsage leastOf(int runs, Run&& run, Measure&& measure) {
    ChildUsage best;
    for (int index = 0; index < runs; ++index) {
        const ChildUsage usage = run();
        if (index == 0 || measure(usage) < measure(best)) {
            best = usage;
        }
    }
    return best;
}

} // namespace bench

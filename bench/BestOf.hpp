#pragma once

#include <algorithm>
#include <chrono>

namespace bench {

// The shortest wall time of `runs` runs of `work`, in seconds: the run least disturbed by the rest
// of the machine.
template <typename Work> double bestSeconds(int runs, Work&& work) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// The same, but no further run starts once the runs so far took `budget` seconds in all: a case
// that has grown far past its peer is shown by one run as well as by several.
template <typename Work> double bestSecondsWithin(int runs, double budget, Work&& work) {
    double best = 1e9;
    double spent = 0;
    for (int run = 0; run < runs && spent < budget; ++run) {
        const double elapsed = bestSeconds(1, work);
        best = std::min(best, elapsed);
        spent += elapsed;
    }
    return best;
}

} // namespace bench

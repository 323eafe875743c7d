// Waits on other threads and programs end at a bound in real time, a generous one: a loaded
// machine or a sanitizer build can starve them for seconds. Counting frames or tries instead
// makes the bound shrink with the machine's speed. Fake clocks do not move it.
#pragma once
#include <chrono>

struct DEADLINE {
    std::chrono::steady_clock::time_point end;
    explicit DEADLINE(double seconds)
        : end(std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(seconds))) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end; }
};

// The whole client in the test process on the real clock, for tests that drive it frame by frame
// against real programs: its command line built from console lines, and frames run until a
// condition holds.
#pragma once
#include <functional>
#include <string>
#include <vector>

// client_start with "pindrel" and `args` as its command line.
void real_client_start(const std::vector<std::string> &args);
// Frames until `done` holds after one, at most `seconds` of real time; false also when the loop
// asked to end.
bool real_client_run_until(const std::function<bool()> &done, float seconds);

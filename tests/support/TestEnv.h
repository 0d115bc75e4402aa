// Process-wide set-up for the test executables, done once from main.
#pragma once

namespace testenv {

// On Linux: points HUSHNET_REGISTRY at a file in a fresh temporary folder
// (removed at exit), so that no test reads or changes the user's own
// settings. Nothing on Windows, where tests use scratch keys of their own.
void init(const char* argv0);

// The temporary folder made by init (Linux), or "" when there is none.
const char* scratchDir();

}  // namespace testenv

// Threads, atomics and sleeping, over Win32 or POSIX.
#pragma once

#include <cstdint>

namespace plat {

// Relative priorities as the Win32 constants name them.
enum ThreadPriority : int {
    kPriorityNormal = 0,
    kPriorityAboveNormal = 1,
};

typedef uint32_t (*ThreadProc)(void* arg);

// Starts a detached thread at the given priority. False when the thread
// could not be created.
bool startThread(ThreadProc proc, void* arg, int priority);
// Changes the calling thread's priority; false when that was refused. On
// Linux an unprivileged process cannot raise a thread above the default, so
// "above normal" is the default and "normal" is one step below it: the
// relative order is kept (going back up may be refused there).
bool setCurrentThreadPriority(int priority);
void sleepMs(unsigned ms);
// The processors this process may run on (its affinity), at least 1.
unsigned usableProcessors();
// Milliseconds since some fixed point, wrapping at 2^32 (GetTickCount).
uint32_t tickCount();

}  // namespace plat

/*
 * Starts detached threads and wraps the system's priority, sleep, tick and processor queries. A
 * new thread receives its procedure and argument in a heap block that passes from the starter to
 * the thread.
 */
#include "platform/Threads.h"

#include <windows.h>

namespace plat {

namespace {
struct Start {
    ThreadProc proc;
    void* arg;
};

DWORD WINAPI trampoline(LPVOID p) {
    Start start = *static_cast<Start*>(p);
    // Freed before the procedure runs, which may never return; hence the copy.
    delete static_cast<Start*>(p);
    return start.proc(start.arg);
}
}  // namespace

bool startThread(ThreadProc proc, void* arg, int priority) {
    Start* start = new Start{proc, arg};
    HANDLE thread = CreateThread(nullptr, 0, trampoline, start, 0, nullptr);
    if (!thread) {
        // No thread exists to free the block.
        delete start;
        return false;
    }
    SetThreadPriority(thread, priority);
    CloseHandle(thread);
    return true;
}

bool setCurrentThreadPriority(int priority) {
    return SetThreadPriority(GetCurrentThread(), priority) != 0;
}

void sleepMs(unsigned ms) { Sleep(ms); }

unsigned usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    unsigned n = 0;
    // Each step clears the lowest set bit: 1011 takes three.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) ++n;
    if (n == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = info.dwNumberOfProcessors;
    }
    return n ? n : 1;
}

uint32_t tickCount() { return GetTickCount(); }

}  // namespace plat

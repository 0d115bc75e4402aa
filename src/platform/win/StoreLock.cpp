#include "platform/StoreLock.h"

#include <windows.h>

namespace plat {

namespace {

// One name for the user's session: the settings live in the user's own
// registry key. A mutex is held per thread and may be taken again by its
// holder, as the lock promises.
const char kMutexName[] = "Local\\Larkspire.Hushnet.StoreLock";

// The threads of this process take turns through one critical section (a
// holder may enter it again); the first holder takes the mutex for all of
// them and the last lets it go. No thread_local: the compiler's emulated
// thread storage can deadlock the program's exit under winpthreads.
CRITICAL_SECTION& threads() {
    static CRITICAL_SECTION* cs = [] {
        CRITICAL_SECTION* c = new CRITICAL_SECTION;  // outlives static destructors
        InitializeCriticalSection(c);
        return c;
    }();
    return *cs;
}
int depth = 0;
HANDLE held = nullptr;

}  // namespace

StoreLock::StoreLock() {
    EnterCriticalSection(&threads());
    if (depth++ > 0) return;
    held = CreateMutexA(nullptr, FALSE, kMutexName);
    // WAIT_ABANDONED: a holder ended without letting go; the lock is ours
    // all the same (every save replaces whole contents, so nothing is
    // half-written).
    if (held) WaitForSingleObject(held, INFINITE);
}

StoreLock::~StoreLock() {
    if (--depth == 0 && held) {
        ReleaseMutex(held);
        CloseHandle(held);
        held = nullptr;
    }
    LeaveCriticalSection(&threads());
}

}  // namespace plat

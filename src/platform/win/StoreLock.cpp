#include "platform/StoreLock.h"

#include <windows.h>

namespace plat {

namespace {

// One name for the user's session: the settings live in the user's own
// registry key. A mutex is held per thread and may be taken again by its
// holder, as the lock promises.
const char kMutexName[] = "Local\\Larkspire.Hushnet.StoreLock";

thread_local HANDLE held = nullptr;
thread_local int depth = 0;

}  // namespace

StoreLock::StoreLock() {
    if (depth++ > 0) return;
    held = CreateMutexA(nullptr, FALSE, kMutexName);
    // WAIT_ABANDONED: a holder ended without letting go; the lock is ours
    // all the same (every save replaces whole contents, so nothing is
    // half-written).
    if (held) WaitForSingleObject(held, INFINITE);
}

StoreLock::~StoreLock() {
    if (--depth > 0 || !held) return;
    ReleaseMutex(held);
    CloseHandle(held);
    held = nullptr;
}

}  // namespace plat

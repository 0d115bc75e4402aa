/*
 * Tells whether a process id is in use, answering yes when in doubt.
 */
#include <windows.h>

#include "platform/StaleTemporaries.h"

namespace plat {

bool processRunning(unsigned long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // An exited process can still be opened, so its exit code decides.
    bool running = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

unsigned long currentProcessId() { return (unsigned long)GetCurrentProcessId(); }

}  // namespace plat

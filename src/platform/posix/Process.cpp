#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/StaleTemporaries.h"

namespace plat {

bool processRunning(unsigned long pid) {
    if (pid == 0 || pid > 0x7FFFFFFFul) return false;
    // Signal 0 only asks: EPERM means it runs under another user.
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

unsigned long currentProcessId() { return (unsigned long)getpid(); }

}  // namespace plat

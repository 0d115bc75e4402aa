#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

bool programFile(char* buf, unsigned size) {
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    // A link that fills the buffer may have been cut short.
    if (n <= 0 || n >= ssize_t(size) - 1) return false;
    buf[n] = 0;
    return true;
}

bool isRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

bool isAbsolutePath(const char* path) { return path[0] == '/'; }

}  // namespace plat

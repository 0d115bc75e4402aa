/*
 * Opens the lock file and blocks until the new descriptor holds the lock, waiting again when a
 * signal interrupts it.
 */
#include "platform/posix/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

int lockFileExclusive(const std::string& path) {
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and prolonging the
    // lock.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace plat

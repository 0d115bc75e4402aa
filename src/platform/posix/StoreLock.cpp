#include "platform/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/Registry.h"

namespace plat {

namespace {

// The threads of this process take turns through the mutex; the first
// holder takes the file lock for all of them and the last lets it go.
std::recursive_mutex& threads() {
    static std::recursive_mutex* m = new std::recursive_mutex;  // outlives static destructors
    return *m;
}
int depth = 0;
int lockFd = -1;

int takeFileLock() {
    reg::makeStoreFolder();
    std::string path = std::string(reg::storePath()) + ".update.lock";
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

}  // namespace

StoreLock::StoreLock() {
    threads().lock();
    if (depth++ == 0) lockFd = takeFileLock();
}

StoreLock::~StoreLock() {
    if (--depth == 0 && lockFd >= 0) {
        close(lockFd);  // lets go of the flock
        lockFd = -1;
    }
    threads().unlock();
}

}  // namespace plat

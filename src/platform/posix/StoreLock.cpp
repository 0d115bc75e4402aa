#include "platform/StoreLock.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/Registry.h"
#include "platform/posix/FileLock.h"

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
    return lockFileExclusive(std::string(reg::storePath()) + ".update.lock");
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

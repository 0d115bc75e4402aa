/*
 * Replaces a file's contents in one step: the data goes to a temporary file beside the target, is
 * flushed to disk, and is then renamed over it. Until that rename the target keeps its old
 * contents, so a failed write costs only the temporary.
 */
#include "platform/ReplaceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/StaleTemporaries.h"

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size) {
        ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data; the next pass sends the rest.
        data += done;
        size -= (size_t)done;
    }
    return true;
}

}  // namespace

ReplaceResult replaceFileContents(const char* target, const char* data, size_t size) {
    plat::removeStaleTemporaries(target, plat::TemporaryNaming::processId);
    std::string temp = std::string(target) + "." + std::to_string((long)getpid()) + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {  // left behind by an earlier process of this id
        unlink(temp.c_str());
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return ReplaceResult::createFailed;

    // Keep the permissions the user gave the file being replaced.
    struct stat old;
    // Unlike open's mode, fchmod ignores the umask; a new target keeps 0666 less the umask.
    if (stat(target, &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);

    bool written = writeAll(fd, data, size) && fsync(fd) == 0;
    // Close can report a delayed write error, so it must succeed before the rename.
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(temp.c_str());
        return ReplaceResult::writeFailed;
    }
    if (rename(temp.c_str(), target) != 0) {
        unlink(temp.c_str());
        return ReplaceResult::createFailed;
    }
    return ReplaceResult::ok;
}

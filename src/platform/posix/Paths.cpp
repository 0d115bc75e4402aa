/*
 * Answers questions about paths and files with POSIX calls, reporting failure through return
 * values; the user's files share the folder of the settings store.
 */
#include "platform/Paths.h"

#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::string userFilesFolder(const char*) {
    std::string store = reg::storePath();
    size_t slash = store.rfind('/');
    if (slash == std::string::npos) return "";
    // "/store" gives "/", and "/a/store" gives "/a".
    return slash == 0 ? std::string("/") : store.substr(0, slash);
}

int64_t fileLength(FILE* f) {
    // On success the file is left at its start, wherever it stood before.
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    int64_t length = ftello(f);
    if (length < 0 || fseeko(f, 0, SEEK_SET) != 0) return -1;
    return length;
}

FileStamp fileStamp(const char* path) {
    FileStamp stamp;
    struct stat st;
    if (stat(path, &st) != 0) return stamp;
    stamp.length = int64_t(st.st_size);
    stamp.changed = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Inode numbers repeat across file systems, so the device is mixed in.
    stamp.id = uint64_t(st.st_ino) ^ (uint64_t(st.st_dev) << 40);
    return stamp;
}

bool programFile(char* buf, unsigned size) {
    // readlink adds no NUL, so one byte is kept back for it.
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

bool makeFolder(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = path;
    size_t slash = parent.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // Parents come first: with neither there, "/a/b" makes "/a" and then "/a/b".
        parent.erase(slash);
        if (!makeFolder(parent.c_str())) return false;
    }
    if (mkdir(path, 0700) == 0) return true;
    // Another process may have made the folder since the first stat, which counts as success.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat

/*
 * Takes a file's stamp with a single stat() call and compares two stamps field by field, without
 * opening the file.
 */
#include "app/linux/FileStamp.h"

#include <sys/stat.h>

FileStamp FileStamp::of(const std::string& path) {
    FileStamp s;
    struct stat st;
    // Any stat() failure, not just a missing file, gives the default stamp, so two failures
    // compare equal.
    if (path.empty() || stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = uint64_t(st.st_size);
    s.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

bool FileStamp::operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified == o.modified && changed == o.changed;
}

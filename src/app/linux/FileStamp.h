// What tells one version of a file from the next without reading it: its
// identity and size and times as stat() gives them. A rewrite by rename
// makes a new inode, an edit in place moves the modification time (kept to
// the nanosecond), and a file that is not there has a stamp of its own.
#pragma once

#include <cstdint>
#include <string>

struct FileStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds since 1970

    // The stamp of `path` now; an empty path or a missing file gives the
    // stamp of no file.
    static FileStamp of(const std::string& path);
    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

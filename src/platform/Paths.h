// File-system facts that differ between the platforms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

#ifdef _WIN32
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

// Full path of the running program file; false when it cannot be had.
bool programFile(char* buf, unsigned size);
// True for a path that names a regular file that can be opened for reading
// (a folder, a device or a Windows device name such as CON counts as false).
bool isRegularFile(const char* path);
// True when `path` is absolute on this platform.
bool isAbsolutePath(const char* path);

// The folder relative user files (the filter file, the local answers'
// folder) are taken from, without a final separator (a root keeps its own:
// "C:\", "/"); "" when there is none. On Windows it is the folder of the
// program at `programPath`: the user's files lie beside the program they
// installed. On Linux it is the settings store's folder: the user's files
// lie beside the user's settings, not beside a program that may sit in a
// build or system folder.
std::string userFilesFolder(const char* programPath);
// `name` taken from userFilesFolder(programPath); `name` itself when it is
// empty or absolute, or when there is no such folder. The process's current
// folder is never changed (workers run meanwhile) nor relied upon.
std::string userFilePath(const char* programPath, const char* name);

// Makes the folder `path` and any missing folders above it; true when it
// is there afterwards, made now or before.
bool makeFolder(const char* path);

// The length of the open file `f` (also beyond 2 GiB), which is then read
// from its start again; -1 when either cannot be done.
int64_t fileLength(FILE* f);

// What tells one version of a file from the next without reading it: its
// length, its last change as finely as the system keeps it, and (where
// there is one) the file's number, which a file replaced by a rename
// changes. All zero when the file cannot be looked at.
struct FileStamp {
    int64_t length = 0;
    int64_t changed = 0;
    uint64_t id = 0;
    bool operator==(const FileStamp& o) const {
        return length == o.length && changed == o.changed && id == o.id;
    }
};
FileStamp fileStamp(const char* path);

}  // namespace plat

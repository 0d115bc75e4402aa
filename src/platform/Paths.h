// File-system facts that differ between the platforms.
#pragma once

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

}  // namespace plat

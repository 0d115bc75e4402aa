/*
 * Answers questions about Windows paths and files through the ANSI Win32 calls and the C runtime,
 * and creates folders. No state is kept between calls, so an answer holds only for the moment it
 * was asked. Failure shows in the return value alone: an empty string, -1, false, or a stamp left
 * as constructed.
 */
#include "platform/Paths.h"

#include <windows.h>

#include <cctype>
#include <cstring>

#include "platform/TextCase.h"

namespace plat {

// The program's folder: its full path cut at the last '\', ':' or '/'. A
// separator directly after a drive's colon stays, so a program in a root
// folder gives "C:\" rather than the bare "C:".
std::string userFilesFolder(const char* programPath) {
    const char* full = programPath;
    const char* cut = nullptr;
    for (const char* p = full; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') cut = p;
    if (!cut) return "";
    if (*cut == ':' || (cut > full && cut[-1] == ':')) return std::string(full, cut + 1);
    return std::string(full, cut);
}

// Measures by seeking to the end, so the caller's position is lost: after success the file stands
// at its start.
int64_t fileLength(FILE* f) {
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    int64_t length = _ftelli64(f);
    if (length < 0 || _fseeki64(f, 0, SEEK_SET) != 0) return -1;
    return length;
}

FileStamp fileStamp(const char* path) {
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return stamp;
    // The high half is widened before the shift; high 1 and low 5 give 4294967301.
    stamp.length = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    stamp.changed = int64_t((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

bool programFile(char* buf, unsigned size) {
    DWORD n = GetModuleFileNameA(nullptr, buf, size);
    // A path that does not fit is cut and reported as n == size, so only a smaller n means a whole
    // path.
    return n > 0 && n < size;
}

namespace {
// CON, NUL, AUX, PRN, COM1-9, LPT1-9, with or without an extension, in any
// folder: opening one reaches a device, not a file.
bool isDeviceName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    char stem[8];
    unsigned n = 0;
    while (base[n] && base[n] != '.' && base[n] != ' ' && n < sizeof stem - 1) {
        stem[n] = upperAscii(base[n]);
        ++n;
    }
    // The stem filled up before the name ended: longer than seven characters, the length of
    // CONOUT$, it can match nothing.
    if (base[n] && base[n] != '.' && base[n] != ' ') return false;
    stem[n] = 0;
    static const char* const names[] = {"CON", "NUL", "AUX", "PRN", "CONIN$", "CONOUT$"};
    for (const char* name : names)
        if (strcmp(stem, name) == 0) return true;
    if (n == 4 && (memcmp(stem, "COM", 3) == 0 || memcmp(stem, "LPT", 3) == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return true;
    return false;
}
}  // namespace

bool isRegularFile(const char* path) {
    if (isDeviceName(path)) return false;
    DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    return true;
}

bool makeFolder(const char* path) {
    DWORD attrs = GetFileAttributesA(path);
    if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Missing parents are made first, by recursion: for "C:\a\b" it makes "C:\a", then "C:\a\b".
    // It stops where the separator follows a colon, since a drive's root cannot be created.
    std::string parent = path;
    size_t cut = parent.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0 && parent[cut - 1] != ':') {
        parent.erase(cut);
        if (!makeFolder(parent.c_str())) return false;
    }
    if (CreateDirectoryA(path, nullptr)) return true;
    // Creation also fails if another process made the folder meanwhile, so what exists now
    // decides.
    attrs = GetFileAttributesA(path);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool isAbsolutePath(const char* path) {
    if (path[0] == '\\' || path[0] == '/') return true;
    return isalpha((unsigned char)path[0]) && path[1] == ':';
}

}  // namespace plat

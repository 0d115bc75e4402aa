#include "platform/TemporaryFile.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace plat {

FILE* openTemporaryFile() {
    char dir[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > sizeof dir) return nullptr;
    char name[MAX_PATH + 1];
    if (GetTempFileNameA(dir, "hnb", 0, name) == 0) return nullptr;
    // The name was made as an empty file; it is opened again so that the
    // system deletes it when the handle closes, whatever ends the process.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "w+b");
    if (!f) _close(fd);
    return f;
}

}  // namespace plat

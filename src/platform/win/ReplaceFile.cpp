/*
 * Writes the new contents to a temporary beside the target, flushes it, then renames it over the
 * target, so the target keeps its old contents if writing fails.
 */
#include "platform/ReplaceFile.h"

#include <windows.h>

#include <string>

#include "platform/StaleTemporaries.h"

ReplaceResult replaceFileContents(const char* target, const char* data, size_t size) {
    plat::removeStaleTemporaries(target, plat::TemporaryNaming::processId);
    std::string temp =
        std::string(target) + "." + std::to_string((unsigned long)GetCurrentProcessId()) + ".tmp";
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReplaceResult::createFailed;

    bool written = true;
    while (written && size) {
        // WriteFile counts in a DWORD, so large data goes in pieces: 2.5 GiB is offered as 1 GiB,
        // 1 GiB and 0.5 GiB.
        DWORD chunk = size > 0x40000000u ? 0x40000000u : (DWORD)size;
        DWORD done = 0;
        if (!WriteFile(file, data, chunk, &done, nullptr) || done == 0) {
            written = false;
            break;
        }
        data += done;
        size -= done;
    }
    if (written && !FlushFileBuffers(file)) written = false;
    // The file was opened without sharing, so it must be closed before the move.
    if (!CloseHandle(file)) written = false;
    if (!written) {
        DeleteFileA(temp.c_str());
        return ReplaceResult::writeFailed;
    }
    if (!MoveFileExA(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temp.c_str());
        return ReplaceResult::createFailed;
    }
    return ReplaceResult::ok;
}

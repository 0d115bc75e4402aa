// Replacing a file's contents so that a failure part-way leaves the old file:
// the bytes go to a temporary file beside the target, reach the disk, and the
// temporary file is then renamed over the target.
#pragma once

#include <cstddef>

enum class ReplaceResult {
    ok,
    createFailed,  // the temporary file could not be made, or not renamed over the target
    writeFailed,   // writing or flushing the temporary file failed
};

ReplaceResult replaceFileContents(const char* target, const char* data, size_t size);

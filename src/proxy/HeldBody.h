// A request body held whole before it goes on (a chunked body, whose
// length is known only at its end): in memory up to kInMemory bytes, in a
// temporary file beyond, so a large upload costs disk rather than memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class Socket;

class HeldBody {
public:
    static const size_t kInMemory = 1024 * 1024;

    HeldBody() = default;
    ~HeldBody();
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;

    // False when memory or the temporary file fails (nothing is lost
    // silently: the caller refuses the request).
    bool append(const char* bytes, size_t n);
    uint64_t size() const { return size_; }
    // Whether the bytes went to a temporary file; for tests.
    bool inFile() const { return file_ != nullptr; }

    // Everything held, to `s` with complete sends, through `buf`. False
    // when a send or a read of the file fails.
    bool sendTo(Socket& s, char* buf, size_t bufSize);

private:
    bool spill();

    char* memory_ = nullptr;
    size_t capacity_ = 0;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

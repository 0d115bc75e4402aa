// A connection's work buffer: an owned, growable run of bytes with a hard
// size limit. One is made per connection; it holds the rewritten request
// head, then serves as the body and relay buffer, so a request costs one
// allocation beyond the line reader's.
#pragma once

#include <cstddef>

class ByteBuffer {
public:
    // Allocates `initial` bytes now (ok() tells whether that worked); never
    // grows beyond `limit`.
    ByteBuffer(size_t initial, size_t limit);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    bool ok() const { return data_ != nullptr; }
    char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }

    // Appends, or inserts at `at` (<= size()); false and unchanged when the
    // result would pass the limit or memory runs out.
    bool append(const char* bytes, size_t n);
    bool append(const char* text);
    bool insert(size_t at, const char* bytes, size_t n);

private:
    bool reserve(size_t needed);

    char* data_;
    size_t size_;
    size_t capacity_;
    size_t limit_;
};

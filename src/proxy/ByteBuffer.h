// A connection's work buffer: an owned, growable run of bytes with a hard
// size limit. One is made per connection; it holds the rewritten request
// head, then serves as the body and relay buffer. It starts small and
// grows to a relay chunk only when bytes are relayed, so a connection that
// is answered locally, or a tunnel that stays idle, holds little memory.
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
    // Keeps only the first `n` bytes (no more than are held).
    void truncate(size_t n) { if (n < size_) size_ = n; }

    // Appends, or inserts at `at` (<= size()); false and unchanged when the
    // result would pass the limit or memory runs out.
    bool append(const char* bytes, size_t n);
    bool append(const char* text);
    bool insert(size_t at, const char* bytes, size_t n);
    // Drops the contents and makes room for `n` bytes at data(), growing
    // (within the limit) only now that they are needed; null when that
    // cannot be had.
    char* room(size_t n);
    // Drops the contents; when more than `most` bytes are held, goes back
    // to holding `start`.
    void shrink(size_t most, size_t start);

private:
    bool reserve(size_t needed);

    char* data_;
    size_t size_;
    size_t capacity_;
    size_t limit_;
};

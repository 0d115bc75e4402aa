/*
 * Keeps size_ bytes in use within one heap block of capacity_ bytes. The appends, insert and room
 * go through reserve, which enlarges the block when needed and leaves it as it was on failure.
 * Growth moves the bytes, so pointers taken from data() earlier are then stale.
 */
#include "proxy/ByteBuffer.h"

#include <cstring>
#include <new>

ByteBuffer::ByteBuffer(size_t initial, size_t limit)
    : data_(new (std::nothrow) char[initial]), size_(0), capacity_(initial), limit_(limit) {
    if (!data_) capacity_ = 0;
}

ByteBuffer::~ByteBuffer() { delete[] data_; }

bool ByteBuffer::reserve(size_t needed) {
    if (needed <= capacity_) return true;
    if (needed > limit_ || !data_) return false;
    // Doubles, but at least to the need and at most to the limit: from 1000 with limit 1800, a
    // need of 1500 gives 1800.
    size_t grown = capacity_ * 2;
    if (grown < needed) grown = needed;
    if (grown > limit_) grown = limit_;
    char* bigger = new (std::nothrow) char[grown];
    if (!bigger) return false;
    memcpy(bigger, data_, size_);
    delete[] data_;
    data_ = bigger;
    capacity_ = grown;
    return true;
}

bool ByteBuffer::append(const char* bytes, size_t n) {
    // The first test catches a sum that wraps around size_t.
    if (size_ + n < size_ || !reserve(size_ + n)) return false;
    if (n) memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

bool ByteBuffer::append(const char* text) { return append(text, strlen(text)); }

bool ByteBuffer::insert(size_t at, const char* bytes, size_t n) {
    if (at > size_ || size_ + n < size_ || !reserve(size_ + n)) return false;
    memmove(data_ + at + n, data_ + at, size_ - at);
    if (n) memcpy(data_ + at, bytes, n);
    size_ += n;
    return true;
}

char* ByteBuffer::room(size_t n) {
    size_ = 0;
    return reserve(n) ? data_ : nullptr;
}

void ByteBuffer::shrink(size_t most, size_t start) {
    size_ = 0;
    if (capacity_ <= most) return;
    char* smaller = new (std::nothrow) char[start];
    if (!smaller) return;  // keeps the larger block, which still works
    delete[] data_;
    data_ = smaller;
    capacity_ = start;
}

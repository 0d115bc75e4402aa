#include "proxy/HeldBody.h"

#include <cstring>
#include <new>

#include "net/sock.h"
#include "platform/TemporaryFile.h"

HeldBody::~HeldBody() {
    delete[] memory_;
    if (file_) fclose(file_);
}

// Moves what memory holds into a new temporary file, which takes every
// later byte.
bool HeldBody::spill() {
    file_ = plat::openTemporaryFile();
    if (!file_) return false;
    if (size_ && fwrite(memory_, 1, size_t(size_), file_) != size_t(size_)) return false;
    delete[] memory_;
    memory_ = nullptr;
    capacity_ = 0;
    return true;
}

bool HeldBody::append(const char* bytes, size_t n) {
    if (n == 0) return true;
    if (!file_ && size_ + n > kInMemory && !spill()) return false;
    if (file_) {
        if (fwrite(bytes, 1, n, file_) != n) return false;
        size_ += n;
        return true;
    }
    if (size_ + n > capacity_) {
        // Doubling from a small start: a short body takes little memory.
        size_t want = capacity_ ? capacity_ : 16 * 1024;
        while (want < size_ + n) want *= 2;
        if (want > kInMemory) want = kInMemory;
        char* bigger = new (std::nothrow) char[want];
        if (!bigger) return false;
        if (size_) memcpy(bigger, memory_, size_t(size_));
        delete[] memory_;
        memory_ = bigger;
        capacity_ = want;
    }
    memcpy(memory_ + size_, bytes, n);
    size_ += n;
    return true;
}

bool HeldBody::sendTo(Socket& s, char* buf, size_t bufSize) {
    if (!file_) return size_ == 0 || s.send(memory_, int(size_)) == int(size_);
    if (fflush(file_) != 0 || fseek(file_, 0, SEEK_SET) != 0) return false;
    uint64_t left = size_;
    while (left > 0) {
        size_t ask = left < bufSize ? size_t(left) : bufSize;
        size_t got = fread(buf, 1, ask, file_);
        if (got == 0) return false;
        if (s.send(buf, int(got)) != int(got)) return false;
        left -= got;
    }
    return true;
}

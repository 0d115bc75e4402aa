#include "app/linux/LineBatch.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace {
// A batch the size of a long burst is kept for the next one; a rare
// larger one is given back.
const size_t kKeptCapacity = 64 * 1024;
}  // namespace

LineBatch::LineBatch(int fd, unsigned gatherMs)
    : fd_(fd), gatherMs_(gatherMs), writer_([this] { run(); }) {}

LineBatch::~LineBatch() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
    flush();
}

void LineBatch::add(const char* text, size_t len) {
    bool first, full;
    {
        std::lock_guard<std::mutex> guard(lock_);
        first = queue_.empty();
        queue_.append(text, len);
        queue_ += '\n';
        full = queue_.size() >= kMostWaiting;
        first = first && idle_;
    }
    // Only the line that starts a burst wakes the writer; the rest of the
    // burst joins the queue while it gathers.
    if (first) wake_.notify_one();
    if (full) flush();
}

void LineBatch::flush() {
    std::lock_guard<std::mutex> order(writing_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        out_.swap(queue_);
    }
    const char* p = out_.data();
    size_t left = out_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader has gone: these lines have nowhere to go
        p += n;
        left -= size_t(n);
    }
    out_.clear();
    if (out_.capacity() > kKeptCapacity) std::string().swap(out_);
}

void LineBatch::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        idle_ = true;
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        idle_ = false;
        if (stopping_) return;  // the destructor writes what is left
        wake_.wait_for(guard, std::chrono::milliseconds(gatherMs_), [this] { return stopping_; });
        guard.unlock();
        flush();
        guard.lock();
    }
}

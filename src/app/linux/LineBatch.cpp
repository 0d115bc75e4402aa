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
        first = queue_.empty() && idle_;
        queue_.append(text, len);
        queue_ += '\n';
        full = queue_.size() >= kMostWaiting;
    }
    queued(first, full);
}

void LineBatch::setState(const char* text, size_t len) {
    bool first, full;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The state waiting is the last thing queued unless lines came
        // after it; then they move up, in order.
        if (stateAt_ != kNoState) queue_.erase(stateAt_, stateLen_ + 1);
        first = queue_.empty() && idle_;
        stateAt_ = queue_.size();
        stateLen_ = len;
        queue_.append(text, len);
        queue_ += '\n';
        full = queue_.size() >= kMostWaiting;
    }
    queued(first, full);
}

void LineBatch::queued(bool first, bool full) {
    // Only the text that starts a burst wakes the writer; the rest of the
    // burst joins the queue while it gathers.
    if (first) wake_.notify_one();
    if (full) flush();
}

void LineBatch::flush() {
    std::lock_guard<std::mutex> order(writing_);
    size_t stateAt, stateLen;
    {
        std::lock_guard<std::mutex> guard(lock_);
        out_.swap(queue_);
        stateAt = stateAt_;
        stateLen = stateLen_;
        stateAt_ = kNoState;
    }
    if (stateAt != kNoState) {
        // A burst that ended where the last one did (A, B, A) shows no change.
        if (stateWritten_ && out_.compare(stateAt, stateLen, written_) == 0) {
            out_.erase(stateAt, stateLen + 1);
        } else {
            written_.assign(out_, stateAt, stateLen);
            stateWritten_ = true;
        }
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

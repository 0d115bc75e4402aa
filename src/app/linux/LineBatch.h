// Lines for one output descriptor, written in batches. Connection threads
// add lines as requests pass; the first line of a burst wakes the batch's
// writer thread, which lets the burst gather for a moment and then writes
// all of it with one write, in the order the lines were added. A busy
// proxy then pays one write for hundreds of lines instead of one each; no
// line added means no write and no wake-up at all.
//
// Besides lines, a batch may carry a state (the status text): a state is
// shown, not logged, so one still waiting when a newer one comes is
// replaced by it, and a burst of changes writes only the newest, in its
// place among the other lines. A lone change is written like a lone line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class LineBatch {
public:
    // How long a burst gathers before it is written.
    static const unsigned kGatherMs = 20;
    // Past this many waiting bytes the adding thread writes them itself (a
    // reader that does not keep up slows the writers down, as a direct
    // write would, instead of the batch growing without bound).
    static const size_t kMostWaiting = 1 << 20;

    // Lines go to the descriptor `fd`, which stays the caller's.
    explicit LineBatch(int fd, unsigned gatherMs = kGatherMs);
    // Writes what waits and ends the writer thread.
    ~LineBatch();
    LineBatch(const LineBatch&) = delete;
    LineBatch& operator=(const LineBatch&) = delete;

    // Queues `len` bytes of `text` and a line end; any thread.
    void add(const char* text, size_t len);
    // Queues `len` bytes of `text` and a line end as the new state; any
    // thread. A state still waiting is taken out of the queue, and the new
    // one goes at its end, after every line added before it. A state equal
    // to the one written last is not written again; a caller that keeps the
    // state it gave last saves the wake-up by not giving it twice.
    void setState(const char* text, size_t len);
    // Writes everything added so far, now, on the calling thread.
    void flush();

private:
    void run();
    // After a text is put at the queue's end: wakes the writer for the
    // first of a burst, writes on the caller's thread past the bound.
    void queued(bool first, bool full);

    const int fd_;
    const unsigned gatherMs_;
    // Guards the queue and the writer thread's state.
    std::mutex lock_;
    std::condition_variable wake_;
    std::string queue_;
    // Where the waiting state starts in queue_ and its length without the
    // line end; kNoState when none waits.
    static const size_t kNoState = size_t(-1);
    size_t stateAt_ = kNoState;
    size_t stateLen_ = 0;
    bool idle_ = false;  // the writer waits for a first line
    bool stopping_ = false;
    // Held while a batch is taken from the queue and written, so batches
    // reach the descriptor in the order they were taken.
    std::mutex writing_;
    std::string out_;
    // The state written last, once one was (under writing_).
    std::string written_;
    bool stateWritten_ = false;
    std::thread writer_;
};

#include "app/shell/Meter.h"

#include <cstdio>
#include <cstring>

#include "app/shell/Shell.h"
#include "net/sock.h"
#include "platform/Threads.h"
#include "proxy/Listener.h"

Meter meter;
std::atomic<bool> timerActive{false};

namespace {
// Each start of the timer thread gets a new number; a thread from an
// earlier start that wakes up after a quick stop and restart sees that it
// is no longer the current one and ends, so there is never more than one
// ticking thread.
std::atomic<uint32_t> timerRun{0};
}  // namespace

Meter::Meter() : recvPos(0), recvFirst(true), stall(false) {
    memset(recvBytes, 0, sizeof recvBytes);
    memset(recvTimes, 0, sizeof recvTimes);
    speedText[0] = 0;
}

void Meter::tick(int32_t bytes, uint32_t t, uint32_t connections) {
    if (recvFirst) {
        // The ring starts at the counter's present value, so the first
        // rates are the average since this tick; bytes counted before it
        // (the counter lives as long as the process) do not count.
        for (int i = 0; i < kSamples; ++i) {
            recvBytes[i] = bytes;
            recvTimes[i] = t;
        }
        recvFirst = false;
    }
    uint32_t db = uint32_t(bytes) - uint32_t(recvBytes[recvPos]);
    recvBytes[recvPos] = bytes;
    uint32_t dt = t - recvTimes[recvPos];
    recvTimes[recvPos] = t;
    if (++recvPos == kSamples) recvPos = 0;

    if (dt != 0 && db != 0) {
        // In double precision: bytes times 1000 overflows 32 bits from
        // about 4 MB on.
        double rate = (double(db) * 1000.0) / (double(dt) * 1024.0);
        snprintf(speedText, sizeof speedText, ", %0.3lfKb/s", rate);
        stall = false;
    } else if (connections != 0) {
        snprintf(speedText, sizeof speedText, ", 0Kb/s");
        stall = true;
    } else {
        speedText[0] = 0;
        stall = false;
    }
}

void throughputTick() {
    {
        Critical guard(csCount);
        meter.tick(recvCount.load(), plat::tickCount(), ConnectCount::n.load());
    }
    ConnectCount::show();
}

uint32_t TimerThread(void* param) {
    uint32_t run = uint32_t(reinterpret_cast<uintptr_t>(param));
    while (timerActive.load() && timerRun.load() == run) {
        throughputTick();
        plat::sleepMs(1000);
    }
    return 0;
}

bool startTimerThread() {
    uint32_t run = timerRun.fetch_add(1) + 1;
    timerActive = true;
    return plat::startThread(TimerThread, reinterpret_cast<void*>(uintptr_t(run)),
                             plat::kPriorityNormal);
}

void stopTimerThread() { timerActive = false; }

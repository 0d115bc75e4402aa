// A worker that lowered its priority for an image must not serve its next
// job at that priority: reused threads start where new threads start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/Threads.h"

namespace {

int niceOfThisThread() { return getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid))); }

std::atomic<int> seen{-100};
std::atomic<bool> done{false};

uint32_t lowerItself(void*) {
    plat::setCurrentThreadPriority(plat::kPriorityNormal);
    seen = niceOfThisThread();
    done = true;
    return 0;
}

uint32_t report(void*) {
    seen = niceOfThisThread();
    done = true;
    return 0;
}

int runAndWait(plat::ThreadProc proc) {
    done = false;
    EXPECT_TRUE(plat::startThread(proc, nullptr, plat::kPriorityAboveNormal));
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done.load());
    // Let the thread finish and wait to be reused.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return seen.load();
}

TEST(ThreadPriority, ANewJobRunsAtTheStartPriorityAfterOneLoweredItself) {
    const int start = runAndWait(report);
    if (start >= 1) GTEST_SKIP() << "the process already runs below the default priority";
    EXPECT_EQ(runAndWait(lowerItself), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(runAndWait(report), start);
}

}  // namespace

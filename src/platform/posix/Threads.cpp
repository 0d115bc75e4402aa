#include "platform/Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {
struct Start {
    ThreadProc proc;
    void* arg;
    int priority;
};

void* trampoline(void* p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    setCurrentThreadPriority(start.priority);
    start.proc(start.arg);
    return nullptr;
}
}  // namespace

bool startThread(ThreadProc proc, void* arg, int priority) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // One thread per browser connection: a modest stack keeps thousands of
    // them cheap in address space (the workers keep large buffers on the heap).
    pthread_attr_setstacksize(&attr, 512 * 1024);
    Start* start = new Start{proc, arg, priority};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return false;
    }
    return true;
}

void setCurrentThreadPriority(int priority) {
    // Threads are scheduled by their own nice value on Linux. The default is
    // "above normal"; one step nicer is "normal" (an unprivileged thread can
    // lower itself, never raise itself again, which is all a worker needs).
    int nice = priority >= kPriorityAboveNormal ? 0 : 1;
    int current = getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)));
    if (nice > current) setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), nice);
}

void sleepMs(unsigned ms) {
    timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
}

uint32_t tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

}  // namespace plat

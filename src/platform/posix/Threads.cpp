#include "platform/Threads.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// One browser connection is one thread, so a busy page load starts and
// ends dozens of threads a second. Creating and tearing down a thread costs
// more than serving a small request, so a thread whose procedure has
// returned waits a while for the next startThread and runs that instead.
// To the caller nothing changes: every startThread gets a detached thread
// of its own, at the priority asked for, for as long as its procedure runs.
const size_t kMaxParked = 64;
const int kParkSeconds = 10;

struct Job {
    ThreadProc proc;
    void* arg;
    int priority;
};

// A thread waiting for its next job. It lives on that thread's stack.
struct Parked {
    std::condition_variable wake;
    Job job;
    bool hasJob = false;
};

// Never destroyed: a parked thread may still wait on it while static
// destructors run at program exit.
struct Park {
    std::mutex lock;
    std::vector<Parked*> idle;  // the most recently parked last
};

Park& park() {
    static Park* p = [] {
        Park* made = new Park;
        made->idle.reserve(kMaxParked);  // parking never allocates
        return made;
    }();
    return *p;
}

pid_t currentTid() { return pid_t(syscall(SYS_gettid)); }

// Set while this thread runs one step nicer than it started, with the nice
// value it had before.
thread_local bool lowered = false;
thread_local int niceBefore = 0;

// Waits for the next job; false when the pool is full or none came in time.
bool waitForJob(Parked& me) {
    Park& p = park();
    std::unique_lock<std::mutex> guard(p.lock);
    if (p.idle.size() >= kMaxParked) return false;
    me.hasJob = false;
    p.idle.push_back(&me);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kParkSeconds);
    while (!me.hasJob) {
        if (me.wake.wait_until(guard, deadline) == std::cv_status::timeout && !me.hasJob) {
            for (size_t i = 0; i < p.idle.size(); ++i) {
                if (p.idle[i] == &me) {
                    p.idle.erase(p.idle.begin() + long(i));
                    break;
                }
            }
            return false;
        }
    }
    return true;
}

void* threadMain(void* p) {
    Parked me;
    me.job = *static_cast<Job*>(p);
    delete static_cast<Job*>(p);
    for (;;) {
        setCurrentThreadPriority(me.job.priority);
        me.job.proc(me.job.arg);
        // A thread that cannot be put back to where it started ends instead.
        if (!setCurrentThreadPriority(kPriorityAboveNormal) || !waitForJob(me)) return nullptr;
    }
}

bool handToParked(ThreadProc proc, void* arg, int priority) {
    Park& p = park();
    Parked* t;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.idle.empty()) return false;
        t = p.idle.back();
        p.idle.pop_back();
        t->job = Job{proc, arg, priority};
        t->hasJob = true;
        // Notified under the lock: once it is left the thread may run the
        // job, return and end, taking `t` with its stack.
        t->wake.notify_one();
    }
    return true;
}

}  // namespace

bool startThread(ThreadProc proc, void* arg, int priority) {
    if (handToParked(proc, arg, priority)) return true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // One thread per browser connection: a modest stack keeps thousands of
    // them cheap in address space (the workers keep large buffers on the heap).
    pthread_attr_setstacksize(&attr, 512 * 1024);
    Job* job = new Job{proc, arg, priority};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadMain, job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return false;
    }
    return true;
}

bool setCurrentThreadPriority(int priority) {
    // Threads are scheduled by their own nice value on Linux. The default is
    // "above normal"; one step nicer is "normal". An unprivileged thread can
    // lower itself but may not be allowed to go back.
    if (priority >= kPriorityAboveNormal) {
        if (!lowered) return true;
        if (setpriority(PRIO_PROCESS, currentTid(), niceBefore) != 0) return false;
        lowered = false;
        return true;
    }
    if (lowered) return true;
    pid_t tid = currentTid();
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (errno != 0 || current >= 1) return true;  // already below the default
    if (setpriority(PRIO_PROCESS, tid, 1) != 0) return false;
    niceBefore = current;
    lowered = true;
    return true;
}

void sleepMs(unsigned ms) {
    timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
}

unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

uint32_t tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

}  // namespace plat

// One process-wide lock and its scoped guard.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

// Holds a Section from construction to destruction, so every way out of a scope, an early return
// or an exception included, releases the lock.
class Critical {
public:
    class Section {
    public:
        Section();
        ~Section();
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;
        void enter();
        void leave();

    private:
#ifdef _WIN32
        CRITICAL_SECTION cs;
#else
        pthread_mutex_t cs;
#endif
    };

    explicit Critical(Section& section) : s(section) { s.enter(); }
    ~Critical() { s.leave(); }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    // A reference: the Section must outlive its guard.
    Section& s;
};

#include "platform/Critical.h"

// Like a Windows critical section, a thread that finds the lock taken spins
// a little before it sleeps: the sections here are held for moments, and
// sleeping and being woken costs far more than the wait itself.
Critical::Section::Section() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&cs, &attr);
    pthread_mutexattr_destroy(&attr);
}
Critical::Section::~Section() { pthread_mutex_destroy(&cs); }
void Critical::Section::enter() { pthread_mutex_lock(&cs); }
void Critical::Section::leave() { pthread_mutex_unlock(&cs); }

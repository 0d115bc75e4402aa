/*
 * Ties a Win32 critical section to an object's lifetime; each enter needs its leave.
 */
#include "platform/Critical.h"

Critical::Section::Section() { InitializeCriticalSection(&cs); }
Critical::Section::~Section() { DeleteCriticalSection(&cs); }
void Critical::Section::enter() { EnterCriticalSection(&cs); }
void Critical::Section::leave() { LeaveCriticalSection(&cs); }

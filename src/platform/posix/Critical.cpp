#include "platform/Critical.h"

Critical::Section::Section() { pthread_mutex_init(&cs, nullptr); }
Critical::Section::~Section() { pthread_mutex_destroy(&cs); }
void Critical::Section::enter() { pthread_mutex_lock(&cs); }
void Critical::Section::leave() { pthread_mutex_unlock(&cs); }

/*
 * Formats the Via text; snprintf cuts long results and terminates them.
 */
#include "settings/GenuineVia.h"

#include <cstdio>

void genuineViaText(char out[kTextSetting], const char* hostName, unsigned port) {
    snprintf(out, kTextSetting, "1.0 %s:%u (Hushnet/0.3beta)", hostName, port);
}

// The Via text this proxy sends as its own entry, and that a missing
// viaText setting starts from.
#pragma once

#include "settings/Settings.h"

// "1.0 <host name>:<port> (Hushnet/0.3beta)", cut at kTextSetting - 1
// characters (an unusually long host name).
void genuineViaText(char out[kTextSetting], const char* hostName, unsigned port);

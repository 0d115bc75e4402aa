// What the engine tells the front end, and the two process-wide locks of the
// shell. The front ends (Windows tray program, Linux command line) decide how
// the history and the status text are shown.
#pragma once

#include "platform/Critical.h"

extern Critical::Section csDraw;   // the request history and its drawing
extern Critical::Section csCount;  // throughput samples, speed text, status

// Adds one line (a copy of `text`) to the request history; any thread.
void NewText(const char* text);

typedef void (*HistorySink)(const char* text);
typedef void (*StatusSink)(const char* text);
// Front ends install where history lines and status texts go.
void setHistorySink(HistorySink sink);
void setStatusSink(StatusSink sink);

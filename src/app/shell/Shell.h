// What the engine tells the front end, and the two process-wide locks of the
// shell. The front ends (Windows tray program, Linux command line) decide how
// the history and the status text are shown; the composition of the status
// text and the throughput meter are shared (StatusText.h, Meter.h).
#pragma once

#include "app/shell/StatusText.h"
#include "platform/Critical.h"

extern Critical::Section csDraw;   // the request history and its drawing
extern Critical::Section csCount;  // throughput samples, speed text, status

// Adds one line (a copy of `text`) to the request history; any thread. The
// history sink runs while csDraw is held.
void NewText(const char* text);

// Receives each history line, under csDraw. It must not wait for another
// thread.
typedef void (*HistorySink)(const char* text);
// Receives each composed status text (at most kStatusTextSize - 1
// characters) and the icon state chosen with it, after csCount has been
// left: a private copy, safe to publish from any thread.
typedef void (*StatusSink)(const char* text, StatusIcon icon);
// Front ends install where history lines and status texts go.
void setHistorySink(HistorySink sink);
void setStatusSink(StatusSink sink);

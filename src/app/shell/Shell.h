// How the front ends hear the engine's reports (proxy/Events.h), and the two
// process-wide locks of the shell. The front ends (Windows tray program,
// Linux command line) decide how the history and the status text are shown;
// the composition of the status text and the throughput meter are shared
// (StatusText.h, Meter.h).
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/StatusText.h"
#include "platform/Critical.h"
#include "proxy/Events.h"

extern Critical::Section csDraw;   // the request history and its drawing
extern Critical::Section csCount;  // throughput samples, speed text, status

// Receives each history line (the engine's NewText), under csDraw. It must
// not wait for another thread.
typedef void (*HistorySink)(const char* text);
// Receives each composed status text (at most kStatusTextSize - 1
// characters) and the icon state chosen with it, after csCount has been
// left: a private copy, safe to publish from any thread. Calls never
// overlap: each begins after the one before it has returned (on whichever
// thread composes), so the sink may keep its own state without a lock, and
// the text of the last call is the newest. Reports from many threads are
// folded into one text, so a sink is not called once for each. `own` is
// true when the text answers the calling thread's own report, false when
// that thread composes again for reports other threads made meanwhile.
typedef void (*StatusSink)(const char* text, StatusIcon icon, bool own);
// Front ends install where history lines and status texts go. Either call
// also installs the shell as the engine's report sink, so a front end has
// its reports as soon as it has said where they go.
void setHistorySink(HistorySink sink);
void setStatusSink(StatusSink sink);

// The history line of a blocked request: its URL, marked as blocked, with
// the rule (own rule) or the list and its rule that blocked it:
//   http://ads.example/top.gif  [blocked by rule ads.example/top.gif]
//   http://ads.example/x.js  [blocked by list Ads: ||ads.example^]
std::string blockedHistoryLine(const char* url, const BlockVerdict& verdict);
// How many requests were blocked since the program started (counted
// whether or not a history sink is installed).
uint64_t blockedSinceStart();

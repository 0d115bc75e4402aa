// The status text ("Hushnet enabled, 2 connections, 3.512Kb/s"), which is
// both the tray tooltip and the main window's title on Windows and the
// status line on standard error on Linux, and the tray icon state.
#pragma once

#include <cstdint>

// The tray tip holds 64 characters including the terminating NUL; the text
// is cut to fit on every platform, so both front ends show the same text.
const unsigned kStatusTextSize = 64;

enum StatusIcon {
    iconIdle,   // no live connection
    iconBusy,   // live connections, bytes moved over the sample window
    iconStall,  // live connections, no bytes over the whole window
};

// Composes the text into `out` (NUL-terminated within `size`, cut when
// longer). The contextMode bracket shows when the mode is not 0 and
// CM_HIDE_MODE_IN_TITLE is clear. `speedText` is the meter's speed part
// (empty, ", 0Kb/s" or ", 3.512Kb/s").
void composeStatus(char* out, unsigned size, int enabled, uint32_t contextMode,
                   uint32_t connections, const char* speedText);

// Idle whenever no connection is live, whatever `stall` says.
StatusIcon chooseStatusIcon(uint32_t connections, bool stall);

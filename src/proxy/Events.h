// What the engine reports to the front end that runs it: the request URLs
// for the history (a blocked one with what blocked it), and that the status (the connection count or a setting
// the status shows) may have changed. The engine owns this interface and
// knows nothing of who implements it.
#pragma once

#include "filters/BlockVerdict.h"

class EngineEvents {
public:
    // One request URL (NUL-terminated; valid only during the call).
    virtual void requestSeen(const char* url) = 0;
    // One blocked request, instead of requestSeen: its URL (a CONNECT's
    // host:port) and what blocked it (both valid only during the call).
    virtual void requestBlocked(const char* url, const BlockVerdict& verdict) = 0;
    // The status may read differently now.
    virtual void statusMayHaveChanged() = 0;

protected:
    ~EngineEvents() = default;
};

// Installs where reports go (nullptr: nowhere). A front end installs its
// sink before it starts listening and keeps it alive for the process's
// life; without one (engine tests, fuzz targets) nothing is reported. The
// sink is called from any thread, workers included, and must not wait for
// a thread that may itself be reporting.
void setEngineEvents(EngineEvents* sink);

// Reports one request URL for the history; any thread.
void NewText(const char* text);
// Reports one blocked request for the history; any thread.
void reportBlocked(const char* url, const BlockVerdict& verdict);

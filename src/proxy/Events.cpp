#include "proxy/Events.h"

#include <atomic>

#include "proxy/Listener.h"

namespace {
std::atomic<EngineEvents*> events{nullptr};
}  // namespace

void setEngineEvents(EngineEvents* sink) { events = sink; }

void NewText(const char* text) {
    // One load, so the sink tested is the sink called.
    EngineEvents* sink = events;
    if (sink) sink->requestSeen(text ? text : "");
}

void reportBlocked(const char* url, const BlockVerdict& verdict) {
    EngineEvents* sink = events;
    if (sink) sink->requestBlocked(url ? url : "", verdict);
}

void ConnectCount::show() {
    EngineEvents* sink = events;
    if (sink) sink->statusMayHaveChanged();
}

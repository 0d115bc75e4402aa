#include "app/shell/Shell.h"

#include <atomic>
#include <cstdio>

#include "proxy/Listener.h"
#include "settings/Settings.h"

Critical::Section csDraw;
Critical::Section csCount;

namespace {
std::atomic<HistorySink> historySink{nullptr};
std::atomic<StatusSink> statusSink{nullptr};
}  // namespace

void setHistorySink(HistorySink sink) { historySink = sink; }
void setStatusSink(StatusSink sink) { statusSink = sink; }

void NewText(const char* text) {
    HistorySink sink = historySink;
    if (sink) sink(text);
}

void ConnectCount::show() {
    char text[128];
    {
        Critical guard(csCount);
        unsigned count = n.load();
        snprintf(text, sizeof text, "Hushnet %s, %u connection%s", enabled ? "enabled" : "disabled",
                 count, count == 1 ? "" : "s");
    }
    StatusSink sink = statusSink;
    if (sink) sink(text);
}

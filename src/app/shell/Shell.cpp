#include "app/shell/Shell.h"

#include <atomic>

#include "app/shell/Meter.h"
#include "proxy/Listener.h"
#include "settings/SettingsSnapshot.h"

Critical::Section csDraw;
Critical::Section csCount;

namespace {
std::atomic<HistorySink> historySink{nullptr};
std::atomic<StatusSink> statusSink{nullptr};
}  // namespace

void setHistorySink(HistorySink sink) { historySink = sink; }
void setStatusSink(StatusSink sink) { statusSink = sink; }

void NewText(const char* text) {
    Critical guard(csDraw);
    HistorySink sink = historySink;
    if (sink) sink(text ? text : "");
}

void ConnectCount::show() {
    // Composed into a private copy under the lock and published after it
    // is left: publishing may wait for the GUI thread (a window title set
    // from another thread), and no wait may happen under csCount.
    // Workers and the timer thread call this too: the shown settings come
    // from the publication, never from the working values.
    const ShownSettings settings = shownSettings();
    char text[kStatusTextSize];
    StatusIcon icon;
    {
        Critical guard(csCount);
        uint32_t count = n.load();
        composeStatus(text, sizeof text, settings.enabled, settings.contextMode, count,
                      meter.speedText);
        icon = chooseStatusIcon(count, meter.stall);
    }
    StatusSink sink = statusSink;
    if (sink) sink(text, icon);
}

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
std::atomic<uint64_t> blockedCount{0};

class ShellEvents final : public EngineEvents {
public:
    void requestSeen(const char* url) override {
        Critical guard(csDraw);
        HistorySink sink = historySink;
        if (sink) sink(url);
    }

    void requestBlocked(const char* url, const BlockVerdict& verdict) override {
        blockedCount.fetch_add(1, std::memory_order_relaxed);
        HistorySink sink = historySink;
        if (!sink) return;
        std::string line = blockedHistoryLine(url, verdict);
        Critical guard(csDraw);
        sink(line.c_str());
    }

    void statusMayHaveChanged() override {
        // Composed into a private copy under the lock and handed to the
        // front end after it is left: what a front end does with it is its
        // own affair, and nothing that might wait happens under csCount.
        // Workers and the timer thread call this too: the shown settings
        // come from the publication, never from the working values.
        const ShownSettings settings = shownSettings();
        char text[kStatusTextSize];
        StatusIcon icon;
        {
            Critical guard(csCount);
            uint32_t count = ConnectCount::n.load();
            composeStatus(text, sizeof text, settings.enabled, settings.contextMode, count,
                          meter.speedText);
            icon = chooseStatusIcon(count, meter.stall);
        }
        StatusSink sink = statusSink;
        if (sink) sink(text, icon);
    }
};

ShellEvents shellEvents;
}  // namespace

std::string blockedHistoryLine(const char* url, const BlockVerdict& verdict) {
    std::string line = url;
    if (verdict.source == BlockVerdict::kList) {
        line += "  [blocked by list ";
        line += verdict.list;
        if (!verdict.rule.empty()) line += ": " + verdict.rule;
    } else if (!verdict.rule.empty()) {
        line += "  [blocked by rule ";
        line += verdict.rule;
    } else {
        line += "  [blocked by a rule";  // a decision that kept no rule text
    }
    line += ']';
    return line;
}

uint64_t blockedSinceStart() { return blockedCount.load(std::memory_order_relaxed); }

void setHistorySink(HistorySink sink) {
    historySink = sink;
    setEngineEvents(&shellEvents);
}

void setStatusSink(StatusSink sink) {
    statusSink = sink;
    setEngineEvents(&shellEvents);
}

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
        // Every connection reports twice, from many threads at once; one
        // composition shows them all. A report that finds one running only
        // counts itself and returns; the composing thread composes again
        // until no report came in meanwhile, so the text published last
        // always reflects every report made before it (the last connection
        // to end leaves "0 connections"). Nobody waits for anybody: the
        // sink runs outside csCount, and the composer role is no lock.
        if (statusReports.fetch_add(1) != 0) return;
        uint32_t answered = 1;
        bool own = true;
        for (;;) {
            publishStatus(own);
            // Reports counted before this take are answered by the text
            // just published (their changes were made before they counted);
            // a report that came in during it asks for one more round.
            uint32_t before = statusReports.fetch_sub(answered);
            if (before == answered) return;
            answered = before - answered;
            own = false;
        }
    }

private:
    // Reports not yet answered by a finished composition; not 0 while a
    // thread composes.
    std::atomic<uint32_t> statusReports{0};

    static void publishStatus(bool own) {
        // Workers and the timer thread come here too: the shown settings
        // come from the publication (one atomic word), never from the
        // working values.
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
        if (sink) sink(text, icon, own);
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

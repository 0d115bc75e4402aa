// The status text (tooltip, window title, Linux status line) and the tray
// icon state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shell/Meter.h"
#include "app/shell/Shell.h"
#include "app/shell/StatusText.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {
std::string compose(int enabled, uint32_t mode, uint32_t n, const char* speed) {
    char out[kStatusTextSize];
    composeStatus(out, sizeof out, enabled, mode, n, speed);
    return out;
}

TEST(StatusText, WordsBracketAndSpeed) {
    struct Case {
        int enabled;
        uint32_t mode;
        uint32_t n;
        const char* speed;
        const char* want;
    } cases[] = {
        {1, 0xE0000, 0, "", "Hushnet enabled, 0 connections"},
        {1, 0xE0000, 1, ", 0Kb/s", "Hushnet enabled, 1 connection, 0Kb/s"},
        {0, 0xE0000, 2, ", 3.512Kb/s", "Hushnet disabled, 2 connections, 3.512Kb/s"},
        // Mode 0 shows no bracket although the hide bit is clear.
        {1, 0, 0, "", "Hushnet enabled, 0 connections"},
        {1, 0x60000, 0, "", "Hushnet enabled [00060000], 0 connections"},
        // All 32 bits show, the meaningless high ones included.
        {0, 0xFFF00008, 1, "", "Hushnet disabled [fff00008], 1 connection"},
        {1, 0xFFF80008, 3, "", "Hushnet enabled, 3 connections"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compose(c.enabled, c.mode, c.n, c.speed), c.want) << c.want;
}

TEST(StatusText, OverLongTextIsCutInsideTheTipField) {
    // Eight-digit bracket, ten-digit count and a long speed part: longer
    // than the 64-byte tip.
    char out[kStatusTextSize + 8];
    memset(out, 'X', sizeof out);
    composeStatus(out, kStatusTextSize, 0, 0x7FF7FFFF, 4294967295u, ", 123456789.123Kb/s");
    std::string text(out);
    EXPECT_EQ(text.size(), kStatusTextSize - 1);
    EXPECT_EQ(text.substr(0, 38), "Hushnet disabled [7ff7ffff], 429496729");
    for (unsigned i = kStatusTextSize; i < sizeof out; ++i) EXPECT_EQ(out[i], 'X') << i;
}

TEST(StatusText, IconIsIdleWithoutConnectionsWhateverStallSays) {
    EXPECT_EQ(chooseStatusIcon(0, false), iconIdle);
    EXPECT_EQ(chooseStatusIcon(0, true), iconIdle);
    EXPECT_EQ(chooseStatusIcon(1, false), iconBusy);
    EXPECT_EQ(chooseStatusIcon(5, true), iconStall);
}

std::string published;
StatusIcon publishedIcon;
void recordStatus(const char* text, StatusIcon icon, bool) {
    published = text;
    publishedIcon = icon;
}

TEST(StatusText, ShowPublishesTheComposedTextAndIcon) {
    int oldEnabled = enabled;
    uint32_t oldMode = contextMode;
    setStatusSink(recordStatus);
    {
        Critical guard(csCount);
        meter = Meter();
        meter.stall = true;
        snprintf(meter.speedText, sizeof meter.speedText, ", 0Kb/s");
    }
    enabled = 0;
    contextMode = 0x60000;
    publishSettings();
    ConnectCount::show();
    EXPECT_EQ(published, "Hushnet disabled [00060000], " + std::to_string(ConnectCount::n.load()) +
                             " connection" + (ConnectCount::n.load() == 1 ? "" : "s") + ", 0Kb/s");
    {
        // A connection starting and ending shows at once, stalled while the
        // last tick said so, idle when it ends.
        uint32_t before = ConnectCount::n.load();
        {
            ConnectCount one;
            EXPECT_EQ(publishedIcon, iconStall);
        }
        if (before == 0) {
            EXPECT_EQ(publishedIcon, iconIdle);
        }
    }
    setStatusSink(nullptr);
    {
        Critical guard(csCount);
        meter = Meter();
    }
    enabled = oldEnabled;
    contextMode = oldMode;
    publishSettings();
}
}  // namespace

// The throughput meter's tick: speed texts, the stall rule, and the
// wrapping differences of the byte counter and the tick count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/shell/Meter.h"

namespace {
// Ticks a fresh meter once a second: the first tick at `t0` with counter
// `b0`, then `ticks` more, the counter `step` higher each time.
Meter run(int32_t b0, uint32_t t0, int ticks, int32_t step, uint32_t connections) {
    Meter m;
    m.tick(b0, t0, connections);
    int32_t b = b0;
    for (int i = 1; i <= ticks; ++i) {
        b = int32_t(uint32_t(b) + uint32_t(step));
        m.tick(b, t0 + 1000u * unsigned(i), connections);
    }
    return m;
}

TEST(Meter, SpeedTextsOverTheEightSecondWindow) {
    struct Case {
        int32_t perSecond;
        const char* want;
    } cases[] = {
        {3596, ", 3.512Kb/s"},           // 28,768 bytes in 8,000 ms
        {1, ", 0.001Kb/s"},              // always three decimals
        {1024, ", 1.000Kb/s"},
        // Megabytes per second: bytes times 1000 would overflow 32 bits.
        {8 * 1024 * 1024, ", 8192.000Kb/s"},
    };
    for (const Case& c : cases) {
        Meter m = run(0, 5000, 8, c.perSecond, 1);
        EXPECT_EQ(std::string(m.speedText), c.want) << c.perSecond;
        EXPECT_FALSE(m.stall);
    }
}

TEST(Meter, FirstTickShowsNoRateEvenWithBytesCounted) {
    Meter idle;
    idle.tick(123456, 1000, 0);
    EXPECT_STREQ(idle.speedText, "");
    EXPECT_FALSE(idle.stall);
    Meter busy;
    busy.tick(123456, 1000, 2);
    EXPECT_STREQ(busy.speedText, ", 0Kb/s");
    // Averages from the first tick on: bytes counted before it do not count.
    busy.tick(123456 + 2048, 2000, 2);
    EXPECT_STREQ(busy.speedText, ", 2.000Kb/s");
}

TEST(Meter, StallsOnlyAfterEightQuietTicksAndRecoversAtTheNextTick) {
    Meter m;
    uint32_t t = 0;
    int32_t b = 0;
    m.tick(b, t, 1);
    b += 4096;
    m.tick(b, t += 1000, 1);  // bytes in the window
    EXPECT_FALSE(m.stall);
    for (int i = 0; i < 7; ++i) {  // the burst is still in the window
        m.tick(b, t += 1000, 1);
        EXPECT_FALSE(m.stall) << i;
        EXPECT_NE(std::string(m.speedText), ", 0Kb/s");
    }
    m.tick(b, t += 1000, 1);  // eight ticks without bytes
    EXPECT_TRUE(m.stall);
    EXPECT_STREQ(m.speedText, ", 0Kb/s");
    b += 10;
    m.tick(b, t += 1000, 1);
    EXPECT_FALSE(m.stall);
}

TEST(Meter, NoConnectionsNoTrafficMeansNoSpeedPart) {
    Meter m = run(0, 0, 10, 0, 0);
    EXPECT_STREQ(m.speedText, "");
    EXPECT_FALSE(m.stall);
    // Traffic just after the last connection closed still shows its rate.
    Meter after = run(0, 0, 8, 1024, 0);
    EXPECT_STREQ(after.speedText, ", 1.000Kb/s");
    EXPECT_FALSE(after.stall);
}

TEST(Meter, CounterAndTickCountWrapAround) {
    // The byte counter passes 2^31 and 2^32, the tick count passes 2^32.
    Meter bytes = run(INT32_MAX - 10000, 7000, 8, 3596, 1);
    EXPECT_STREQ(bytes.speedText, ", 3.512Kb/s");
    Meter both = run(int32_t(-5000), 0xFFFFFFFFu - 3500, 8, 3596, 1);
    EXPECT_STREQ(both.speedText, ", 3.512Kb/s");
}
}  // namespace

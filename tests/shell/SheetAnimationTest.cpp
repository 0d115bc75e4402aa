#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/shell/SheetAnimation.h"

namespace {

// A picture numbered 1, 2, 3, ... row by row, in rows padded to a multiple
// of four bytes as a bitmap stores them; the padding holds 0xEE.
struct Picture {
    int width, height, stride;
    std::vector<uint8_t> bytes;

    Picture(int w, int h, uint8_t fill) : width(w), height(h), stride((w + 3) / 4 * 4) {
        bytes.assign(size_t(stride) * h, 0xEE);
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) at(u, v) = fill;
    }
    static Picture numbered(int w, int h) {
        Picture p(w, h, 0);
        uint8_t n = 1;
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) p.at(u, v) = n++;
        return p;
    }
    uint8_t& at(int u, int v) { return bytes[size_t(v) * stride + u]; }
    std::vector<int> pixels() const {
        std::vector<int> out;
        for (int v = 0; v < height; ++v)
            for (int u = 0; u < width; ++u) out.push_back(bytes[size_t(v) * stride + u]);
        return out;
    }
    bool paddingIntact() const {
        for (int v = 0; v < height; ++v)
            for (int u = width; u < stride; ++u)
                if (bytes[size_t(v) * stride + u] != 0xEE) return false;
        return true;
    }
};

std::vector<int> frame(const Picture& snapshot, int f) {
    Picture out(snapshot.width, snapshot.height, 0);
    drawRingFrame(snapshot.bytes.data(), out.bytes.data(), snapshot.width, snapshot.height,
                  snapshot.stride, f);
    EXPECT_TRUE(out.paddingIntact());
    return out.pixels();
}

struct FrameCase {
    int width, height, frame;
    std::vector<int> expected;  // row by row
};

// Worked by hand: a shift of s positions moves every pixel of a ring s steps
// clockwise; s is frame * positions / 128, rounded down, per ring.
const FrameCase kFrames[] = {
    // 3 x 3, ring 0 has 8 positions, the centre belongs to no ring.
    {3, 3, 15, {1, 2, 3, 4, 0, 6, 7, 8, 9}},  // 15 * 8 / 128 < 1: not moved yet
    {3, 3, 16, {4, 1, 2, 7, 0, 3, 8, 9, 6}},  // one step
    {3, 3, 64, {9, 8, 7, 6, 0, 4, 3, 2, 1}},  // half a turn
    // 4 x 2: a single ring of 8.
    {4, 2, 32, {6, 5, 1, 2, 7, 8, 4, 3}},  // two steps
    {4, 2, 64, {8, 7, 6, 5, 4, 3, 2, 1}},
    // 5 x 4: rings of 14 and 6 positions turn at their own pace.
    {5, 4, 10, {6, 1, 2, 3, 4, 11, 7, 8, 9, 5, 16, 12, 13, 14, 10, 17, 18, 19, 20, 15}},
    {5, 4, 22, {11, 6, 1, 2, 3, 16, 12, 7, 8, 4, 17, 13, 14, 9, 5, 18, 19, 20, 15, 10}},
    {5, 4, 64, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
};

TEST(SheetAnimation, FramesMovePixelsClockwiseAlongTheirRings) {
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " frame " << c.frame);
        EXPECT_EQ(frame(Picture::numbered(c.width, c.height), c.frame), c.expected);
    }
}

TEST(SheetAnimation, LastFrameShowsTheSnapshotAgain) {
    const int sizes[][2] = {{3, 3}, {4, 2}, {5, 4}, {1, 1}, {2, 5}, {7, 3}};
    for (auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        Picture snapshot = Picture::numbered(s[0], s[1]);
        std::vector<int> expected = snapshot.pixels();
        // Pixels in no ring with positions (the centre of an odd square, a
        // 1 x 1 picture) are never drawn and keep the frame's 0.
        if (s[0] == 3 && s[1] == 3) expected[4] = 0;
        if (s[0] == 1 && s[1] == 1) expected[0] = 0;
        EXPECT_EQ(frame(snapshot, kSheetAnimationFrames), expected);
    }
}

TEST(SheetAnimation, RingSizes) {
    EXPECT_EQ(ringPositions(3, 3, 0), 8);
    EXPECT_EQ(ringPositions(3, 3, 1), 0);
    EXPECT_EQ(ringPositions(4, 2, 0), 8);
    EXPECT_EQ(ringPositions(4, 2, 1), 0);
    EXPECT_EQ(ringPositions(5, 4, 0), 14);
    EXPECT_EQ(ringPositions(5, 4, 1), 6);
    EXPECT_LE(ringPositions(5, 4, 2), 0);
}

}  // namespace

namespace {

// A page with no width (or no height) has nothing to turn; the ring
// formulas alone would point outside such a picture.
TEST(SheetAnimation, EmptyPictureIsLeftAlone) {
    std::vector<uint8_t> from(16, 7), to(16, 0);
    drawRingFrame(from.data(), to.data(), 0, 4, 4, 64);
    drawRingFrame(from.data(), to.data(), 4, 0, 4, 64);
    EXPECT_EQ(to, std::vector<uint8_t>(16, 0));
}

}  // namespace

#include "app/shell/SheetAnimation.h"

namespace {
// The corners and lengths of ring x: right column, bottom row, the length of
// the top edge (e) and of top plus right edge (q).
struct Ring {
    int x, r, b, e, q;
    Ring(int width, int height, int ring)
        : x(ring), r(width - 1 - ring), b(height - 1 - ring), e(r - ring), q(e + (b - ring)) {}
};
}  // namespace

int ringPositions(int width, int height, int ring) { return 2 * Ring(width, height, ring).q; }

RingPixel ringPixel(int width, int height, int ring, int p) {
    Ring g(width, height, ring);
    if (p < g.q) {
        if (p < g.e) return {g.x + p, g.x};     // top edge, left to right
        return {g.r, g.x + (p - g.e)};          // right edge, downwards
    }
    if (p < g.e + g.q) return {g.r - (p - g.q), g.b};  // bottom edge, right to left
    return {g.x, g.b - (p - g.e - g.q)};              // left edge, upwards
}

void drawRingFrame(const uint8_t* from, uint8_t* to, int width, int height, int stride,
                   int frame) {
    // An empty picture has no rings (the ring formulas would reach outside
    // it when only one side is 0).
    if (width <= 0 || height <= 0) return;
    for (int x = 0; 2 * x <= width && 2 * x <= height; ++x) {
        int positions = ringPositions(width, height, x);
        if (positions <= 0) continue;
        int shift = int(int64_t(frame) * positions / kSheetAnimationFrames);
        for (int p = positions - 1; p >= 0; --p) {
            RingPixel src = ringPixel(width, height, x, p);
            RingPixel dst = ringPixel(width, height, x, (p + shift) % positions);
            to[dst.row * stride + dst.column] = from[src.row * stride + src.column];
        }
    }
}

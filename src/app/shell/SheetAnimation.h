// The ring arithmetic of the property sheet's hidden animation, kept apart
// from any window system.
//
// A W x H picture is cut into concentric rectangular rings. Ring x runs
// clockwise from its top-left pixel: along the top edge to the right, down
// the right edge, back along the bottom edge and up the left edge. In frame
// f every ring is shown turned clockwise along itself by f/128 of a full
// turn, so frame 128 shows the picture unchanged.
#pragma once

#include <cstdint>

const int kSheetAnimationFrames = 128;

struct RingPixel {
    int column;
    int row;
};

// Number of positions around ring x of a W x H picture (0 or less: the ring
// has no positions; pixels of such a ring are never drawn).
int ringPositions(int width, int height, int ring);

// The pixel at position p (0 <= p < ringPositions) of ring x.
RingPixel ringPixel(int width, int height, int ring, int p);

// Draws frame `frame` (1 to 128) of the picture `from` into `to`: every
// pixel of a ring with positions is written, every other byte of `to` is
// left as it was. One byte per pixel; rows are `stride` bytes apart, top
// row first.
void drawRingFrame(const uint8_t* from, uint8_t* to, int width, int height, int stride,
                   int frame);

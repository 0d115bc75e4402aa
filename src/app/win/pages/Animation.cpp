// The sheet animation behind Shift+Control+Help: a snapshot of the page,
// turned ring by ring (app/shell/SheetAnimation.h) over 128 frames of 55 ms,
// then the page repaints itself. One animation at a time for the whole
// sheet; leaving the page stops it.
#include <cstring>

#include "app/shell/SheetAnimation.h"
#include "app/win/pages/Animation.h"
#include "app/win/pages/Dialog.h"

namespace {

const UINT kFrameMs = 55;
const UINT_PTR kTimer = 0;  // the page's animation timer

// A header followed by room for 256 colour entries; with DIB_PAL_COLORS
// the entries are 16-bit indices into the device context's palette.
struct BITMAPINFO256 {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

volatile UINT_PTR timID = 0;  // nonzero exactly while an animation runs
int timcount;
RECT timRect;
HWND timPage;                 // the page it runs on
HBITMAP bm0, bm1;             // snapshot, frame being drawn
uint8_t* bm0buf;
uint8_t* bm1buf;

int width() { return timRect.right; }
int height() { return timRect.bottom; }
int stride() { return (width() + 3) / 4 * 4; }

HBITMAP makeBitmap(HDC dc, uint8_t** bits) {
    BITMAPINFO256 info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width();
    info.bmiHeader.biHeight = -height();  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8;
    info.bmiHeader.biCompression = BI_RGB;
    WORD* indices = reinterpret_cast<WORD*>(info.bmiColors);
    for (int i = 0; i < 256; ++i) indices[i] = WORD(i);
    void* pixels = nullptr;
    HBITMAP bm = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_PAL_COLORS,
                                  &pixels, nullptr, 0);
    *bits = bm ? static_cast<uint8_t*>(pixels) : nullptr;
    return bm;
}

void releaseBitmaps() {
    if (bm1) DeleteObject(bm1);
    if (bm0) DeleteObject(bm0);
    bm0 = bm1 = nullptr;
    bm0buf = bm1buf = nullptr;
}

// Copies between the page's picture and a bitmap.
void blit(HDC pageDc, HBITMAP bm, bool toPage) {
    HDC mem = CreateCompatibleDC(pageDc);
    HGDIOBJ old = SelectObject(mem, bm);
    if (toPage)
        BitBlt(pageDc, 0, 0, width(), height(), mem, 0, 0, SRCCOPY);
    else
        BitBlt(mem, 0, 0, width(), height(), pageDc, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

}  // namespace

void startTimer(HWND page) {
    if (timID) {
        // A sheet closed during an animation took the page and its timer
        // with it, and no page was left to stop it: clean up and begin anew.
        if (IsWindow(timPage)) return;
        timID = 0;
        releaseBitmaps();
    }
    if (!GetClientRect(page, &timRect) || width() <= 0 || height() <= 0) return;

    HDC dc = GetDC(page);
    bm0 = makeBitmap(dc, &bm0buf);
    bm1 = makeBitmap(dc, &bm1buf);
    if (!bm0 || !bm1) {
        releaseBitmaps();
        ReleaseDC(page, dc);
        return;
    }
    memset(bm1buf, 0, size_t(stride()) * height());
    blit(dc, bm0, false);
    ReleaseDC(page, dc);
    GdiFlush();  // the snapshot's pixels are read directly from now on

    timcount = 0;
    timPage = page;
    timID = SetTimer(page, kTimer, kFrameMs, nullptr);
    if (!timID) releaseBitmaps();
}

void Prop_OnTimer(HWND page, UINT_PTR) {
    if (!timID || page != timPage) return;
    if (++timcount > kSheetAnimationFrames) {
        stopTimer(page);
        InvalidateRect(page, nullptr, FALSE);
        return;
    }
    drawRingFrame(bm0buf, bm1buf, width(), height(), stride(), timcount);
    HDC dc = GetDC(page);
    blit(dc, bm1, true);
    ReleaseDC(page, dc);
}

void stopTimer(HWND) {
    if (!timID) return;
    timID = 0;
    KillTimer(timPage, kTimer);
    releaseBitmaps();
}

bool sheetAnimationRunning() { return timID != 0; }
HWND sheetAnimationPage() { return timID ? timPage : nullptr; }
int sheetAnimationFrame() { return timcount; }

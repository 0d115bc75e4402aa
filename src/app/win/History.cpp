// The history list and its drawing: a new line scrolls the window up by one
// line and paints only that line; a repaint draws all lines. The list is
// trimmed at every draw to the lines that fit the client area.
#include "app/win/History.h"

#include <cstdio>
#include <cstring>

#include "app/shell/ContextMode.h"
#include "app/shell/Shell.h"
#include "app/win/Hushnet.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

HistoryItem* HistoryItem::first = nullptr;
HistoryItem* HistoryItem::last = nullptr;
int HistoryItem::used = 0;

HistoryItem::HistoryItem(const char* t) : next(first), prev(nullptr), text(nullptr) {
    if (t) {
        size_t len = strlen(t);
        text = new char[len + 1];
        memcpy(text, t, len + 1);
    }
    if (first) first->prev = this;
    first = this;
    if (!last) last = this;
    ++used;
}

HistoryItem::~HistoryItem() {
    --used;
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    if (first == this) first = next;
    if (last == this) last = prev;
    next = prev = nullptr;
    delete[] text;
}

namespace {
// The history's font: the caption font of the window's kind (the small one
// for a tool window). It is made once and kept, not made for every line:
// each request draws under csDraw, and asking for the system metrics and
// making a font there held every worker behind it. Used and replaced only
// under csDraw.
HFONT historyFont = nullptr;
bool historyFontIsSmall = false;

// Lines added but not drawn yet, whether their drawing has been asked of
// the window thread, and how many lines the last draw found room for (-1:
// no draw yet). All under csDraw.
int undrawnLines = 0;
bool drawPosted = false;
int linesThatFit = -1;

HFONT makeHistoryFont(bool small) {
    // The record size without the padded-border field, which every system
    // version accepts.
    NONCLIENTMETRICSA ncm;
    memset(&ncm, 0, sizeof ncm);
    ncm.cbSize = 340;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0);
    return CreateFontIndirectA(small ? &ncm.lfSmCaptionFont : &ncm.lfCaptionFont);
}

void dropHistoryFont() {
    if (historyFont) DeleteObject(historyFont);
    historyFont = nullptr;
}

// The font for the window's current kind; made again after the tool window
// bit changed or the font was dropped (a failed font call is retried).
// Workers draw their lines too: the bit comes from the published settings.
HFONT currentHistoryFont() {
    bool small = (shownSettings().contextMode & CM_TOOL_WINDOW) != 0;
    if (historyFont && small != historyFontIsSmall) dropHistoryFont();
    if (!historyFont) {
        historyFont = makeHistoryFont(small);
        historyFontIsSmall = small;
    }
    return historyFont;
}
}  // namespace

void releaseHistoryFont() {
    Critical guard(csDraw);
    dropHistoryFont();
}

void ShowText(HWND window, HDC hDC, int scroll, int paint) {
    // Called with csDraw held.
    HFONT font = currentHistoryFont();
    HGDIOBJ oldFont = SelectObject(hDC, font);
    TEXTMETRICA tm;
    memset(&tm, 0, sizeof tm);
    GetTextMetricsA(hDC, &tm);
    int h = tm.tmHeight;

    RECT whole;
    if (!GetClientRect(window, &whole)) SetRectEmpty(&whole);
    // The top line counts the blocked requests when there is room for it
    // and a line of history; the history scrolls below it.
    RECT client = whole;
    const bool countShown = h > 0 && whole.bottom >= 2 * h;
    if (countShown) client.top = h;
    if (scroll && h > 0) {
        ScrollWindowEx(window, 0, -scroll * h, &client, &client, nullptr, nullptr, 0);
        RECT strip = client;
        strip.top = client.bottom - scroll * h;
        if (strip.top < client.top) strip.top = client.top;
        FillRect(hDC, &strip, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    }

    // A font without height (a failed font call) fits no line at all.
    int capacity = h > 0 ? (client.bottom - client.top + h - 1) / h : 0;
    while (HistoryItem::used > capacity && HistoryItem::last) delete HistoryItem::last;
    linesThatFit = capacity;

    SetTextColor(hDC, GetSysColor(COLOR_BTNTEXT));
    SetBkColor(hDC, GetSysColor(COLOR_BTNFACE));
    RECT line = {0, client.bottom - h, client.right, client.bottom};
    int drawn = 0;
    for (HistoryItem* item = HistoryItem::first; item && (paint == 0 || drawn < paint);
         item = item->next, ++drawn) {
        DrawTextA(hDC, item->text ? item->text : "", -1, &line,
                  DT_LEFT | DT_SINGLELINE | DT_BOTTOM | DT_NOPREFIX);
        OffsetRect(&line, 0, -h);
    }
    if (countShown) {
        // Drawn last: a part line of history above the area stays under it.
        char count[64];
        snprintf(count, sizeof count, "%llu blocked since start",
                 static_cast<unsigned long long>(blockedSinceStart()));
        RECT top = {0, 0, whole.right, h};
        FillRect(hDC, &top, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        DrawTextA(hDC, count, -1, &top, DT_LEFT | DT_SINGLELINE | DT_TOP | DT_NOPREFIX);
    }

    SelectObject(hDC, oldFont);
}

namespace {
// Draws the lines added since the last draw: the window scrolls up by that
// many lines and only they are painted. Caller holds csDraw.
void drawUndrawnLines(HWND window) {
    int lines = undrawnLines;
    undrawnLines = 0;
    drawPosted = false;
    if (lines == 0) return;
    HDC dc = GetDC(window);
    if (!dc) return;
    ShowText(window, dc, lines, lines);
    ReleaseDC(window, dc);
}
}  // namespace

void drawNewHistoryLine(const char* text) {
    // NewText holds csDraw around this.
    new HistoryItem(text);
    HWND window = hwnd;
    if (!window) return;  // trimmed at the first draw once the window exists
    ++undrawnLines;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        drawUndrawnLines(window);
        return;
    }
    // Another thread (a worker) never draws: drawing calls wait for the
    // window thread. It leaves the line to the window thread, and while
    // that thread is busy the lines that could no longer be seen anyway
    // are dropped here, so waiting lines cost no more than a window full.
    if (linesThatFit >= 0)
        while (HistoryItem::used > linesThatFit && HistoryItem::last) delete HistoryItem::last;
    if (undrawnLines > HistoryItem::used) undrawnLines = HistoryItem::used;
    if (!drawPosted) {
        // Posting does not wait for the window thread.
        drawPosted = PostMessageA(window, WM_HUSHNET_HISTORY, 0, 0) != FALSE;
    }
}

void Hushnet_OnHistory(HWND window) {
    Critical guard(csDraw);
    drawUndrawnLines(window);
}

void Hushnet_OnPaint(HWND window) {
    Critical guard(csDraw);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc) ShowText(window, dc, 0, 0);
    EndPaint(window, &ps);
    // A paint of the whole window puts every line on screen: a draw still
    // asked for would scroll them up once more.
    RECT client;
    if (GetClientRect(window, &client) && ps.rcPaint.top <= client.top &&
        ps.rcPaint.bottom >= client.bottom)
        undrawnLines = 0;
}

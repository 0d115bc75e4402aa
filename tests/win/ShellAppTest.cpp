// The program's lifecycle in-process under Wine: start-up, the hidden main
// window and its title, the tray record, the status as connections come and
// go (from many threads at once), the command-line mode, window position
// values, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/ContextMode.h"
#include "app/win/History.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "net/sock.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "support/Loopback.h"
#include "win/AppHarness.h"

using namespace apptest;

namespace {
std::string title() {
    char text[256] = "";
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// Whether the tray still holds an icon for this record.
bool iconExists(NOTIFYICONDATAA record) { return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE; }

TEST(ShellApp, StartsHiddenWithTheFirstStatusAsTipAndTitleAndClosesWithCodeZero) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(title(), "Hushnet enabled, 0 connections");
    EXPECT_STREQ(nid.szTip, "Hushnet enabled, 0 connections");
    EXPECT_EQ(nid.cbSize, NOTIFYICONDATAA_V1_SIZE);
    EXPECT_EQ(nid.hWnd, hwnd);
    EXPECT_EQ(nid.uID, 301u);
    EXPECT_EQ(nid.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(nid.uCallbackMessage, 0x501u);
    EXPECT_EQ(nid.hIcon, hIconIdle);
    EXPECT_TRUE(trayResults.added);
    EXPECT_EQ(contextMode, 0xE0000u);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), 0);

    NOTIFYICONDATAA record = nid;
    EXPECT_EQ(app.close(), 0);
    EXPECT_TRUE(trayResults.deleted);
    EXPECT_FALSE(iconExists(record));
    EXPECT_FALSE(listenSocket.open() || listenSocket.state() == Socket::LISTENING);
}

TEST(ShellApp, TipAndIconFollowTheConnections) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    {
        Socket client;
        ASSERT_EQ(client.connect(app.port(), testnet::kLoopback), 0);
        // The worker waits for a request line: one live connection.
        ASSERT_TRUE(pumpUntil([] { return title().rfind("Hushnet enabled, 1 connection", 0) == 0; },
                              5000))
            << title();
        EXPECT_EQ(std::string(nid.szTip), title());
        EXPECT_TRUE(nid.hIcon == hIconBusy || nid.hIcon == hIconStall);
        EXPECT_TRUE(trayResults.modified);

        Socket second;
        ASSERT_EQ(second.connect(app.port(), testnet::kLoopback), 0);
        EXPECT_TRUE(pumpUntil([] { return title().rfind("Hushnet enabled, 2 connections", 0) == 0; },
                              5000))
            << title();
        // Nothing moves: within eight ticks or so the icon shows stalled.
        EXPECT_TRUE(pumpUntil(
            [] { return nid.hIcon == hIconStall && title().find(", 0Kb/s") != std::string::npos; },
            15000))
            << title();
    }
    // Both closed by the browser side: the workers end, idle at once.
    EXPECT_TRUE(pumpUntil([] { return title().rfind("Hushnet enabled, 0 connections", 0) == 0; },
                          5000))
        << title();
    EXPECT_EQ(nid.hIcon, hIconIdle);
    EXPECT_EQ(app.close(), 0);
}

TEST(ShellApp, ReportsFromManyThreadsLeaveTheFinalCountInTipAndTitle) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    // Connections counted up and down on many threads while the window
    // thread reports changes of its own and pumps: whichever thread
    // composes, the newest text reaches the window thread.
    const int kThreads = 8, kEach = 2000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&running, t] {
            std::unique_ptr<ConnectCount> held;
            for (int i = 0; i < kEach; ++i) {
                ConnectCount one;
                if (i % (t + 2) == 0) held.reset(new ConnectCount);
                if (i % (t + 3) == 0) held.reset();
            }
            --running;
        });
    while (running > 0) {
        ConnectCount::show();
        pump(1);
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(pumpUntil([] { return title().rfind("Hushnet enabled, 0 connections", 0) == 0; },
                          5000))
        << title();
    EXPECT_EQ(std::string(nid.szTip), title());
    EXPECT_EQ(nid.hIcon, hIconIdle);
    EXPECT_EQ(app.close(), 0);
}

TEST(ShellApp, RequestsAreAnsweredWhileTheWindowThreadIsBusy) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    const char kUrl[] = "http://no..such.host/busy";
    // This thread is the window thread: while it does not pump it is as
    // busy as a page loading a huge list. Every request still gets its
    // answer, though each passes the history and the status twice.
    for (int i = 0; i < 5; ++i) {
        Socket client;
        ASSERT_EQ(client.connect(app.port(), testnet::kLoopback), 0);
        DWORD limitMs = 10000;  // a stalled worker fails the test, not hangs it
        client.setopt(SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs),
                      sizeof limitMs);
        client.send((std::string("GET ") + kUrl + " HTTP/1.0\r\n\r\n").c_str());
        std::string answer = testnet::readAll(client);
        EXPECT_NE(answer.find("<h2>Unknown host</h2>"), std::string::npos) << i << ": " << answer;
    }
    // Once the window thread runs again, the title and the history catch up.
    EXPECT_TRUE(pumpUntil([] { return title().rfind("Hushnet enabled, 0 connections", 0) == 0; },
                          5000))
        << title();
    EXPECT_EQ(std::string(nid.szTip), title());
    pump(100);
    ASSERT_NE(HistoryItem::first, nullptr);
    EXPECT_STREQ(HistoryItem::first->text, kUrl);
    EXPECT_EQ(app.close(), 0);
}

TEST(ShellApp, CommandLineAddsModeBits) {
    struct Case {
        const char* cmdLine;
        uint32_t want;
    } cases[] = {
        {"", 0},          {"zz", 0},          {"8", 0x8},         {"  2000", 0x2000},
        {"0x10", 0x10},   {"123456789", 0x12345678},  // only eight digits count
    };
    for (const Case& c : cases) EXPECT_EQ(commandLineMode(c.cmdLine), c.want) << c.cmdLine;
}

TEST(ShellApp, ModeBitsShapeTheMainWindow) {
    wipeSettings();
    {
        // "8" shows the window at start-up, "2000" makes it topmost; the
        // command line only adds to what was loaded (tool window from the
        // registry).
        App app(0xE0000 | CM_TOOL_WINDOW, "2008");
        ASSERT_TRUE(app.started());
        EXPECT_EQ(contextMode, 0xE0000u | CM_TOOL_WINDOW | 0x2008u);
        EXPECT_TRUE(IsWindowVisible(hwnd));
        LONG_PTR ex = GetWindowLongPtrA(hwnd, GWL_EXSTYLE);
        EXPECT_TRUE(ex & WS_EX_TOPMOST);
        EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
        EXPECT_TRUE(ex & WS_EX_CONTROLPARENT);
        // Shown, the bracket is hidden by default: the title is the tip.
        EXPECT_EQ(title(), std::string(nid.szTip));
        EXPECT_EQ(app.close(), 0);
    }
    {
        // NewContextMode applies the window bits to the live window.
        App app(0xE0000 | CM_SHOW_WINDOW | CM_TOPMOST);
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(IsWindowVisible(hwnd));
        contextMode = 0xE0000 | CM_TOOL_WINDOW;
        NewContextMode();
        EXPECT_FALSE(IsWindowVisible(hwnd));
        LONG_PTR ex = GetWindowLongPtrA(hwnd, GWL_EXSTYLE);
        EXPECT_FALSE(ex & WS_EX_TOPMOST);
        EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
        contextMode = 0xE0000 | CM_SHOW_WINDOW;
        NewContextMode();
        EXPECT_TRUE(IsWindowVisible(hwnd));
        EXPECT_FALSE(GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_EQ(app.close(), 0);
    }
}

TEST(ShellApp, WindowPositionIsSavedAndLoadedByTheModeBits) {
    wipeSettings();
    {
        // Load asked for but nothing stored: the defaults.
        App app(0xE0000 | CM_LOAD_POSITION | CM_SAVE_POSITION);
        ASSERT_TRUE(app.started());
        RECT r;
        GetWindowRect(hwnd, &r);
        EXPECT_EQ(r.left, 200);
        EXPECT_EQ(r.top, 200);
        EXPECT_EQ(r.right - r.left, 300);
        EXPECT_EQ(r.bottom - r.top, 50);
        // Saved on close even though the window is hidden.
        MoveWindow(hwnd, 120, 130, 400, 90, FALSE);
        EXPECT_EQ(app.close(), 0);
    }
    uint32_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(readNumber("window x", &x));
    ASSERT_TRUE(readNumber("window y", &y));
    ASSERT_TRUE(readNumber("window w", &w));
    ASSERT_TRUE(readNumber("window h", &h));
    EXPECT_EQ(x, 120u);
    EXPECT_EQ(y, 130u);
    EXPECT_EQ(w, 400u);
    EXPECT_EQ(h, 90u);
    {
        // One value missing keeps its default; the others are read.
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        RegDeleteValueA(key, "window w");
        RegCloseKey(key);
        App app(0xE0000 | CM_LOAD_POSITION);
        ASSERT_TRUE(app.started());
        RECT r;
        GetWindowRect(hwnd, &r);
        EXPECT_EQ(r.left, 120);
        EXPECT_EQ(r.top, 130);
        EXPECT_EQ(r.right - r.left, 300);
        EXPECT_EQ(r.bottom - r.top, 90);
        MoveWindow(hwnd, 10, 10, 500, 500, FALSE);
        EXPECT_EQ(app.close(), 0);
    }
    // Without the save bit nothing is written.
    ASSERT_TRUE(readNumber("window x", &x));
    EXPECT_EQ(x, 120u);
}

TEST(ShellApp, BusyPortEndsAtOnceWithCodeZeroAndNoWindow) {
    wipeSettings();
    Socket holder;
    unsigned short port = 0;
    ASSERT_TRUE(testnet::listenAnywhere(holder, &port));
    storeNumber("port", port);
    storeNumber("contextMode", 0xE0000);
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegSetValueExA(key, "filterFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(key);

    ASSERT_TRUE(startUp(GetModuleHandleA(nullptr), nullptr, "", SW_SHOWNORMAL));
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_FALSE(trayResults.added);
    DWORD before = GetTickCount();
    EXPECT_EQ(messageLoop(), 0);
    EXPECT_LT(GetTickCount() - before, 2000u);
    NOTIFYICONDATAA record = nid;
    shutDown();
    EXPECT_FALSE(iconExists(record));
}
}  // namespace

// The tray icon's mouse paths, the tray menu and its commands, by the
// contextMode rules.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/ContextMode.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/pages/Dialog.h"
#include "settings/Settings.h"
#include "win/AppHarness.h"

using namespace apptest;

namespace {
// Mode bits that most tests share; each case ORs its own bits onto this. The position cases that
// add no tray or window bit still expect a right click to open one menu.
const uint32_t kBase = CM_SET_FOREGROUND | CM_POST_NULL | CM_HIDE_MODE_IN_TITLE;

// Reads the main window's caption. The buffer starts empty, so a failed read gives "", and a
// caption longer than 255 characters would be cut.
std::string title() {
    char text[256] = "";
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// A right click on the tray icon; returns how many tray menus opened.
int trayRightClick(MenuWatch& watch) {
    // The watch keeps a running count, so the result is a difference and one watch can serve many
    // clicks.
    int before = watch.opened();
    // The icon's id travels in wParam and the mouse message in lParam. Posting only queues the
    // message, so the pump below must run before the count is read.
    PostMessageA(hwnd, WM_TRAY_MOUSE, ID_TRAY_ICON, WM_RBUTTONUP);
    pump(250);
    return watch.opened() - before;
}

TEST(TrayMenu, EachTrayModeOpensTheMenuOnlyWithItsWindowMode) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    MenuWatch watch;
    const uint32_t trayModes[] = {CM_TRAY_RBUTTONDOWN, CM_TRAY_RBUTTONUP, CM_TRAY_CONTEXTMENU,
                                  CM_TRAY_POPUP};
    const uint32_t windowModes[] = {CM_MENU_ON_RBUTTONDOWN, CM_MENU_ON_RBUTTONUP,
                                    CM_MENU_ON_CONTEXTMENU, CM_MENU_ON_CONTEXTMENU_CLICKED};
    // 2 x 4 x 4 = 32 combinations. The expected result ignores the send bit, so a menu must open,
    // or stay shut, the same way with and without it.
    for (uint32_t send : {0u, CM_TRAY_SEND}) {
        for (uint32_t tray : trayModes) {
            for (uint32_t window : windowModes) {
                contextMode = kBase | send | tray | window;
                // The button modes need the matching window mode, and the context-menu mode needs
                // a window mode containing the CM_MENU_ON_CONTEXTMENU bit. CM_TRAY_POPUP opens the
                // menu whatever the window mode is.
                bool opens = (tray == CM_TRAY_RBUTTONDOWN && window == CM_MENU_ON_RBUTTONDOWN) ||
                             (tray == CM_TRAY_RBUTTONUP && window == CM_MENU_ON_RBUTTONUP) ||
                             (tray == CM_TRAY_CONTEXTMENU && (window & CM_MENU_ON_CONTEXTMENU)) ||
                             tray == CM_TRAY_POPUP;
                EXPECT_EQ(trayRightClick(watch), opens ? 1 : 0)
                    << std::hex << "mode 0x" << contextMode;
            }
        }
    }
    // Mode 0 opens it as the default mode does.
    contextMode = 0;
    EXPECT_EQ(trayRightClick(watch), 1);
    // A single left click does nothing.
    contextMode = kBase;
    PostMessageA(hwnd, WM_TRAY_MOUSE, ID_TRAY_ICON, WM_LBUTTONUP);
    pump(200);
    // Both sides are running totals, so the tray menus opened earlier in this test don't upset the
    // comparison.
    EXPECT_EQ(watch.anyOpened(), watch.opened());
    EXPECT_EQ(hPropWnd, nullptr);
    EXPECT_EQ(app.close(), 0);
}

TEST(TrayMenu, MenuOpensWhereThePositionBitsSay) {
    wipeSettings();
    App app(kBase | CM_SHOW_WINDOW);
    ASSERT_TRUE(app.started());
    MoveWindow(hwnd, 300, 200, 300, 120, TRUE);
    pump(100);
    MenuWatch watch;
    POINT origin = {0, 0};
    // Must follow the move, because the cases copy this point. It is the client area's corner in
    // screen coordinates, not the window corner at (300, 200).
    ClientToScreen(hwnd, &origin);
    struct Case {
        uint32_t bits;
        POINT want;
    } cases[] = {
        {CM_POS_COORDS, {420, 333}},
        {CM_POS_256, {256, 256}},
        {CM_POS_MAIN_WINDOW, origin},
        // The context-menu path names the main window as the requester.
        {CM_POS_PARAM_WINDOW | CM_TRAY_CONTEXTMENU | CM_MENU_ON_CONTEXTMENU_CLICKED, origin},
    };
    for (const Case& c : cases) {
        contextMode = kBase | c.bits;
        // The cursor stands below the window, whose bottom edge is at 200 + 120 = 320, and away
        // from (256, 256), so each position rule gives a distinct point.
        SetCursorPos(420, 333);
        // Stops here if no menu opened, since the position checked next would not belong to this
        // case.
        ASSERT_EQ(trayRightClick(watch), 1) << std::hex << c.bits;
        EXPECT_EQ(watch.lastPosition().x, c.want.x) << std::hex << c.bits;
        EXPECT_EQ(watch.lastPosition().y, c.want.y) << std::hex << c.bits;
    }
    EXPECT_EQ(app.close(), 0);
}

TEST(TrayMenu, StatusWindowRightClicksFollowTheWindowMode) {
    wipeSettings();
    App app(kBase | CM_SHOW_WINDOW);
    ASSERT_TRUE(app.started());
    MenuWatch watch;
    // The window answers right-button messages without default processing,
    // so in the context-menu modes only WM_CONTEXTMENU opens the menu.
    struct Case {
        uint32_t mode;
        UINT msg;
        bool opens;
    } cases[] = {
        {CM_MENU_ON_RBUTTONDOWN, WM_RBUTTONDOWN, true},
        {CM_MENU_ON_RBUTTONDOWN, WM_RBUTTONUP, false},
        {CM_MENU_ON_RBUTTONUP, WM_RBUTTONUP, true},
        {CM_MENU_ON_RBUTTONUP, WM_RBUTTONDOWN, false},
        {CM_MENU_ON_CONTEXTMENU, WM_RBUTTONDOWN, false},
        {CM_MENU_ON_CONTEXTMENU, WM_RBUTTONUP, false},
        {CM_MENU_ON_CONTEXTMENU, WM_CONTEXTMENU, true},
        {CM_MENU_ON_CONTEXTMENU_CLICKED, WM_CONTEXTMENU, true},
        {CM_MENU_ON_RBUTTONDOWN, WM_CONTEXTMENU, false},
    };
    for (const Case& c : cases) {
        contextMode = kBase | c.mode;
        int before = watch.opened();
        // WM_CONTEXTMENU carries a window handle in wParam; button messages carry key flags there,
        // and 0 means none are held.
        WPARAM wParam = c.msg == WM_CONTEXTMENU ? reinterpret_cast<WPARAM>(hwnd) : 0;
        PostMessageA(hwnd, c.msg, wParam, MAKELPARAM(20, 10));
        pump(300);
        EXPECT_EQ(watch.opened() - before, c.opens ? 1 : 0) << std::hex << c.mode << " " << c.msg;
    }
    EXPECT_EQ(app.close(), 0);
}

TEST(TrayMenu, EnableIsCheckedWhileEnabledAndFlipsTheTooltip) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    MenuWatch watch;
    ASSERT_EQ(trayRightClick(watch), 1);
    EXPECT_TRUE(watch.lastEnableChecked());
    // SendMessage returns only after the command is handled, so the state can be checked without
    // pumping.
    SendMessageA(hwnd, WM_COMMAND, IDM_ENABLE, 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(title(), "Hushnet disabled, 0 connections");
    EXPECT_STREQ(nid.szTip, "Hushnet disabled, 0 connections");
    // The check mark is observed when a menu opens, so the menu has to be opened again after the
    // toggle.
    ASSERT_EQ(trayRightClick(watch), 1);
    EXPECT_FALSE(watch.lastEnableChecked());
    SendMessageA(hwnd, WM_COMMAND, IDM_ENABLE, 0);
    EXPECT_EQ(title(), "Hushnet enabled, 0 connections");
    // Filtering only: the listener keeps serving (nothing restarted).
    EXPECT_EQ(app.close(), 0);
}

TEST(TrayMenu, AboutBoxAndHelpPage) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    std::string text;
    Script script;
    // Returning false while the box isn't up leaves the step unfinished. The text is copied before
    // IDOK is posted, because the controls go away with the box.
    script.then([&] {
        std::vector<HWND> boxes = dialogsTitled("Hushnet");
        if (boxes.empty()) return false;
        text = staticTexts(boxes[0]);
        PostMessageA(boxes[0], WM_COMMAND, IDOK, 0);
        return true;
    });
    script.arm();
    // Posted rather than sent, so this call returns at once and the script can be pumped while the
    // box is up. If the box never appears, the text stays empty and the version check fails.
    PostMessageA(hwnd, WM_COMMAND, IDM_ABOUT, 0);
    pumpUntil([&] { return script.finished(); }, 5000);
    // The release line of the one version (0.3.0 is "0.3 beta"), which the
    // Linux program's --version and the package name show in full.
    EXPECT_NE(text.find("Hushnet version 0.3 beta"), std::string::npos) << text;

    captureHelpUrls();
    SendMessageA(hwnd, WM_COMMAND, IDM_HELP, 0);
    // Guards the [0] below against an empty list.
    ASSERT_EQ(openedUrls().size(), 1u);
    EXPECT_EQ(openedUrls()[0], "http://127.0.0.1:" + std::to_string(app.port()) + "/hushnet.html");
    // The opener is a global, so the real one is put back for whatever runs later in this process.
    openHelpUrl = shellOpenUrl;
    EXPECT_EQ(app.close(), 0);
}
}  // namespace

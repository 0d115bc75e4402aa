// The property sheet as the tray opens it: seven tabs in order, one sheet at
// a time, the page shown last remembered, and the context help URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/pages/Dialog.h"
#include "settings/Settings.h"
#include "win/AppHarness.h"

using namespace apptest;

namespace {
const char kSheetTitle[] = "Hushnet Properties";

int currentPage() {
    HWND page = PropSheet_GetCurrentPageHwnd(hPropWnd);
    return int(PropSheet_HwndToIndex(hPropWnd, page));
}

std::vector<std::string> tabTitles() {
    std::vector<std::string> titles;
    HWND tabs = PropSheet_GetTabControl(hPropWnd);
    int count = TabCtrl_GetItemCount(tabs);
    for (int i = 0; i < count; ++i) {
        char text[64] = "";
        TCITEMA item;
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(tabs, TCM_GETITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        titles.push_back(text);
    }
    return titles;
}

// Opens the sheet through the tray menu command, runs `steps` inside its
// modal loop, and returns when the sheet has closed.
void withSheet(Script& script) {
    script.arm();
    PostMessageA(hwnd, WM_COMMAND, IDM_PROPERTIES, 0);
    pumpUntil([&] { return script.finished() && !hPropWnd; }, 20000);
}

bool sheetOpen() { return hPropWnd != nullptr && IsWindowVisible(hPropWnd); }

TEST(Sheet, SixTabsInOrderOneSheetAtATimeAndTheLastPageRemembered) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    std::vector<std::string> titles;
    int firstPage = -1;
    size_t sheets = 0;
    LONG_PTR exStyle = 0;
    Script script;
    script.then(sheetOpen)
        .then([&] {
            titles = tabTitles();
            firstPage = currentPage();
            exStyle = GetWindowLongPtrA(hPropWnd, GWL_EXSTYLE);
            // A double click on the tray icon and the menu command while
            // the sheet is open only raise it.
            SendMessageA(hwnd, WM_TRAY_MOUSE, ID_TRAY_ICON, WM_LBUTTONDBLCLK);
            SendMessageA(hwnd, WM_COMMAND, IDM_PROPERTIES, 0);
            return true;
        })
        .then([&] {
            sheets = dialogsTitled(kSheetTitle).size();
            PropSheet_SetCurSel(hPropWnd, nullptr, 3);  // Privacy
            return true;
        })
        .then([&] {
            PropSheet_PressButton(hPropWnd, PSBTN_CANCEL);
            return true;
        });
    withSheet(script);
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(titles, (std::vector<std::string>{"Filters", "Lists", "General", "Privacy",
                                                "Advanced", "Debug 0", "Debug 1"}));
    EXPECT_EQ(firstPage, 0);
    EXPECT_EQ(sheets, 1u);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_EQ(hPropWnd, nullptr);
    uint32_t stored = 99;
    ASSERT_TRUE(readNumber("dialogPage", &stored));
    EXPECT_EQ(stored, 3u);

    // The next sheet opens on Privacy; leaving it by OK on Debug 1 stores 6.
    int reopened = -1;
    Script again;
    again.then(sheetOpen)
        .then([&] {
            reopened = currentPage();
            PropSheet_SetCurSel(hPropWnd, nullptr, 6);
            return true;
        })
        .then([&] {
            PropSheet_PressButton(hPropWnd, PSBTN_OK);
            return true;
        });
    withSheet(again);
    EXPECT_EQ(reopened, 3);
    ASSERT_TRUE(readNumber("dialogPage", &stored));
    EXPECT_EQ(stored, 6u);

    // A stored number that names no page opens the first page.
    storeNumber("dialogPage", 7);
    int outOfRange = -1;
    Script third;
    third.then(sheetOpen).then([&] {
        outOfRange = currentPage();
        PropSheet_PressButton(hPropWnd, PSBTN_CANCEL);
        return true;
    });
    withSheet(third);
    EXPECT_EQ(outOfRange, 0);
    EXPECT_EQ(app.close(), 0);
}

HWND pageWindow(int index) {
    PropSheet_SetCurSel(hPropWnd, nullptr, index);
    return PropSheet_GetCurrentPageHwnd(hPropWnd);
}

void sendHelp(HWND page, int id) {
    HELPINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = id;
    info.hItemHandle = GetDlgItem(page, id);
    SendMessageA(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

TEST(Sheet, ContextHelpOpensTopicsThroughTheProxyPort) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    captureHelpUrls();
    const std::string root = "http://127.0.0.1:" + std::to_string(app.port()) + "/";
    bool debugHelpEnabled = true, generalHelpEnabled = false;
    int debugMenus = -1, whatsThisMenus = -1;
    MenuWatch watch;
    Script script;
    script.then(sheetOpen)
        .then([&] {
            HWND general = pageWindow(2);
            generalHelpEnabled = IsWindowEnabled(GetDlgItem(hPropWnd, IDHELP)) != FALSE;
            sendHelp(general, IDC_PORT);    // F1 on a control with a topic
            sendHelp(general, 9999);        // and on one without
            PropSheet_PressButton(hPropWnd, PSBTN_HELP);  // the Help button
            // What's This on the "P&ort" label of the proxy group: the
            // right click comes to the page itself, found by position.
            RECT label;
            GetWindowRect(GetDlgItem(general, IDC_PROXY_PORT_LABEL), &label);
            watch.whenOpen([general] { PostMessageA(general, WM_COMMAND, IDM_WHATSTHIS, 0); });
            int before = watch.anyOpened();
            SendMessageA(general, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(general),
                         MAKELPARAM(label.left + 2, label.top + 2));
            whatsThisMenus = watch.anyOpened() - before;
            return true;
        })
        .then([&] {
            // The right-clicked control's own topic, wherever the point.
            HWND privacy = pageWindow(3);
            watch.whenOpen([privacy] { PostMessageA(privacy, WM_COMMAND, IDM_WHATSTHIS, 0); });
            SendMessageA(privacy, WM_CONTEXTMENU,
                         reinterpret_cast<WPARAM>(GetDlgItem(privacy, IDC_VIA_TEXT)),
                         MAKELPARAM(-1, -1));
            return true;
        })
        .then([&] {
            watch.whenOpen(nullptr);
            HWND debug = pageWindow(5);
            debugHelpEnabled = IsWindowEnabled(GetDlgItem(hPropWnd, IDHELP)) != FALSE;
            int before = watch.anyOpened();
            SendMessageA(debug, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(debug),
                         MAKELPARAM(50, 50));
            debugMenus = watch.anyOpened() - before;
            sendHelp(debug, IDC_CM_SHOW_WINDOW);
            return true;
        })
        .then([&] {
            PropSheet_PressButton(hPropWnd, PSBTN_CANCEL);
            return true;
        });
    withSheet(script);
    ASSERT_TRUE(script.finished());
    EXPECT_TRUE(generalHelpEnabled);
    EXPECT_FALSE(debugHelpEnabled);
    EXPECT_EQ(whatsThisMenus, 1);
    EXPECT_EQ(debugMenus, 0);
    EXPECT_EQ(openedUrls(), (std::vector<std::string>{
                                root + "general/general.html?auto.port.html",
                                root + "general/general.html",
                                root + "general/general.html",
                                root + "general/general.html?auto.proxy.html",
                                root + "privacy/privacy.html?auto.viainformation.html",
                            }));
    openHelpUrl = shellOpenUrl;
    EXPECT_EQ(app.close(), 0);
}
}  // namespace

// The Lists page in the real sheet: a list added from an address (fetched
// with WinHTTP from a server on loopback) and from a file, a source that is
// no list refused with nothing stored, Update now, Remove, and the allowed
// sites.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/win/Resource.h"
#include "app/win/pages/ListsDialog.h"
#include "filters/Subscriptions.h"
#include "support/HeadServer.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

// Two rules follow the title line, which is not counted, so the page shows "2 rules". The array
// ends in a null byte that is not part of the body; the server takes `sizeof kList - 1` as its
// length.
const char kList[] = "! Title: page test\r\n||ads.test^\r\n||track.test^\r\n";

// LB_GETTEXT is given no buffer size, so a row read here has to fit in 512 bytes with its
// terminator. Columns come back separated by tabs.
std::string row(HWND page, int id, int index) {
    char text[512] = "";
    SendDlgItemMessageA(page, id, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
    return text;
}

int rows(HWND page, int id) { return int(SendDlgItemMessageA(page, id, LB_GETCOUNT, 0, 0)); }

// LB_SETCURSEL changes the selection without notifying the parent. The page would not react to it,
// so the LBN_SELCHANGE a mouse click would cause is sent by hand.
void select(HWND page, int id, int index) {
    SendDlgItemMessageA(page, id, LB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

}  // namespace

TEST(ListsPage, AddsFromAnAddressAndAFileRefusesANonListUpdatesAndRemoves) {
    freshSettings();
    std::atomic<int> served{0};
    testnet::HeadServer server([&](Socket& s, const std::string& head) {
        ++served;
        std::string answer;
        // The space after the path is part of the match (14 characters here, 10 for the page), so
        // a longer path with the same beginning falls through to the 404.
        if (head.compare(0, 14, "GET /list.txt ") == 0)
            answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(sizeof kList - 1) + "\r\nConnection: close\r\n\r\n" + kList;
        else if (head.compare(0, 10, "GET /page ") == 0)
            answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n"
                     "Connection: close\r\n\r\n<html></html>";
        else
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        s.send(answer.data(), int(answer.size()));
    });
    ASSERT_TRUE(server.ok());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    TempDir dir;
    writeFile(dir.file("own.txt"), "0.0.0.0 ads.example\r\n");

    // Declared after the server and the folder, the sheet is destroyed before them, so its sources
    // outlast the page.
    Sheet sheet(kLists);
    HWND page = sheet.show(kLists);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(rows(page, IDC_LISTS_LIST), 0);
    EXPECT_FALSE(isEnabled(page, IDC_LISTS_REMOVE));

    setText(page, IDC_LISTS_SOURCE, (base + "/list.txt").c_str());
    click(page, IDC_LISTS_ADD);
    // No pumping comes between the click and this check: adding has to be finished when the click
    // returns.
    ASSERT_EQ(rows(page, IDC_LISTS_LIST), 1) << text(page, IDC_LISTS_STATUS);
    // The name is the last part of the address without its extension. Fourteen characters reach
    // just the first one of the third column, so the rest of it is left open.
    EXPECT_EQ(row(page, IDC_LISTS_LIST, 0).substr(0, 14), "list\t2 rules\t2");
    EXPECT_EQ(text(page, IDC_LISTS_SOURCE), "");

    // Not lists: refused, said why, nothing stored.
    for (const std::string& bad : {base + "/page", base + "/gone", dir.file("missing.txt")}) {
        setText(page, IDC_LISTS_SOURCE, bad.c_str());
        click(page, IDC_LISTS_ADD);
        EXPECT_NE(text(page, IDC_LISTS_STATUS).find("no list was added"), std::string::npos) << bad;
        // The one entry is the list added above; a refused source must neither add to it nor
        // replace it.
        EXPECT_EQ(loadSubscriptions().size(), 1u) << bad;
    }

    setText(page, IDC_LISTS_SOURCE, dir.file("own.txt").c_str());
    click(page, IDC_LISTS_ADD);
    ASSERT_EQ(rows(page, IDC_LISTS_LIST), 2) << text(page, IDC_LISTS_STATUS);
    EXPECT_EQ(row(page, IDC_LISTS_LIST, 1).substr(0, 13), "own\t1 rules\t2");
    EXPECT_NE(text(page, IDC_LISTS_STATUS).find("hosts file"), std::string::npos);

    // The file grows; Update now reads it (and asks the server again).
    writeFile(dir.file("own.txt"), "0.0.0.0 ads.example\r\n0.0.0.0 more.example\r\n");
    // Taken before the click, since the update may reach the server as soon as it starts.
    int before = served;
    click(page, IDC_LISTS_UPDATE);
    EXPECT_FALSE(isEnabled(page, IDC_LISTS_UPDATE));  // once at a time, in the background
    // The result arrives while messages are pumped; the wait gives up after 100 rounds of 50 ms,
    // about five seconds.
    for (int i = 0; i < 100 && text(page, IDC_LISTS_STATUS).find("unchanged") == std::string::npos; ++i)
        pump(50);
    // own.txt went from one host to two and counts as updated; the server sent the same bytes
    // again, so list.txt is unchanged.
    EXPECT_EQ(text(page, IDC_LISTS_STATUS), "1 updated, 1 unchanged");
    EXPECT_EQ(row(page, IDC_LISTS_LIST, 1).substr(0, 13), "own\t2 rules\t2");
    // One request more, not two: own.txt is read from disk.
    EXPECT_EQ(served, before + 1);
    EXPECT_TRUE(isEnabled(page, IDC_LISTS_UPDATE));

    select(page, IDC_LISTS_LIST, 0);
    EXPECT_NE(text(page, IDC_LISTS_STATUS).find(base + "/list.txt"), std::string::npos);
    // The path is worked out while the subscription is still stored, because Remove takes away the
    // entry it is derived from.
    std::string copy = copyPath(loadSubscriptions()[0]);
    EXPECT_TRUE(fileExists(copy));
    click(page, IDC_LISTS_REMOVE);
    ASSERT_EQ(rows(page, IDC_LISTS_LIST), 1);
    EXPECT_FALSE(fileExists(copy));
    // With the first row gone, own.txt has moved up to index 0 and has to be selected anew.
    select(page, IDC_LISTS_LIST, 0);
    click(page, IDC_LISTS_REMOVE);
    EXPECT_TRUE(loadSubscriptions().empty());
}

TEST(ListsPage, ContextHelpOpensItsOwnTopics) {
    freshSettings();
    Sheet sheet(kLists);
    HWND page = sheet.show(kLists);
    for (int id : {IDC_LISTS_ADD, IDC_ALLOWED_HOST}) {
        HELPINFO info = {};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        info.iCtrlId = id;
        info.hItemHandle = GetDlgItem(page, id);
        SendMessageA(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }
    // Stops the test here if a topic is missing, as the lines below index both entries.
    ASSERT_EQ(openedUrls().size(), 2u);
    EXPECT_NE(openedUrls()[0].find("/lists/lists.html?auto.listsadd.html"), std::string::npos)
        << openedUrls()[0];
    EXPECT_NE(openedUrls()[1].find("/lists/lists.html?auto.allowed.html"), std::string::npos)
        << openedUrls()[1];
}

TEST(ListsPage, AllowedSitesAreAddedAndRemoved) {
    freshSettings();
    Sheet sheet(kLists);
    HWND page = sheet.show(kLists);
    // The leading "*." is dropped and the rest put in lower case, so both the row and the stored
    // value read "shop.example".
    setText(page, IDC_ALLOWED_HOST, "*.Shop.Example");
    click(page, IDC_ALLOWED_ADD);
    ASSERT_EQ(rows(page, IDC_ALLOWED_LIST), 1);
    EXPECT_EQ(row(page, IDC_ALLOWED_LIST, 0), "shop.example");
    EXPECT_EQ(loadAllowedSites(), std::vector<std::string>{"shop.example"});

    setText(page, IDC_ALLOWED_HOST, "not a host/");
    click(page, IDC_ALLOWED_ADD);
    // The allowed sites report through the same status text as the lists.
    EXPECT_NE(text(page, IDC_LISTS_STATUS).find("not a host name"), std::string::npos);
    EXPECT_EQ(rows(page, IDC_ALLOWED_LIST), 1);

    select(page, IDC_ALLOWED_LIST, 0);
    click(page, IDC_ALLOWED_REMOVE);
    EXPECT_EQ(rows(page, IDC_ALLOWED_LIST), 0);
    EXPECT_TRUE(loadAllowedSites().empty());
}

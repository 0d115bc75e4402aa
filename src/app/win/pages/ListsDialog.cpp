/*
 * Shows the stored block lists and allowed sites in two list boxes and changes the store directly
 * from the page's buttons. command routes each button to a helper, which acts, refills the boxes
 * from the store through fill, and reports in the status text. An update runs on a worker thread
 * that leaves its outcomes in lastUpdate under csUpdate and posts a message; showUpdate then
 * collects them on the page's thread. The flag updating spans that time and keeps Remove and
 * Update disabled.
 */
#include "app/win/pages/ListsDialog.h"

#include <commdlg.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/shell/ListEdits.h"
#include "app/shell/ListUpdater.h"
#include "app/win/Resource.h"
#include "app/win/pages/FiltersDialog.h"
#include "filters/Subscriptions.h"
#include "platform/Critical.h"
#include "platform/Threads.h"

namespace {

const DialogPage::HelpTopics kTopics[] = {
    {IDC_LISTS_LIST, "auto.lists"},
    {IDC_LISTS_STATUS, "auto.lists"},
    {IDC_LISTS_SOURCE_LABEL, "auto.listsadd"},
    {IDC_LISTS_SOURCE, "auto.listsadd"},
    {IDC_LISTS_ADD, "auto.listsadd"},
    {IDC_LISTS_FILE, "auto.listsadd"},
    {IDC_LISTS_REMOVE, "auto.listsremove"},
    {IDC_LISTS_UPDATE, "auto.listsupdate"},
    {IDC_ALLOWED_GROUP, "auto.allowed"},
    {IDC_ALLOWED_LIST, "auto.allowed"},
    {IDC_ALLOWED_HOST, "auto.allowed"},
    {IDC_ALLOWED_ADD, "auto.allowed"},
    {IDC_ALLOWED_REMOVE, "auto.allowed"},
};

// Pairs of label and pattern, each ended by a NUL. The dialog stops at an empty string, which the
// literal's own terminator supplies after the last written \0.
const char kListTypes[] = "Block lists (*.txt)\0*.txt\0All files\0*.*\0";

// Zero and negative times read as "never"; a time that localtime cannot convert gives an empty
// text.
std::string timeText(int64_t t) {
    if (t <= 0) return "never";
    time_t at = time_t(t);
    char text[32] = "";
    if (const struct tm* local = localtime(&at)) strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    return text;
}

std::string fieldText(HWND page, int id) {
    char text[4096] = "";
    GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}

void say(HWND page, const std::string& text) { SetDlgItemTextA(page, IDC_LISTS_STATUS, text.c_str()); }

// Turns LB_ERR, the answer when nothing is selected, into -1, so callers need test only for a
// negative index.
int selectedIndex(HWND page, int id) {
    LRESULT sel = SendDlgItemMessageA(page, id, LB_GETCURSEL, 0, 0);
    return sel == LB_ERR ? -1 : int(sel);
}

// A list's state in words, under the lists.
void describe(HWND page, int index) {
    // The row's index serves as the index into the stored lists, so rows must stand in stored
    // order, as fill adds them. The store is read afresh and may have shrunk since then, hence the
    // range check; an index outside it clears the status text.
    std::vector<Subscription> lists = loadSubscriptions();
    if (index < 0 || size_t(index) >= lists.size()) return say(page, "");
    const Subscription& s = lists[size_t(index)];
    std::string text = s.source + "\nNext update " + timeText(s.nextUpdate);
    if (!s.lastError.empty()) text += "; last error: " + s.lastError;
    say(page, text);
}

// Asks for a list file; "" when none was chosen.
std::string chooseFile(HWND page) {
    // Must start as an empty string: the dialog takes the buffer's content as the initial file
    // name.
    char name[MAX_PATH] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = page;
    ofn.lpstrFilter = kListTypes;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    return getOpenFileName(&ofn) ? std::string(name) : std::string();
}

// Runs on the page's thread, so the page does not answer until addList returns; the wait cursor
// covers that time. The source field is cleared only on success, so a failed address stays there
// to be corrected.
void add(HWND page, const std::string& source) {
    if (source.empty()) return say(page, "Type a list's address, or choose its file with Browse...");
    HCURSOR was = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    ListAdded added = addList(source, "");
    SetCursor(was);
    if (!added.ok) return say(page, source + ": " + added.error + "; no list was added");
    listsDlg.fill(page);
    // Selected after fill, which empties the box and with it the selection. Numbers count from 1
    // and rows from 0: list number 3 is row 2.
    SendDlgItemMessageA(page, IDC_LISTS_LIST, LB_SETCURSEL, WPARAM(added.number - 1), 0);
    SetDlgItemTextA(page, IDC_LISTS_SOURCE, "");
    if (added.alreadyThere) return say(page, "Already there: " + added.list.name);
    say(page, "Added " + added.list.name + ": " + std::to_string(added.report.rules) + " rules" +
                  (added.report.hostsFile ? " (a hosts file)" : ""));
}

// Update now runs on a thread of its own, so that the page keeps answering
// while long lists download; the thread posts IDC_LISTS_UPDATED to the page
// when it is done, and the page shows what came of it.
Critical::Section csUpdate;
std::vector<ListUpdateOutcome> lastUpdate;  // under csUpdate
bool updating = false;                      // on the page's thread only

// Touches no control itself. The outcomes are stored before the message is posted, because
// showUpdate takes whatever lastUpdate holds when the message arrives.
uint32_t updateThread(void* arg) {
    std::vector<ListUpdateOutcome> outcomes = updateStoredLists({}, false);
    {
        Critical guard(csUpdate);
        lastUpdate = std::move(outcomes);
    }
    PostMessageA(static_cast<HWND>(arg), WM_COMMAND, MAKEWPARAM(IDC_LISTS_UPDATED, 0), 0);
    return 0;
}

void startUpdate(HWND page) {
    if (updating) return;
    updating = true;
    say(page, "Updating the lists...");
    // If no thread can be started, the update runs right here and blocks the page until it is
    // done. It still posts the message, so the result is shown in the same way.
    if (!plat::startThread(updateThread, page, plat::kPriorityNormal)) updateThread(page);
}

void showUpdate(HWND page) {
    std::vector<ListUpdateOutcome> outcomes;
    {
        // Swapping holds the lock only briefly and leaves lastUpdate empty, so no outcome is
        // reported twice.
        Critical guard(csUpdate);
        outcomes.swap(lastUpdate);
    }
    // Cleared before fill, which ends in enable: the buttons would otherwise stay disabled.
    updating = false;
    unsigned updated = 0, same = 0;
    std::string failed;
    // One changed list, one unchanged and one failed give "1 updated, 1 unchanged; kept the last
    // good copy of" and then the failed list's name and error.
    for (const ListUpdateOutcome& o : outcomes) {
        if (!o.ok)
            failed += (failed.empty() ? "" : "; ") + o.list.name + ": " + o.list.lastError;
        else
            ++(o.changed ? updated : same);
    }
    listsDlg.fill(page);
    std::string text = std::to_string(updated) + " updated, " + std::to_string(same) + " unchanged";
    if (!failed.empty()) text += "; kept the last good copy of " + failed;
    say(page, text);
}

}  // namespace

ListsDialogPage::ListsDialogPage()
    : DialogPage(IDD_LISTS, IDI_FILTERS, kTopics, sizeof kTopics / sizeof kTopics[0], "lists",
                 "lists.html") {}

// Rebuilds both boxes from the store, which drops their selections; enable therefore runs at the
// end, to disable the Remove buttons again.
void ListsDialogPage::fill(HWND page) {
    HWND box = GetDlgItem(page, IDC_LISTS_LIST);
    // Drawing is off while the rows are replaced, so the box does not repaint for each one.
    SendMessageA(box, WM_SETREDRAW, FALSE, 0);
    SendMessageA(box, LB_RESETCONTENT, 0, 0);
    for (const Subscription& s : loadSubscriptions()) {
        // The tabs line the columns up with the stops that init sets; "(!)" marks a list whose
        // last error is not empty.
        std::string row = s.name + "\t" + std::to_string(s.rules) + " rules\t" + timeText(s.lastUpdated);
        if (!s.lastError.empty()) row += " (!)";
        SendMessageA(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    }
    SendMessageA(box, WM_SETREDRAW, TRUE, 0);
    HWND sites = GetDlgItem(page, IDC_ALLOWED_LIST);
    SendMessageA(sites, LB_RESETCONTENT, 0, 0);
    for (const std::string& s : loadAllowedSites())
        SendMessageA(sites, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    enable(page);
}

void ListsDialogPage::refresh() {
    if (myHwnd) fill(myHwnd);
}

void ListsDialogPage::exit() {
    myHwnd = nullptr;
    // An update still running reports to the window that is gone; the next
    // page may start another.
    updating = false;
}

int ListsDialogPage::init(HWND page, HWND, LPARAM) {
    myHwnd = page;
    int stops[2] = {72, 118};  // room for the whole date in the last column
    SendDlgItemMessageA(page, IDC_LISTS_LIST, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops));
    // Below the 4096 bytes of fieldText's buffer, so a typed address is not cut off there.
    SendDlgItemMessageA(page, IDC_LISTS_SOURCE, EM_LIMITTEXT, 4000, 0);
    SendDlgItemMessageA(page, IDC_ALLOWED_HOST, EM_LIMITTEXT, 253, 0);
    fill(page);
    return 1;
}

// Depends on updating, the selections and the number of rows, so it has to run again after a
// change to any of them.
void ListsDialogPage::enable(HWND page) {
    // No list is removed while an update may still write its copy.
    EnableWindow(GetDlgItem(page, IDC_LISTS_REMOVE), !updating && selectedIndex(page, IDC_LISTS_LIST) >= 0);
    EnableWindow(GetDlgItem(page, IDC_LISTS_UPDATE),
                 !updating && SendDlgItemMessageA(page, IDC_LISTS_LIST, LB_GETCOUNT, 0, 0) > 0);
    EnableWindow(GetDlgItem(page, IDC_ALLOWED_REMOVE), selectedIndex(page, IDC_ALLOWED_LIST) >= 0);
}

void ListsDialogPage::command(HWND page, int id, HWND control, unsigned notification) {
    std::string error, stored;
    switch (id) {
    case IDC_LISTS_LIST:
        if (notification == LBN_SELCHANGE) describe(page, selectedIndex(page, id));
        break;
    case IDC_LISTS_ADD: {
        std::string source = fieldText(page, IDC_LISTS_SOURCE);
        // With nothing typed, Add acts like the file button; cancelling the dialog then adds
        // nothing.
        if (source.empty()) source = chooseFile(page);
        if (!source.empty()) add(page, source);
        break;
    }
    case IDC_LISTS_FILE: {
        std::string file = chooseFile(page);
        if (!file.empty()) add(page, file);
        break;
    }
    case IDC_LISTS_REMOVE: {
        int index = selectedIndex(page, IDC_LISTS_LIST);
        if (index < 0) break;
        if (!removeList(index, &error)) say(page, error);
        else say(page, "");
        // Refilled after a failure too, so the box shows what is really stored.
        fill(page);
        break;
    }
    case IDC_LISTS_UPDATE:
        startUpdate(page);
        break;
    case IDC_LISTS_UPDATED:
        showUpdate(page);
        break;
    case IDC_ALLOWED_ADD:
        // A refused host stays in its field for correction, while an accepted one is reported as
        // it was stored.
        if (addAllowedSite(fieldText(page, IDC_ALLOWED_HOST), &error, &stored)) {
            SetDlgItemTextA(page, IDC_ALLOWED_HOST, "");
            say(page, "Allowed: " + stored);
            fill(page);
        } else {
            say(page, error);
        }
        break;
    case IDC_ALLOWED_REMOVE: {
        HWND sites = GetDlgItem(page, IDC_ALLOWED_LIST);
        int index = selectedIndex(page, IDC_ALLOWED_LIST);
        if (index < 0) break;
        char host[300] = "";
        // LB_GETTEXTLEN leaves out the terminator, so the length must be below 300: 299 characters
        // just fit. The site is removed by its text, not its index, so the order of the rows does
        // not matter here.
        if (SendMessageA(sites, LB_GETTEXTLEN, WPARAM(index), 0) < LRESULT(sizeof host))
            SendMessageA(sites, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(host));
        if (!removeAllowedSite(host, &error)) say(page, error);
        fill(page);
        break;
    }
    default:
        // The fields' edits change nothing stored: no Apply to enable.
        break;
    }
    // Runs after every command, since a click may have changed a selection or started an update.
    enable(page);
}

/*
 * Builds a modal property sheet from a linked list of page objects and turns its system messages
 * into virtual calls on them. DialogPage::Properties makes one record per listed object, with the
 * object's pointer in lParam, and blocks in PropertySheetA. DialogProc picks that pointer up at
 * WM_INITDIALOG, keeps it in the page window and passes later messages to dialogProc, which calls
 * init, notify, command or a help method. lastNum follows the active page and is written to the
 * registry once the sheet closes. Help requests end in LoadPage, which makes a local URL for
 * openHelpUrl.
 */
#include "app/win/pages/Dialog.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/pages/Controls.h"
#include "platform/Registry.h"
#include "settings/Settings.h"

HWND hPropWnd = nullptr;
OpenUrlFn openHelpUrl = shellOpenUrl;

namespace {
// True from the start of building a sheet to its end: a request that comes
// in while the sheet is being made (before its window is known) must not
// start a second one.
bool sheetRunning = false;
}  // namespace

DialogPage::DialogPage(uint16_t dialog, uint16_t icon, const HelpTopics* helpIds,
                       unsigned nHelpIds, const char* helpDir, const char* helpPage)
    : myNum(0),
      next(nullptr),
      helpItem(nullptr),
      helpX(0),
      helpY(0),
      helpDir(helpDir),
      helpPage(helpPage),
      helpIds(helpIds),
      dialog(dialog),
      icon(icon),
      nHelpIds(nHelpIds) {
    // Pushing at the head makes the list run newest first, while myNum counts upwards from 0 in
    // registration order.
    next = first;
    first = this;
    myNum = n++;
}

void DialogPage::Load() {
    for (DialogPage* p = first; p; p = p->next) p->load();
}

void DialogPage::Save() {
    for (DialogPage* p = first; p; p = p->next) p->save();
}

void PrefLoad() { DialogPage::Load(); }

void Properties(HWND owner) {
    if (hPropWnd) {
        SetForegroundWindow(hPropWnd);
        return;
    }
    DialogPage::Properties(owner);
}

std::unique_ptr<PROPSHEETPAGEA[]> DialogPage::sheetPages() {
    std::unique_ptr<PROPSHEETPAGEA[]> pages(new PROPSHEETPAGEA[n]);
    memset(pages.get(), 0, sizeof(PROPSHEETPAGEA) * n);
    for (DialogPage* p = first; p; p = p->next) {
        // Indexing by myNum undoes the reversed list: with three pages the loop fills slots 2, 1,
        // 0, and the tabs still come out in registration order.
        PROPSHEETPAGEA& d = pages[p->myNum];
        d.dwSize = sizeof d;
        d.dwFlags = PSP_USEICONID | PSP_USECALLBACK | (p->nHelpIds ? PSP_HASHELP : 0);
        d.hInstance = hInst;
        d.pszTemplate = MAKEINTRESOURCEA(p->dialog);
        d.pszIcon = MAKEINTRESOURCEA(p->icon);
        d.pfnDlgProc = DialogProc;
        // DialogProc and PropSheetPageProc both get back to the page object through this pointer.
        d.lParam = reinterpret_cast<LPARAM>(p);
        d.pfnCallback = PropSheetPageProc;
    }
    return pages;
}

PROPSHEETHEADERA DialogPage::sheetHeader(HWND owner, const PROPSHEETPAGEA* pages,
                                         unsigned startPage) {
    PROPSHEETHEADERA h;
    memset(&h, 0, sizeof h);
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_USEICONID | PSH_USECALLBACK | PSH_HASHELP;
    h.hwndParent = owner;
    h.hInstance = hInst;
    h.pszIcon = MAKEINTRESOURCEA(IDI_IDLE);
    h.pszCaption = "Hushnet Properties";
    h.nPages = n;
    h.nStartPage = startPage;
    // The header borrows the array, so the caller must keep it alive while the sheet uses it;
    // Properties holds it in a local until PropertySheetA returns.
    h.ppsp = pages;
    h.pfnCallback = PropSheetProc;
    return h;
}

void DialogPage::Properties(HWND owner) {
    if (n == 0 || sheetRunning) return;
    sheetRunning = true;

    {
        // The inner block ends this key's lifetime before the modal sheet runs.
        reg::Key key;
        uint32_t stored;
        lastNum = key.open(kSettingsKey) && key.readDword("dialogPage", &stored) ? stored : 0;
    }

    std::unique_ptr<PROPSHEETPAGEA[]> pages = sheetPages();
    // A stored page number that names no page opens the first page.
    PROPSHEETHEADERA h = sheetHeader(owner, pages.get(), lastNum < n ? lastNum : 0);
    // Blocks until the sheet closes; meanwhile PSN_SETACTIVE keeps updating lastNum, so the value
    // written below is the last page shown, even after Cancel.
    PropertySheetA(&h);
    // The window is gone by now; a handle left here would make the global Properties try to raise
    // it instead of opening a new sheet.
    hPropWnd = nullptr;
    sheetRunning = false;

    reg::Key key;
    if (key.create(kSettingsKey)) key.writeDword("dialogPage", lastNum);
}

int CALLBACK PropSheetProc(HWND sheet, UINT msg, LPARAM) {
    if (msg == PSCB_INITIALIZED) {
        // An owned window normally gets no taskbar button; WS_EX_APPWINDOW forces one.
        SetWindowLongPtrA(sheet, GWL_EXSTYLE,
                          GetWindowLongPtrA(sheet, GWL_EXSTYLE) | WS_EX_APPWINDOW);
        hPropWnd = sheet;
    }
    return 0;
}

UINT CALLBACK PropSheetPageProc(HWND, UINT msg, PROPSHEETPAGEA* ppsp) {
    // Zero here would stop the page from being created.
    if (msg == PSPCB_CREATE) return 1;
    if (msg == PSPCB_RELEASE && ppsp) {
        DialogPage* page = reinterpret_cast<DialogPage*>(ppsp->lParam);
        // Release also comes for pages that were never shown, so exit() must cope with init() not
        // having run.
        if (page) page->exit();
    }
    return 0;
}

INT_PTR CALLBACK DialogProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        const PROPSHEETPAGEA* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
        // Messages that arrive before WM_INITDIALOG find this slot still zero and get the default
        // handling.
        SetWindowLongPtrA(page, DWLP_USER, psp ? psp->lParam : 0);
    }
    DialogPage* p = reinterpret_cast<DialogPage*>(GetWindowLongPtrA(page, DWLP_USER));
    if (!p) return 0;
    return p->dialogProc(page, msg, wParam, lParam);
}

INT_PTR DialogPage::dialogProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        return init(page, reinterpret_cast<HWND>(wParam), lParam);
    case WM_NOTIFY:
        return notify(page, int(wParam), reinterpret_cast<NMHDR*>(lParam));
    case WM_HELP:
        help(page, reinterpret_cast<HELPINFO*>(lParam));
        return 1;
    case WM_CONTEXTMENU:
        // The casts keep the sign, since points left of or above the primary monitor are negative:
        // a low word of 65526 becomes -10.
        contextMenu(page, reinterpret_cast<HWND>(wParam), short(LOWORD(lParam)),
                    short(HIWORD(lParam)));
        return 0;
    case WM_COMMAND:
        command(page, LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        Prop_OnTimer(page, wParam);
        return 0;
    default:
        return 0;
    }
}

int DialogPage::notify(HWND page, int id, NMHDR* header) {
    if (!header) return 0;
    switch (header->code) {
    case PSN_SETACTIVE:
        lastNum = myNum;
        return 0;
    case PSN_KILLACTIVE:
        stopTimer(page);
        return 0;
    case PSN_APPLY:
        // A page that refuses sets DWLP_MSGRESULT and returns nonzero, as the Filters page does;
        // with 0 the system takes the notification as accepted.
        return apply(page, id, header);
    case PSN_HELP:
        // GetKeyState is negative while a key is held down, so both keys must be down for the
        // animation.
        if (GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_CONTROL) < 0)
            startTimer(page);
        else
            LoadMainHelp();
        return 0;
    default:
        return 0;
    }
}

void DialogPage::help(HWND page, HELPINFO* info) {
    if (nHelpIds && info) LoadHelp(page, info->iCtrlId);
}

void DialogPage::contextMenu(HWND page, HWND item, int x, int y) {
    if (nHelpIds == 0) return;
    // The menu choice arrives later as a WM_COMMAND with no position, so command() reads the click
    // back from these fields.
    helpItem = item;
    helpX = x;
    helpY = y;
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, IDM_WHATSTHIS, "&What's This?");
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON, x, y, page, nullptr);
    DestroyMenu(menu);
}

void DialogPage::save() {}
void DialogPage::load() {}
void DialogPage::enable(HWND) {}

namespace {
// A null control, as with menu commands, is not an edit field. Class names too long for the buffer
// are cut to 15 characters and so cannot match "Edit".
bool isEditField(HWND control) {
    char name[16];
    return control && GetClassNameA(control, name, sizeof name) && lstrcmpiA(name, "Edit") == 0;
}
}  // namespace

void DialogPage::command(HWND page, int id, HWND control, unsigned notification) {
    if (id == IDM_WHATSTHIS)
        LoadHelp(page, helpItem, helpX, helpY);
    else if (!isEditField(control) || notification == EN_CHANGE)
        // A field's focus and scroll notifications change nothing.
        markChanged(page);
    enable(page);
}

int DialogPage::apply(HWND, int, NMHDR*) { return 0; }
int DialogPage::init(HWND, HWND, LPARAM) { return 1; }
void DialogPage::exit() {}

void DialogPage::LoadMainHelp() {
    char name[512];
    snprintf(name, sizeof name, "%s/%s", helpDir, helpPage);
    LoadPage(name);
}

namespace {
void openTopic(const DialogPage& p, const char* topic) {
    char name[512];
    // The topic follows the page as a query: "filters", "filters.html" and "auto.host" give
    // "filters/filters.html?auto.host.html".
    snprintf(name, sizeof name, "%s/%s?%s.html", p.helpDir, p.helpPage, topic);
    DialogPage::LoadPage(name);
}
}  // namespace

void DialogPage::LoadHelp(HWND, int id) {
    for (unsigned i = 0; i < nHelpIds; ++i) {
        if (int(helpIds[i].id) == id) {
            openTopic(*this, helpIds[i].name);
            return;
        }
    }
    LoadMainHelp();
}

void DialogPage::LoadHelp(HWND page, HWND item, int x, int y) {
    // GetDlgItem returns null for an id the page lacks, so without this test a null item would
    // match the first such topic.
    if (item) {
        for (unsigned i = 0; i < nHelpIds; ++i) {
            if (GetDlgItem(page, int(helpIds[i].id)) == item) {
                openTopic(*this, helpIds[i].name);
                return;
            }
        }
    }
    // A click the system reports against the page itself (a label, a
    // disabled control) is found by position.
    for (unsigned i = 0; i < nHelpIds; ++i) {
        HWND control = GetDlgItem(page, int(helpIds[i].id));
        RECT r;
        // Both the rectangle and the click are in screen coordinates. Right and bottom are
        // exclusive: a control spanning 10 to 50 contains x = 49 but not 50. Where controls
        // overlap, the earlier table entry wins.
        if (control && GetWindowRect(control, &r) && x >= r.left && x < r.right && y >= r.top &&
            y < r.bottom) {
            openTopic(*this, helpIds[i].name);
            return;
        }
    }
    LoadMainHelp();
}

INT_PTR shellOpenUrl(const char* url) {
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, url, nullptr, nullptr, SW_SHOW));
}

INT_PTR DialogPage::LoadPage(const char* name) {
    char url[1024];
    // myPort is read on each call, so the URL uses the port value current at that moment.
    snprintf(url, sizeof url, "http://127.0.0.1:%u/%s", unsigned(myPort), name);
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
    ShowCursor(TRUE);
    // Without an opener the result is 0, which falls in the failure range. The ShowCursor calls
    // around this must stay paired, because they raise and lower a display counter.
    INT_PTR result = openHelpUrl ? openHelpUrl(url) : 0;
    ShowCursor(FALSE);
    SetCursor(previous);
    return result;
}

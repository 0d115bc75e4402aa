// The property-page framework: the base class of every page of the sheet
// "Hushnet Properties", the page list the pages register in, the modal
// sheet, the routing of each page's dialog messages to virtual operations,
// and the context help (F1, "What's This?", the Help button), which opens
// topics of the program's own HTML help through the proxy's local port.
//
// A page is one process-wide object of a class derived from DialogPage.
// Its constructor registers it; the registration order is the tab order
// (see Pages.cpp, which defines all seven page objects in that order).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdint>
#include <memory>

class DialogPage {
public:
    // One help topic: a control id on the page and the anchor name of its
    // topic in the page's help file ("auto.port"). Several controls may
    // share a topic; the lookups scan the table in order.
    struct HelpTopics {
        uint32_t id;
        const char* name;
    };

    DialogPage(uint16_t dialog, uint16_t icon, const HelpTopics* helpIds, unsigned nHelpIds,
               const char* helpDir, const char* helpPage);

    // Virtual operations, in slot order. The base behaviour is the
    // framework's; pages override save, load, enable, command, apply, init
    // and exit (never notify, help, contextMenu or dialogProc).

    // Property-sheet notifications (PSN_SETACTIVE, PSN_KILLACTIVE,
    // PSN_APPLY, PSN_HELP); the result goes back as the dialog result.
    virtual int notify(HWND page, int id, NMHDR* header);
    // F1 (WM_HELP): the topic of the control the help information names.
    virtual void help(HWND page, HELPINFO* info);
    // Right click (WM_CONTEXTMENU): the "&What's This?" menu.
    virtual void contextMenu(HWND page, HWND item, int x, int y);
    // The page's settings group: registry to variables and back.
    virtual void save();
    virtual void load();
    // Enables and disables the page's controls to match their states.
    virtual void enable(HWND page);
    // WM_COMMAND. Base: id 405 opens the What's This topic of the last
    // right click; any other id marks the page changed (PSM_CHANGED, which
    // enables Apply). Then enable(page). Pages call this for the commands
    // they do not handle themselves.
    virtual void command(HWND page, int id, HWND control, unsigned notification);
    // OK or Apply: controls to settings, then save(). Returns 0
    // (PSNRET_NOERROR).
    virtual int apply(HWND page, int id, NMHDR* header);
    // Routes one dialog message to the operations above.
    virtual INT_PTR dialogProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
    // WM_INITDIALOG: settings to controls. Returns 1 (let the system set
    // the focus to `focus`).
    virtual int init(HWND page, HWND focus, LPARAM param);
    // The sheet releases the page (its window is gone or never existed).
    virtual void exit();

    // load() / save() on every registered page, most recently registered
    // first: Debug 1, Debug 0, Advanced, Privacy, General, Lists, Filters.
    static void Load();
    static void Save();
    // Builds and runs the modal sheet, opening on the page shown last;
    // returns when the sheet is closed.
    static void Properties(HWND owner);
    // What Properties hands to the system, for the sheet it builds and the
    // tests' modeless copy of it: one page record per registered page, in
    // tab order, and the sheet header over them (modal, with the program's
    // sheet callback; a caller may add flags or put its own callback first).
    static std::unique_ptr<PROPSHEETPAGEA[]> sheetPages();
    static PROPSHEETHEADERA sheetHeader(HWND owner, const PROPSHEETPAGEA* pages,
                                        unsigned startPage);
    // Opens "http://127.0.0.1:<myPort>/<name>" in the user's browser. The
    // result is the shell's (values of 32 and below mean failure).
    static INT_PTR LoadPage(const char* name);

    // Opens the help topic of a control id, or the page's main help page
    // when the id has none.
    void LoadHelp(HWND page, int id);
    // Opens the help topic of a window, else of the control under the
    // screen point (x, y), else the page's main help page.
    void LoadHelp(HWND page, HWND item, int x, int y);
    // The page's main help page ("general/general.html").
    void LoadMainHelp();

    uint32_t myNum;          // registration number; index in the sheet
    DialogPage* next;        // the page registered just before this one
    HWND helpItem;           // window right-clicked when What's This opened
    int helpX, helpY;        // screen point of that right click
    const char* helpDir;     // help folder of the page, below the help root
    const char* helpPage;    // help file of the page inside helpDir
    const HelpTopics* helpIds;
    uint16_t dialog;         // dialog template resource
    uint16_t icon;           // tab icon resource
    unsigned nHelpIds;

    static DialogPage* first;  // the most recently registered page
    static uint32_t n;         // number of registered pages
    static uint32_t lastNum;   // page made active last (stored as dialogPage)
};

// The open sheet's window; null while no sheet is open.
extern HWND hPropWnd;

// The tray menu's and the double click's entry: raises the open sheet, or
// opens one when none is open.
void Properties(HWND owner);

// Start-up loading of every setting, through the registered pages.
void PrefLoad();

// The three callbacks handed to the system.
int CALLBACK PropSheetProc(HWND sheet, UINT msg, LPARAM lParam);
UINT CALLBACK PropSheetPageProc(HWND hwnd, UINT msg, PROPSHEETPAGEA* ppsp);
INT_PTR CALLBACK DialogProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);

// How a help URL reaches the browser: ShellExecuteA with the default verb.
// Tests replace it to see the URL without starting a browser.
typedef INT_PTR (*OpenUrlFn)(const char* url);
extern OpenUrlFn openHelpUrl;
INT_PTR shellOpenUrl(const char* url);

// The sheet animation (Shift+Control+Help on a page).
void startTimer(HWND page);
void Prop_OnTimer(HWND page, UINT_PTR timer);
// Ends a running animation without repainting (leaving the page).
void stopTimer(HWND page);

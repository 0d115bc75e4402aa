// The Filters page: the rules in force and where they persist. The page
// edits a working copy of the rules; Apply makes it the list in force.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "app/shell/FilterEntry.h"
#include "app/win/pages/Dialog.h"
#include "filters/Filter.h"

class FiltersDialogPage : public DialogPage {
public:
    FiltersDialogPage();
    void save() override;
    void load() override;
    void enable(HWND page) override;
    void command(HWND page, int id, HWND control, unsigned notification) override;
    int apply(HWND page, int id, NMHDR* header) override;
    int init(HWND page, HWND focus, LPARAM param) override;
    void exit() override;

    // Entries of the sorted list box: every insertion and removal goes
    // through these, which keep each rule's `num` equal to its entry's index.
    // The page sorts the entries itself (in the order the command line
    // numbers them) and renumbers only the entries that an insertion or a
    // removal moves.
    void addItem(HWND list, Filter* rule);
    void delItem(HWND list, Filter* rule);
    // Empties the list box and puts every rule of propFilters in it, in
    // order: a full list fills in one pass instead of one sorted insertion
    // per rule. The selection stays on lbFilter.
    void fillList(HWND list);
    // After a change to a rule's texts or type: its entry is re-sorted and
    // stays selected if it was.
    void renItem(HWND list, Filter* rule);
    // The rule of the selected entry, or null.
    Filter* currentFilter(HWND list);
    // Shows lbFilter in the detail fields (all empty without one).
    void readFilter(HWND page);
    // One text of lbFilter from the whole text of a field.
    void setFilterStr(HWND page, char*& text, int field);
    // Before Apply: each rule's IPv6 host as requests' hosts are written
    // before they are matched ("[0::1]" as "[::1]"), or the rule would
    // never match.
    void writeAddressesAsMatched(HWND page);
    // Before Apply: the first rule that is a domain rule for a public
    // suffix is selected and the reason shown; false when there is none.
    bool refuseSuffixRule(HWND page);

    char oldFile[256];        // the file name Apply keeps in file mode
    HWND myHwnd;              // the page window
    Filter* lbFilter;         // the rule shown in the details, or null
    FilterList* propFilters;  // the working list, while the page is open
    std::vector<FilterRow> rows;  // the list box's entries, index for index

    static HWND nextbox;            // the path field after the host field
    static WNDPROC oldNameWndProc;  // the host field's own procedure
};

extern FiltersDialogPage filtersDlg;

// How Save... and Merge... ask for a file name: the common dialogs. Tests
// replace them so that no modal dialog waits for a user.
typedef BOOL(WINAPI* FileNameDialogFn)(OPENFILENAMEA* ofn);
extern FileNameDialogFn getSaveFileName;
extern FileNameDialogFn getOpenFileName;

#include "app/win/pages/FiltersDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/shell/FilterEntry.h"
#include "app/shell/HostField.h"
#include "app/shell/ListEdits.h"
#include "app/win/Resource.h"
#include "app/win/pages/Controls.h"
#include "app/win/pages/ListsDialog.h"
#include "filters/BlockListImport.h"
#include "filters/FilterFile.h"
#include "filters/FilterStore.h"
#include "filters/Ipv6Literal.h"
#include "filters/PublicSuffix.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

HWND FiltersDialogPage::nextbox = nullptr;
WNDPROC FiltersDialogPage::oldNameWndProc = nullptr;
FileNameDialogFn getSaveFileName = GetSaveFileNameA;
FileNameDialogFn getOpenFileName = GetOpenFileNameA;

namespace {
const DialogPage::HelpTopics kTopics[] = {
    {IDC_FILTER_LIST, "auto.filterslist"},
    {IDC_FILTER_NEW, "auto.new"},
    {IDC_FILTER_DELETE, "auto.delete"},
    {IDC_FILTER_COPY, "auto.copy"},
    {IDC_FILTER_SAVE, "auto.save"},
    {IDC_FILTER_MERGE, "auto.merge"},
    {IDC_HOST_LABEL, "auto.host"},
    {IDC_HOST, "auto.host"},
    {IDC_PATH_LABEL, "auto.path"},
    {IDC_EXACT, "auto.exact"},
    {IDC_EXACT_PREFIX, "auto.exact"},
    {IDC_PATH_EXACT, "auto.exact"},
    {IDC_PARTIAL, "auto.partial"},
    {IDC_PARTIAL_PREFIX, "auto.partial"},
    {IDC_PATH_START, "auto.partial"},
    {IDC_ELLIPSIS, "auto.partial"},
    {IDC_PATH_END, "auto.partial"},
};

// Controls that need a selected rule; 109, 110, 139 and 140 are always on.
const int kRuleControls[] = {IDC_FILTER_DELETE, IDC_FILTER_COPY, IDC_DETAILS, IDC_HOST_LABEL,
                             IDC_HOST,          IDC_PATH_LABEL,  IDC_EXACT,   IDC_PARTIAL};
const int kExactControls[] = {IDC_EXACT_PREFIX, IDC_PATH_EXACT};
const int kPartialControls[] = {IDC_PARTIAL_PREFIX, IDC_PATH_START, IDC_ELLIPSIS, IDC_PATH_END};

const char kSaveTypes[] = "Hushnet filters (*.hff)\0*.hff\0All Files (*.*)\0*.*\0";
// Merge reads block lists too; what a file holds is told from its content.
const char kMergeTypes[] =
    "Filter files (*.hff)\0*.hff\0Block lists (*.txt)\0*.txt\0All files\0*.*\0";
// Above this many rules merged at once the list is filled anew rather than
// one sorted insertion each.
const size_t kRefillAbove = 64;

// True while the page is open and the host field splits URLs.
bool subclassed = false;
// True while the page fills its own detail fields after a selection
// change: their notifications are not the user's edits.
bool recurse = false;

void enableAll(HWND page, const int* ids, size_t n, bool on) {
    for (size_t i = 0; i < n; ++i) EnableWindow(GetDlgItem(page, ids[i]), on);
}

HWND listOf(HWND page) { return GetDlgItem(page, IDC_FILTER_LIST); }

void showError(HWND page, const char* text) {
    MessageBoxA(page, text, "Hushnet error", MB_OK | MB_ICONEXCLAMATION);
}

// The host field's text and selection, through its own procedure. The
// whole text: a pasted URL is often longer than a host, and what is cut
// here would be lost from the path it becomes.
std::string fieldText(HWND field, int* selStart, int* selEnd) {
    WNDPROC own = FiltersDialogPage::oldNameWndProc;
    LRESULT length = CallWindowProcA(own, field, WM_GETTEXTLENGTH, 0, 0);
    std::string text(size_t(length > 0 ? length : 0) + 1, '\0');
    CallWindowProcA(own, field, WM_GETTEXT, WPARAM(text.size()),
                    reinterpret_cast<LPARAM>(&text[0]));
    text.resize(strlen(text.c_str()));
    DWORD s = 0, e = 0;
    CallWindowProcA(own, field, EM_GETSEL, reinterpret_cast<WPARAM>(&s),
                    reinterpret_cast<LPARAM>(&e));
    *selStart = int(s);
    *selEnd = int(e);
    return text;
}

void setField(HWND field, const std::string& text, int selStart, int selEnd) {
    CallWindowProcA(FiltersDialogPage::oldNameWndProc, field, WM_SETTEXT, 0,
                    reinterpret_cast<LPARAM>(text.c_str()));
    CallWindowProcA(FiltersDialogPage::oldNameWndProc, field, EM_SETSEL, WPARAM(selStart),
                    LPARAM(selEnd));
}

// Text typed or pasted into the host field, about to be shown: a scheme
// and leading slashes go, and a path after the host moves to the path
// field, whose own text-changed notification stores it in the rule.
void splitUrl(HWND field) {
    static bool splitting = false;  // our own changes to the field come back here
    if (splitting || !FiltersDialogPage::oldNameWndProc) return;
    int s, e;
    std::string text = fieldText(field, &s, &e);
    HostFieldSplit split = splitHostField(text, s, e);
    if (!split.stripped && !split.hasPath) return;
    splitting = true;
    setField(field, split.host, split.selStart, split.selEnd);
    splitting = false;
    HWND next = FiltersDialogPage::nextbox;
    if (split.hasPath && next) {
        SetFocus(next);
        SetWindowTextA(next, split.path.c_str());
        int end = GetWindowTextLengthA(next);
        SendMessageA(next, EM_SETSEL, WPARAM(end), LPARAM(end));
    }
}

// "/" typed into the host field: it never goes in. While the scheme of a
// URL is typed it empties the field; after a host it jumps to the path.
void slashTyped(HWND field) {
    int s, e;
    std::string text = fieldText(field, &s, &e);
    if (slashEmptiesHostField(text, s, e)) {
        setField(field, "", 0, 0);
        return;
    }
    if (s != e)
        CallWindowProcA(FiltersDialogPage::oldNameWndProc, field, EM_REPLACESEL, TRUE,
                        reinterpret_cast<LPARAM>(""));
    HWND next = FiltersDialogPage::nextbox;
    if (next) {
        SetFocus(next);
        SendMessageA(next, EM_SETSEL, 0, -1);
    }
}

LRESULT CALLBACK nameWndProc(HWND field, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CHAR && wParam == '/') {
        slashTyped(field);
        return 0;
    }
    return CallWindowProcA(FiltersDialogPage::oldNameWndProc, field, msg, wParam, lParam);
}

// Merge's callback for every rule added to the working list: the rules
// are collected, and go into the list box when the merge is complete.
std::vector<Filter*> merged;
void addToDlg(HffWindow, uint32_t, Filter* rule) { merged.push_back(rule); }

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The common file dialog for Save... and Merge...; false when cancelled.
bool askFileName(HWND page, bool saving, char* name, unsigned size) {
    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = page;
    ofn.lpstrFilter = saving ? kSaveTypes : kMergeTypes;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = size;
    ofn.lpstrTitle = saving ? "Save As" : "Merge In";
    ofn.lpstrDefExt = "hff";
    ofn.Flags = OFN_EXPLORER | OFN_LONGNAMES | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                (saving ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    name[0] = 0;
    return (saving ? getSaveFileName : getOpenFileName)(&ofn) != FALSE;
}
}  // namespace

FiltersDialogPage::FiltersDialogPage()
    : DialogPage(IDD_FILTERS, IDI_FILTERS, kTopics, sizeof kTopics / sizeof kTopics[0], "filters",
                 "filters.html"),
      myHwnd(nullptr),
      lbFilter(nullptr),
      propFilters(nullptr) {
    oldFile[0] = 0;
}

void FiltersDialogPage::load() { loadFilterStore(); }
void FiltersDialogPage::save() { saveFilterStore(); }

// ---- List entries -----------------------------------------------------

namespace {
// Entry order, as the command line numbers the rules.
bool rowBefore(const FilterRow& a, const FilterRow& b) {
    return entryBefore(a.text, *a.rule, b.text, *b.rule);
}
}  // namespace

void FiltersDialogPage::addItem(HWND list, Filter* rule) {
    FilterRow row = {rule, filterEntryText(*rule)};
    size_t at = size_t(std::upper_bound(rows.begin(), rows.end(), row, rowBefore) - rows.begin());
    LRESULT index = SendMessageA(list, LB_INSERTSTRING, WPARAM(at),
                                 reinterpret_cast<LPARAM>(row.text.c_str()));
    if (index < 0) {
        rule->num = -1;  // no entry: the rule has no index
        return;
    }
    rows.insert(rows.begin() + at, std::move(row));
    propFilters->setNum(rule, int(at));  // the entries below it move down one
}

void FiltersDialogPage::delItem(HWND list, Filter* rule) {
    int n = rule->num;
    if (n < 0 || size_t(n) >= rows.size()) return;
    SendMessageA(list, LB_DELETESTRING, WPARAM(n), 0);
    rows.erase(rows.begin() + n);
    propFilters->delNum(n);  // the entries below it move up one
}

void FiltersDialogPage::fillList(HWND list) {
    rows = sortedRows(*propFilters);
    size_t bytes = 0;
    for (const FilterRow& row : rows) bytes += row.text.size() + 1;
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    SendMessageA(list, LB_INITSTORAGE, WPARAM(rows.size()), LPARAM(bytes));
    // Every rule without an entry, then each entry numbered as it is added
    // at the end (setNum for each would walk the whole list every time).
    propFilters->clearNum();
    size_t kept = 0;
    for (FilterRow& row : rows) {
        LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.text.c_str()));
        if (index < 0) continue;
        row.rule->num = int(kept);
        if (&rows[kept] != &row) rows[kept] = std::move(row);
        ++kept;
    }
    rows.resize(kept);
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    if (lbFilter && lbFilter->num >= 0) SendMessageA(list, LB_SETCURSEL, WPARAM(lbFilter->num), 0);
}

void FiltersDialogPage::renItem(HWND list, Filter* rule) {
    LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
    bool selected = sel != LB_ERR && sel == rule->num;
    delItem(list, rule);
    addItem(list, rule);
    if (selected) SendMessageA(list, LB_SETCURSEL, WPARAM(rule->num), 0);
}

Filter* FiltersDialogPage::currentFilter(HWND list) {
    LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (sel == LB_ERR || !propFilters || sel < 0 || size_t(sel) >= rows.size()) return nullptr;
    return rows[size_t(sel)].rule;
}

void FiltersDialogPage::readFilter(HWND page) {
    // Each field's own text-changed notification stores the text it shows
    // back into the rule, which leaves the rule as it was.
    SetDlgItemTextA(page, IDC_HOST, lbFilter ? lbFilter->name : "");
    SetDlgItemTextA(page, IDC_PATH_EXACT, lbFilter ? lbFilter->exact : "");
    SetDlgItemTextA(page, IDC_PATH_START, lbFilter ? lbFilter->start : "");
    SetDlgItemTextA(page, IDC_PATH_END, lbFilter ? lbFilter->end : "");
    bool exact = lbFilter && lbFilter->pathType == EXACT;
    CheckDlgButton(page, IDC_EXACT, checkState(exact));
    CheckDlgButton(page, IDC_PARTIAL, checkState(lbFilter && !exact));
}

void FiltersDialogPage::setFilterStr(HWND page, char*& text, int field) {
    HWND control = GetDlgItem(page, field);
    int length = GetWindowTextLengthA(control);
    char* copy = new char[size_t(length) + 1];
    copy[0] = 0;
    GetWindowTextA(control, copy, length + 1);
    delete[] text;
    text = copy;
    renItem(listOf(page), lbFilter);
}

// ---- The page ---------------------------------------------------------

int FiltersDialogPage::init(HWND page, HWND, LPARAM) {
    myHwnd = page;
    lbFilter = nullptr;
    delete propFilters;
    propFilters = new FilterList(*currentFilters());
    HWND list = listOf(page);
    fillList(list);
    lbFilter = currentFilter(list);
    readFilter(page);
    HWND host = GetDlgItem(page, IDC_HOST);
    oldNameWndProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(nameWndProc)));
    snprintf(oldFile, sizeof oldFile, "%s", filterFile[0] ? filterFile : kDefaultFilterFile);
    CheckDlgButton(page, IDC_USE_FILE, checkState(filterFile[0] != 0));
    enable(page);
    subclassed = true;
    return 1;
}

void FiltersDialogPage::enable(HWND page) {
    bool selected = lbFilter != nullptr;
    bool exact = selected && checked(page, IDC_EXACT);
    bool partial = selected && checked(page, IDC_PARTIAL);
    enableAll(page, kRuleControls, sizeof kRuleControls / sizeof kRuleControls[0], selected);
    enableAll(page, kExactControls, sizeof kExactControls / sizeof kExactControls[0], exact);
    enableAll(page, kPartialControls, sizeof kPartialControls / sizeof kPartialControls[0],
              partial);
    if (exact)
        nextbox = GetDlgItem(page, IDC_PATH_EXACT);
    else if (partial)
        nextbox = GetDlgItem(page, IDC_PATH_START);
}

void FiltersDialogPage::command(HWND page, int id, HWND control, unsigned notification) {
    if (!propFilters) {
        DialogPage::command(page, id, control, notification);
        return;
    }
    HWND list = listOf(page);
    bool focusHost = false;
    Filter* added = nullptr;
    switch (id) {
    case IDC_FILTER_LIST:
        if (notification == LBN_SELCHANGE || notification == LBN_SELCANCEL) {
            recurse = true;
            lbFilter = currentFilter(list);
            readFilter(page);
            recurse = false;
        }
        break;
    case IDC_FILTER_NEW:
        added = propFilters->add("", PARTIAL, "", "", "");
        break;
    case IDC_FILTER_COPY:
        if (lbFilter)
            added = propFilters->add(lbFilter->name, lbFilter->pathType, lbFilter->exact,
                                     lbFilter->start, lbFilter->end);
        break;
    case IDC_FILTER_DELETE:
        if (lbFilter) {
            Filter* gone = lbFilter;
            lbFilter = nullptr;
            delItem(list, gone);
            propFilters->remove(gone);  // moves the list head if it was first
            // The entry now at the top, if any, is the one shown.
            if (!rows.empty()) lbFilter = rows[0].rule;
            SendMessageA(list, LB_SETCURSEL, lbFilter ? 0 : WPARAM(-1), 0);
            readFilter(page);
            markChanged(page);
        }
        break;
    case IDC_HOST:
        if (notification == EN_UPDATE && subclassed && !recurse) {
            splitUrl(control ? control : GetDlgItem(page, IDC_HOST));
        } else if (notification == EN_CHANGE && !recurse && lbFilter) {
            setFilterStr(page, lbFilter->name, IDC_HOST);
            markChanged(page);
        }
        break;
    case IDC_EXACT:
    case IDC_PARTIAL:
        if (lbFilter && !recurse) {
            lbFilter->pathType = id == IDC_EXACT ? EXACT : PARTIAL;
            renItem(list, lbFilter);
            markChanged(page);
        }
        break;
    case IDC_PATH_EXACT:
    case IDC_PATH_START:
    case IDC_PATH_END:
        if (notification == EN_CHANGE && !recurse && lbFilter) {
            char*& text = id == IDC_PATH_EXACT   ? lbFilter->exact
                          : id == IDC_PATH_START ? lbFilter->start
                                                 : lbFilter->end;
            setFilterStr(page, text, id);
            markChanged(page);
        }
        break;
    case IDC_FILTER_SAVE: {
        char name[512];
        if (askFileName(page, true, name, sizeof name)) {
            try {
                saveHff(page, *propFilters, name);
            } catch (const std::exception& e) {
                showError(page, e.what());
            }
        }
        break;
    }
    case IDC_FILTER_MERGE: {
        char name[512];
        if (askFileName(page, false, name, sizeof name)) {
            merged.clear();
            try {
                ImportReport report = importRuleFile(name, *propFilters, addToDlg, page);
                if (merged.size() > kRefillAbove) {
                    fillList(list);
                } else {
                    for (Filter* rule : merged) addItem(list, rule);
                }
                if (!merged.empty()) markChanged(page);
                int n = report.added;
                if (report.format != ListFormat::filterFile) {
                    // What a block list held and what became of it, in one
                    // box: it is subscribed to as a list of its own.
                    std::string text = joinLines(importReportLines(report));
                    ListAdded added = addList(name, "");
                    if (added.ok) listsDlg.refresh();
                    text += added.ok ? std::string(added.alreadyThere ? "\nAlready on the Lists page as "
                                                                      : "\nAdded to the Lists page as ") +
                                           added.list.name
                                     : "\nNot added to the Lists page: " + added.error;
                    MessageBoxA(page, text.c_str(), "Hushnet merge",
                                MB_OK | (added.ok ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
                } else if (!report.refused.empty()) {
                    // Rules that Apply would refuse are not merged at all;
                    // the box says which and why, beside what was merged.
                    MessageBoxA(page, joinLines(importReportLines(report)).c_str(), "Hushnet merge",
                                MB_OK | MB_ICONEXCLAMATION);
                } else if (!report.complete) {
                    // Not "already in list": the rest of the file was never read.
                    char text[600];
                    snprintf(text, sizeof text,
                             "Reading stopped at a damaged block; the rules after it were not "
                             "merged (%d added).",
                             n);
                    MessageBoxA(page, text, "Hushnet merge", MB_OK | MB_ICONEXCLAMATION);
                } else if (n == 0) {
                    MessageBoxA(page, "All settings already in list", "Hushnet merge",
                                MB_OK | MB_ICONINFORMATION);
                }
            } catch (const std::exception& e) {
                showError(page, e.what());
            }
            merged.clear();
        }
        break;
    }
    default:
        DialogPage::command(page, id, control, notification);
        break;
    }
    if (added) {
        lbFilter = added;
        addItem(list, added);
        SendMessageA(list, LB_SETCURSEL, WPARAM(added->num), 0);
        readFilter(page);
        markChanged(page);
        focusHost = true;
    }
    enable(page);
    if (focusHost) SetFocus(GetDlgItem(page, IDC_HOST));
}

void FiltersDialogPage::writeAddressesAsMatched(HWND page) {
    for (Filter* rule = propFilters->f; rule; rule = rule->next) {
        char literal[kIpv6LiteralSize];
        if (!canonicalIpv6Literal(rule->name, strlen(rule->name), literal) || strcmp(literal, rule->name) == 0)
            continue;
        char* written = new char[strlen(literal) + 1];
        memcpy(written, literal, strlen(literal) + 1);
        delete[] rule->name;
        rule->name = written;
        renItem(listOf(page), rule);
        if (rule == lbFilter) {
            recurse = true;
            readFilter(page);
            recurse = false;
        }
    }
}

bool FiltersDialogPage::refuseSuffixRule(HWND page) {
    for (Filter* rule = propFilters->f; rule; rule = rule->next) {
        std::string why = publicSuffixRuleRefusal(rule->name);
        if (why.empty()) continue;
        // The rule is shown, so that it can be mended where it is.
        HWND list = listOf(page);
        lbFilter = rule;
        SendMessageA(list, LB_SETCURSEL, WPARAM(rule->num), 0);
        recurse = true;
        readFilter(page);
        recurse = false;
        enable(page);
        showError(page, why.c_str());
        SetFocus(GetDlgItem(page, IDC_HOST));
        return true;
    }
    return false;
}

int FiltersDialogPage::apply(HWND page, int, NMHDR*) {
    if (!propFilters) return 0;
    writeAddressesAsMatched(page);
    if (refuseSuffixRule(page)) {
        // Nothing of this page is applied and the sheet stays open on it.
        SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_INVALID);
        return 1;
    }
    if (checked(page, IDC_USE_FILE))
        snprintf(filterFile, sizeof filterFile, "%s", oldFile);
    else
        filterFile[0] = 0;
    publishSettings();
    // The copy is complete before it is published; workers still matching
    // against the old list keep it alive until they finish.
    setActiveFilters(std::make_shared<const FilterList>(*propFilters));
    if (!saveFilterStore()) {
        char text[600];
        snprintf(text, sizeof text,
                 "The filter rules could not be stored: %s.\n\nThey are in force until "
                 "Hushnet ends.",
                 filterStoreError());
        showError(page, text);
    }
    return 0;
}

void FiltersDialogPage::exit() {
    subclassed = false;
    lbFilter = nullptr;
    rows.clear();
    delete propFilters;
    propFilters = nullptr;
    myHwnd = nullptr;
}

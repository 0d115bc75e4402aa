// The Filters page in the real sheet: the sorted list and its numbering,
// New, Delete and Copy, the detail fields, the host field's URL splitting
// and "/" key, Save... and Merge..., and Apply into the rules in force and
// their storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/FilterEntry.h"
#include "app/shell/ListEdits.h"
#include "app/win/Resource.h"
#include "app/win/pages/FiltersDialog.h"
#include "filters/FilterFile.h"
#include "filters/FilterStore.h"
#include "filters/PublicSuffix.h"
#include "filters/Subscriptions.h"
#include "platform/Registry.h"
#include "settings/Settings.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

// Fields stand in the order FilterList::add takes them. An EXACT rule shows exact and a PARTIAL
// one start and end, but a rule carries all three whatever its type.
struct Rule {
    const char* host;
    PathType type;
    const char* exact;
    const char* start;
    const char* end;
};

// Replaces the rules in force with a new list. Call it before making the Sheet, whose working list
// starts from these rules; empty braces give a list without rules.
void activate(std::initializer_list<Rule> rules) {
    auto list = std::make_unique<FilterList>();
    for (const Rule& r : rules) list->add(r.host, r.type, r.exact, r.start, r.end);
    setActiveFilters(std::move(list));
}

// A block opens with a blank line, which sets it off from the header or the block before. For
// {"b.example", EXACT, "1.gif", "", ""} the lines are exact=1, host=b.example, pathExact=1.gif and
// then pathStart= and pathEnd= with nothing after them.
std::string hffBlock(const Rule& r) {
    return std::string("\r\nexact=") + (r.type == EXACT ? "1" : "0") + "\r\nhost=" + r.host +
           "\r\npathExact=" + r.exact + "\r\npathStart=" + r.start + "\r\npathEnd=" + r.end +
           "\r\n";
}
const char kHeader[] = "Hushnet Filter File 0\r\n";

// What the file dialogs were asked, and what they answer.
struct FakeDialog {
    // False makes the dialog behave as if the user had cancelled it.
    bool confirm = true;
    std::string answer;
    int calls = 0;
    // A shallow copy: its numbers and handles stay good, but its pointers may not outlive the
    // call. That is why the texts are copied into the strings below.
    OPENFILENAMEA asked = {};
    std::string title, defExt, types;
};
FakeDialog saveDialog, openDialog;

// Records the request before deciding, so a cancelled call is counted as well. On confirmation it
// writes the prepared path into the caller's buffer, cut to nMaxFile.
BOOL answer(FakeDialog& d, OPENFILENAMEA* ofn) {
    ++d.calls;
    d.asked = *ofn;
    d.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
    d.defExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    d.types.clear();
    // The filter is a run of zero-terminated strings closed by an empty one. Joining them with "|"
    // makes it comparable as one text, such as "All files|*.*|".
    for (const char* p = ofn->lpstrFilter; p && *p; p += strlen(p) + 1)
        d.types += std::string(p) + "|";
    if (!d.confirm) return FALSE;
    snprintf(ofn->lpstrFile, ofn->nMaxFile, "%s", d.answer.c_str());
    return TRUE;
}
BOOL WINAPI fakeSave(OPENFILENAMEA* ofn) { return answer(saveDialog, ofn); }
BOOL WINAPI fakeOpen(OPENFILENAMEA* ofn) { return answer(openDialog, ofn); }

class FiltersPage : public testing::Test {
protected:
    // The page reaches the file dialogs through two function pointers. The fakes answer at once,
    // where a real dialog would hold the test in its modal loop; TearDown puts the real functions
    // back.
    void SetUp() override {
        freshSettings();
        saveDialog = FakeDialog();
        openDialog = FakeDialog();
        getSaveFileName = fakeSave;
        getOpenFileName = fakeOpen;
    }
    void TearDown() override {
        getSaveFileName = GetSaveFileNameA;
        getOpenFileName = GetOpenFileNameA;
    }

    static HWND list(HWND page) { return GetDlgItem(page, IDC_FILTER_LIST); }

    static std::vector<std::string> entries(HWND page) {
        std::vector<std::string> out;
        LRESULT n = SendMessageA(list(page), LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            // LB_GETTEXT is given no buffer size, so this array has to be larger than the longest
            // entry a test creates.
            char buf[1100] = "";
            SendMessageA(list(page), LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
            out.push_back(buf);
        }
        return out;
    }
    // Gives LB_ERR, which is -1, when nothing is selected; tests that use the result as an index
    // must have a selection first.
    static int selected(HWND page) { return int(SendMessageA(list(page), LB_GETCURSEL, 0, 0)); }

    // Every rule of the working list numbers its own entry, and every entry
    // has its rule.
    static void expectNumbering(HWND page) {
        std::vector<std::string> shown = entries(page);
        // Makes the match one to one. Two rules numbered 1 fail at the second of them, and an
        // entry no rule points to stays false and fails in the last loop.
        std::vector<bool> covered(shown.size(), false);
        for (const Filter* r = filtersDlg.propFilters->f; r; r = r->next) {
            // The range is asserted, not just expected, because num is used as an index right
            // below. A failure leaves this function but not the test that called it.
            ASSERT_GE(r->num, 0);
            ASSERT_LT(size_t(r->num), shown.size());
            EXPECT_EQ(shown[size_t(r->num)], filterEntryText(*r));
            EXPECT_FALSE(covered[size_t(r->num)]);
            covered[size_t(r->num)] = true;
        }
        for (bool c : covered) EXPECT_TRUE(c);
    }

    // Selects an entry as a click in the list does.
    static void pick(HWND page, int index) {
        // LB_SETCURSEL sends no LBN_SELCHANGE, so the notification is sent by hand; without it the
        // page would not load the rule into the detail fields.
        SendMessageA(list(page), LB_SETCURSEL, WPARAM(index), 0);
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_FILTER_LIST, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list(page)));
    }
    static int indexOf(HWND page, const std::string& entry) {
        std::vector<std::string> shown = entries(page);
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == entry) return int(i);
        return -1;
    }
    static HWND field(HWND page, int id) { return GetDlgItem(page, id); }
    // Both positions lie beyond the text and the edit control limits them to its end, which leaves
    // a caret with nothing selected.
    static void caretToEnd(HWND control) { SendMessageA(control, EM_SETSEL, 0x7FFF, 0x7FFF); }
    // The second number is the position after the last selected character; equal numbers mean a
    // bare caret.
    static std::pair<DWORD, DWORD> selection(HWND control) {
        DWORD s = 0, e = 0;
        SendMessageA(control, EM_GETSEL, reinterpret_cast<WPARAM>(&s),
                     reinterpret_cast<LPARAM>(&e));
        return {s, e};
    }
};

// These controls are enabled while a rule is selected. Of the next two groups just one is enabled
// with it, according to the rule's path type.
const int kRuleControls[] = {IDC_FILTER_DELETE, IDC_FILTER_COPY, IDC_DETAILS, IDC_HOST_LABEL,
                             IDC_HOST,          IDC_PATH_LABEL,  IDC_EXACT,   IDC_PARTIAL};
const int kExactControls[] = {IDC_EXACT_PREFIX, IDC_PATH_EXACT};
const int kPartialControls[] = {IDC_PARTIAL_PREFIX, IDC_PATH_START, IDC_ELLIPSIS, IDC_PATH_END};

TEST_F(FiltersPage, OpensWithOneSortedEntryPerRuleAndNothingSelected) {
    // Given out of order and in mixed case: the list must sort C.example after b.example, which a
    // plain byte comparison would not do. C.example also has start and end texts that must not
    // appear, as its type is EXACT.
    activate({{"b.example", PARTIAL, "", "ads/", ".gif"},
              {"a.example", EXACT, "x.html", "", ""},
              {"C.example", EXACT, "", "s", "e"}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    EXPECT_EQ(entries(page), (std::vector<std::string>{"http://a.example/x.html",
                                                       "http://b.example/ads/ ... .gif",
                                                       "http://C.example/"}));
    expectNumbering(page);
    EXPECT_EQ(selected(page), LB_ERR);
    for (int id : {IDC_HOST, IDC_PATH_EXACT, IDC_PATH_START, IDC_PATH_END})
        EXPECT_EQ(text(page, id), "") << id;
    for (int id : kRuleControls) EXPECT_FALSE(isEnabled(page, id)) << id;
    for (int id : kExactControls) EXPECT_FALSE(isEnabled(page, id)) << id;
    for (int id : kPartialControls) EXPECT_FALSE(isEnabled(page, id)) << id;
    for (int id : {IDC_FILTER_LIST, IDC_FILTER_NEW, IDC_FILTER_SAVE, IDC_FILTER_MERGE})
        EXPECT_TRUE(isEnabled(page, id)) << id;
    EXPECT_EQ(checkState(page, IDC_EXACT), UINT(BST_UNCHECKED));
    EXPECT_EQ(checkState(page, IDC_PARTIAL), UINT(BST_UNCHECKED));
    EXPECT_EQ(checkState(page, IDC_USE_FILE), UINT(BST_UNCHECKED));  // registry mode
    EXPECT_FALSE(sheet.applyEnabled());
}

TEST_F(FiltersPage, SelectingShowsTheRuleWithoutMarkingAChange) {
    // Sorted, a.example is entry 0 and b.example entry 1. The partial rule also has an exact path,
    // to show that the field is filled even while it is disabled.
    activate({{"b.example", PARTIAL, "whole", "ads/", ".gif"},
              {"a.example", EXACT, "x.html", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    pick(page, 1);
    EXPECT_EQ(text(page, IDC_HOST), "b.example");
    EXPECT_EQ(text(page, IDC_PATH_EXACT), "whole");
    EXPECT_EQ(text(page, IDC_PATH_START), "ads/");
    EXPECT_EQ(text(page, IDC_PATH_END), ".gif");
    EXPECT_EQ(checkState(page, IDC_PARTIAL), UINT(BST_CHECKED));
    for (int id : kRuleControls) EXPECT_TRUE(isEnabled(page, id)) << id;
    for (int id : kPartialControls) EXPECT_TRUE(isEnabled(page, id)) << id;
    for (int id : kExactControls) EXPECT_FALSE(isEnabled(page, id)) << id;
    // Filling edit fields from code can raise the same change notifications as typing, so the page
    // has to tell the two apart.
    EXPECT_FALSE(sheet.applyEnabled());

    pick(page, 0);
    EXPECT_EQ(text(page, IDC_HOST), "a.example");
    EXPECT_EQ(checkState(page, IDC_EXACT), UINT(BST_CHECKED));
    for (int id : kExactControls) EXPECT_TRUE(isEnabled(page, id)) << id;
    for (int id : kPartialControls) EXPECT_FALSE(isEnabled(page, id)) << id;

    // Switching the type keeps all three paths in the rule.
    click(page, IDC_PARTIAL);
    EXPECT_EQ(entries(page)[size_t(selected(page))], "http://a.example/ ... ");
    click(page, IDC_EXACT);
    EXPECT_EQ(entries(page)[size_t(selected(page))], "http://a.example/x.html");
    // The rule ends as it began, yet the two clicks count as a change.
    EXPECT_TRUE(sheet.applyEnabled());
    expectNumbering(page);
}

TEST_F(FiltersPage, NewAddsAnEmptyPartialRuleAndTheHostFieldTakesAUrl) {
    activate({{"m.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    click(page, IDC_FILTER_NEW);
    ASSERT_EQ(entries(page).size(), 2u);
    // The text is the scheme, an empty host, a slash, an empty start, the dots and an empty end.
    EXPECT_EQ(entries(page)[size_t(selected(page))], "http:/// ... ");
    EXPECT_EQ(checkState(page, IDC_PARTIAL), UINT(BST_CHECKED));
    for (int id : kPartialControls) EXPECT_TRUE(isEnabled(page, id)) << id;
    for (int id : kExactControls) EXPECT_FALSE(isEnabled(page, id)) << id;
    HWND host = field(page, IDC_HOST);
    EXPECT_EQ(GetFocus(), host);
    EXPECT_TRUE(sheet.applyEnabled());

    // The scheme typed leaves the field empty, ready for the host.
    type(host, "http://");
    EXPECT_EQ(text(host), "");
    // Every keystroke re-sorts the entry and keeps it selected.
    type(host, "z.example");
    EXPECT_EQ(entries(page),
              (std::vector<std::string>{"http://m.example/x", "http://z.example/ ... "}));
    EXPECT_EQ(selected(page), 1);
    type(host, "/");  // after a host: on to the path, whose old text is selected
    EXPECT_EQ(text(host), "z.example");
    EXPECT_EQ(GetFocus(), field(page, IDC_PATH_START));
    // An edit of the path reaches the entry as well, without a new selection.
    setText(page, IDC_PATH_START, "ads/");
    EXPECT_EQ(entries(page)[1], "http://z.example/ads/ ... ");

    // In Exact mode the next field is the exact path.
    click(page, IDC_EXACT);
    // The earlier "/" moved the focus away. The caret goes to the end so that the new "/" comes
    // after the whole host and replaces none of it.
    SetFocus(host);
    caretToEnd(host);
    type(host, "/");
    EXPECT_EQ(GetFocus(), field(page, IDC_PATH_EXACT));
    type(field(page, IDC_PATH_EXACT), "a.html");
    EXPECT_EQ(entries(page),
              (std::vector<std::string>{"http://m.example/x", "http://z.example/a.html"}));
    EXPECT_EQ(selected(page), 1);
    expectNumbering(page);

    // A selected part of the host goes with the "/".
    SetFocus(host);
    // Positions 1 to 9 of z.example cover everything after the z, so the host that remains is "z".
    SendMessageA(host, EM_SETSEL, 1, 9);
    type(host, "/");
    EXPECT_EQ(text(host), "z");
    EXPECT_EQ(GetFocus(), field(page, IDC_PATH_EXACT));
    // The six characters of a.html are selected, so typing would replace the old path.
    EXPECT_EQ(selection(field(page, IDC_PATH_EXACT)), std::make_pair(DWORD(0), DWORD(6)));
}

TEST_F(FiltersPage, APastedUrlIsSplitIntoHostAndPath) {
    activate({{"m.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    click(page, IDC_FILTER_NEW);
    HWND host = field(page, IDC_HOST);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const char url[] = "http://a.example/ads/x.gif";
    // The clipboard needs movable memory, and sizeof counts the terminating zero that CF_TEXT
    // requires. Once SetClipboardData succeeds the system owns the block, so it is not freed here.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof url);
    memcpy(GlobalLock(mem), url, sizeof url);
    GlobalUnlock(mem);
    SetClipboardData(CF_TEXT, mem);
    CloseClipboard();
    // Pasting puts the whole URL in at once, a different way in from the single keystrokes of the
    // test before.
    SendMessageA(host, WM_PASTE, 0, 0);

    EXPECT_EQ(text(host), "a.example");
    HWND start = field(page, IDC_PATH_START);
    EXPECT_EQ(text(start), "ads/x.gif");
    EXPECT_EQ(GetFocus(), start);
    EXPECT_EQ(selection(start), std::make_pair(DWORD(9), DWORD(9)));  // caret at the end
    // The rule got both, and its entry moved to its sorted place.
    EXPECT_EQ(entries(page),
              (std::vector<std::string>{"http://a.example/ads/x.gif ... ", "http://m.example/x"}));
    EXPECT_EQ(selected(page), 0);
    // The selected rule. The pointer is used to the end of the test, which also checks that edits
    // and re-sorting change this rule and do not replace it.
    Filter* rule = filtersDlg.lbFilter;
    ASSERT_TRUE(rule);
    EXPECT_STREQ(rule->name, "a.example");
    EXPECT_STREQ(rule->start, "ads/x.gif");
    expectNumbering(page);

    // Set as a whole, in Exact mode, the path goes to the exact field.
    click(page, IDC_EXACT);
    // The new path goes to the exact field alone; the start text from the paste must still be in
    // the rule afterwards.
    setText(page, IDC_HOST, "http://b.example/index.html");
    EXPECT_EQ(text(host), "b.example");
    EXPECT_EQ(text(page, IDC_PATH_EXACT), "index.html");
    EXPECT_STREQ(rule->name, "b.example");
    EXPECT_STREQ(rule->exact, "index.html");
    EXPECT_STREQ(rule->start, "ads/x.gif");

    // An advertising URL is often long: the whole path arrives.
    std::string path = "track?id=" + std::string(300, '7') + "&s=1";
    setText(page, IDC_HOST, ("http://c.example/" + path).c_str());
    EXPECT_EQ(text(host), "c.example");
    EXPECT_EQ(rule->exact, path);
}

TEST_F(FiltersPage, DeleteSelectsTheTopEntryAndTheLastDeleteClearsTheDetails) {
    activate({{"c.example", EXACT, "", "", ""}, {"b.example", EXACT, "", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    // Sorted, entry 1 is c.example, so the delete leaves b.example and the selection has to move
    // from 1 to 0.
    pick(page, 1);
    click(page, IDC_FILTER_DELETE);
    EXPECT_EQ(entries(page), (std::vector<std::string>{"http://b.example/"}));
    EXPECT_EQ(selected(page), 0);
    EXPECT_EQ(text(page, IDC_HOST), "b.example");
    EXPECT_TRUE(sheet.applyEnabled());
    expectNumbering(page);

    click(page, IDC_FILTER_DELETE);  // the only rule
    EXPECT_TRUE(entries(page).empty());
    EXPECT_EQ(selected(page), LB_ERR);
    // The page must let go of the deleted rule, or a later edit would write to freed memory.
    EXPECT_EQ(filtersDlg.lbFilter, nullptr);
    EXPECT_EQ(filtersDlg.propFilters->f, nullptr);
    EXPECT_EQ(text(page, IDC_HOST), "");
    for (int id : kRuleControls) EXPECT_FALSE(isEnabled(page, id)) << id;
    for (int id : kPartialControls) EXPECT_FALSE(isEnabled(page, id)) << id;

    // Applying an empty list is valid and leaves no rules in force.
    sheet.apply();
    EXPECT_EQ(currentFilters()->f, nullptr);
}

TEST_F(FiltersPage, CopyMakesAnIndependentRuleAndSelectsIt) {
    activate({{"a.example", PARTIAL, "e", "s/", ".t"}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    // Copy works on the selected rule, so one has to be picked first.
    pick(page, 0);
    Filter* original = filtersDlg.lbFilter;
    click(page, IDC_FILTER_COPY);
    EXPECT_EQ(entries(page), (std::vector<std::string>{"http://a.example/s/ ... .t",
                                                       "http://a.example/s/ ... .t"}));
    Filter* copy = filtersDlg.lbFilter;
    // The two entries have the same text, so only the pointer shows that the selection moved to
    // the copy.
    ASSERT_NE(copy, original);
    EXPECT_EQ(GetFocus(), field(page, IDC_HOST));
    caretToEnd(field(page, IDC_HOST));
    // Typed at the end of the host, giving a.examplex. The original must keep its name, which
    // proves that the two rules share no text.
    type(field(page, IDC_HOST), "x");
    EXPECT_STREQ(copy->name, "a.examplex");
    EXPECT_STREQ(copy->exact, "e");
    EXPECT_STREQ(original->name, "a.example");
    EXPECT_EQ(entries(page)[size_t(selected(page))], "http://a.examplex/s/ ... .t");
    expectNumbering(page);
}

TEST_F(FiltersPage, SaveWritesTheWorkingListAndCancelKeepsTheRulesInForce) {
    TempDir dir;
    activate({{"a.example", EXACT, "x", "", ""}});
    {
        // The sheet has its own block because leaving it without Apply cancels it, and the rules
        // in force are checked after that.
        Sheet sheet(kFilters);
        HWND page = sheet.current();
        click(page, IDC_FILTER_NEW);
        type(field(page, IDC_HOST), "new.example");
        saveDialog.answer = dir.file("saved.hff");
        click(page, IDC_FILTER_SAVE);
        // The new rule has not been applied, yet it must be in the file: Save writes the working
        // list and not the rules in force.
        EXPECT_EQ(readFile(dir.file("saved.hff")), formatHff(*filtersDlg.propFilters));
        EXPECT_NE(readFile(dir.file("saved.hff")).find("host=new.example\r\n"), std::string::npos);

        EXPECT_EQ(saveDialog.title, "Save As");
        EXPECT_EQ(saveDialog.types, "Hushnet filters (*.hff)|*.hff|All Files (*.*)|*.*|");
        EXPECT_EQ(saveDialog.asked.nFilterIndex, 1u);
        EXPECT_EQ(saveDialog.defExt, "hff");
        EXPECT_EQ(saveDialog.asked.nMaxFile, 512u);
        EXPECT_EQ(saveDialog.asked.hwndOwner, page);
        EXPECT_EQ(saveDialog.asked.Flags, DWORD(OFN_EXPLORER | OFN_LONGNAMES | OFN_HIDEREADONLY |
                                                OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT));

        // Cancelled: nothing happens.
        saveDialog.confirm = false;
        saveDialog.answer = dir.file("other.hff");
        click(page, IDC_FILTER_SAVE);
        EXPECT_FALSE(fileExists(dir.file("other.hff")));
    }
    // The sheet was cancelled: the rules in force are as before.
    std::shared_ptr<const FilterList> now = currentFilters();
    ASSERT_TRUE(now->f);
    EXPECT_STREQ(now->f->name, "a.example");
    EXPECT_EQ(now->f->next, nullptr);
}

TEST_F(FiltersPage, MergingAFileTwiceAddsItsRulesOnce) {
    TempDir dir;
    std::string path = dir.file("more.hff");
    // Two rules are new and one is already in the list. They are out of order in the file, so the
    // page has to sort them in.
    writeFile(path, kHeader + hffBlock({"b.example", EXACT, "1.gif", "", ""}) +
                        hffBlock({"a.example", PARTIAL, "", "ads/", ""}) +
                        hffBlock({"m.example", EXACT, "x", "", ""}));  // already there
    activate({{"m.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    openDialog.answer = path;
    // Has to exist before the click so that it can see a box the merge brings up.
    MessageBoxes boxes;
    click(page, IDC_FILTER_MERGE);
    pump(50);
    // One of the three rules was a duplicate, but nothing was left out, and such a merge needs no
    // message.
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(entries(page), (std::vector<std::string>{"http://a.example/ads/ ... ",
                                                       "http://b.example/1.gif",
                                                       "http://m.example/x"}));
    expectNumbering(page);
    EXPECT_TRUE(sheet.applyEnabled());
    EXPECT_EQ(openDialog.title, "Merge In");
    EXPECT_EQ(openDialog.types, "Filter files (*.hff)|*.hff|Block lists (*.txt)|*.txt|All files|*.*|");
    EXPECT_EQ(openDialog.defExt, "hff");
    EXPECT_EQ(openDialog.asked.Flags, DWORD(OFN_EXPLORER | OFN_LONGNAMES | OFN_HIDEREADONLY |
                                            OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));

    // Now all three rules are present, so the list stays at three and an information box says so.
    click(page, IDC_FILTER_MERGE);
    pump(100);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].caption, "Hushnet merge");
    EXPECT_EQ(boxes.seen()[0].text, "All settings already in list");
    EXPECT_TRUE(boxes.seen()[0].information);
    EXPECT_EQ(entries(page).size(), 3u);

    // Merged rules take effect on Apply only.
    EXPECT_EQ(currentFilters()->matchFilters("b.example", "1.gif"), 0);
    sheet.apply();
    EXPECT_EQ(currentFilters()->matchFilters("b.example", "1.gif"), 1);
}

TEST_F(FiltersPage, MergingBlockListsReportsThemAndAddsNoOwnRule) {
    TempDir dir;
    // A block list is kept as a list: the page's rules stay as they are.
    std::string hosts = "# hosts\r\n127.0.0.1 localhost\r\n0.0.0.0 held.example\r\n";
    // Hosts h100 to h199 and held.example make the 101 rules of the first report; the localhost
    // line is counted as left out. held.example is also one of the page's own rules and must stay
    // one.
    for (int i = 0; i < 100; ++i) hosts += "0.0.0.0 h" + std::to_string(100 + i) + ".example\r\n";
    writeFile(dir.file("hosts"), hosts);
    // Four lines are rules: two blocks with a host or file, one exception and one block on a
    // folder. The "##" line is a page element rule and is left out, and the heading is no rule.
    writeFile(dir.file("list.txt"), "[Adblock Plus 2.0]\n||ads.example^\n||cdn.example/x.gif|\n"
                                    "example.com##.banner\n@@||ok.example^\n||ok.example/a/\n");
    activate({{"held.example", PARTIAL, "", "", ""}, {"zz.example", EXACT, "", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    pick(page, 1);  // zz.example stays selected through the refill
    struct Case {
        std::string file;
        std::string report;
        size_t entriesAfter;
    } cases[] = {
        {dir.file("hosts"),
         "Read as: hosts file\nRules in the list: 101\nKept as a block list: no own rule was added\n"
         "Left out, localhost entries: 1\nAdded to the Lists page as hosts",
         2},
        {dir.file("list.txt"),
         "Read as: adblock-style list\nRules in the list: 4\nKept as a block list: no own rule was added\n"
         "Left out, page element (cosmetic) rules: 1\nAdded to the Lists page as list",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new watch for each file, so each pass expects exactly one box.
        MessageBoxes boxes;
        openDialog.answer = c.file;
        click(page, IDC_FILTER_MERGE);
        pump(100);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].caption, "Hushnet merge");
        EXPECT_EQ(boxes.seen()[0].text, c.report);
        EXPECT_EQ(entries(page).size(), c.entriesAfter);
        expectNumbering(page);
        EXPECT_EQ(entries(page)[size_t(selected(page))], "http://zz.example/");
    }
    // The page's own rules did not change, so there is nothing to apply.
    EXPECT_FALSE(sheet.applyEnabled());
    // Each is a list of its own now, read from its file.
    std::vector<Subscription> lists = loadSubscriptions();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].source, dir.file("hosts"));
    EXPECT_EQ(lists[1].rules, 4u);
    std::string error;
    // Removes the first list until none is left, so that later tests do not find them. A failed
    // removal ends the loop, which therefore cannot run for ever.
    while (!loadSubscriptions().empty() && removeList(0, &error)) {
    }
}

// Rules come in as they are matched: a merged domain rule for a public
// suffix is left out with the reason Apply would give, and an IPv6 host,
// merged or typed, is kept in the form requests' hosts are matched in.
TEST_F(FiltersPage, MergedAndTypedRulesAreKeptAsTheyAreMatched) {
    TempDir dir;
    std::string path = dir.file("mixed.hff");
    // Of the three rules .com is a public suffix and is left out, ok.example comes in unchanged,
    // and [0:0::1] is an IPv6 address in a longer spelling than [::1].
    writeFile(path, kHeader + hffBlock({".com", PARTIAL, "", "", ""}) +
                        hffBlock({"ok.example", EXACT, "a", "", ""}) +
                        hffBlock({"[0:0::1]", EXACT, "b", "", ""}));
    activate({{"m.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    openDialog.answer = path;
    MessageBoxes boxes;
    click(page, IDC_FILTER_MERGE);
    pump(100);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].caption, "Hushnet merge");
    EXPECT_EQ(boxes.seen()[0].text, "Read as: Hushnet filter file\nRules added: 2\nRules already present: 0\n"
                                    "Left out 1 rule: " + publicSuffixRuleRefusal(".com"));
    std::vector<std::string> shown = entries(page);
    // Sorted here because this test is about which rules came in, not about their order on the
    // page.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"http://[::1]/b", "http://m.example/x", "http://ok.example/a"}));
    expectNumbering(page);

    click(page, IDC_FILTER_NEW);
    // Upper-case digits and a written-out zero group; after Apply the field must show the short
    // lower-case form, [2001:db8::1].
    type(field(page, IDC_HOST), "[2001:DB8:0::1]");
    sheet.apply();
    pump(100);
    // The count still includes the box from the merge, so 1 means that Apply added none.
    EXPECT_EQ(boxes.seen().size(), 1u);  // nothing refused
    EXPECT_EQ(text(page, IDC_HOST), "[2001:db8::1]");
    expectNumbering(page);
    // A new rule is partial, and with empty start and end it matches whatever path is asked.
    EXPECT_EQ(currentFilters()->matchFilters("[2001:db8::1]", "any"), 1);
    EXPECT_EQ(currentFilters()->matchFilters("[::1]", "b"), 1);
    EXPECT_EQ(currentFilters()->matchFilters("ok.example", "a"), 1);
    // Had the .com rule been taken in, it would match this host.
    EXPECT_EQ(currentFilters()->matchFilters("www.com", ""), 0);
}

TEST_F(FiltersPage, FileErrorsAreShown) {
    TempDir dir;
    // Differs from the real header only in the case of two letters, so the header check has to be
    // case-sensitive.
    writeFile(dir.file("notes.txt"), "Hushnet filter file 0\r\n");
    // The second block is broken by a blank line between its host and its path. The block after it
    // is well formed, to show that reading does not resume there.
    writeFile(dir.file("damaged.hff"),
              kHeader + hffBlock({"ok.example", EXACT, "a", "", ""}) +
                  "\r\nexact=1\r\nhost=bad.example\r\n\r\npathExact=b\r\n" +
                  hffBlock({"lost.example", EXACT, "c", "", ""}));
    struct Case {
        bool save;
        std::string file;
        const char* caption;
        const char* text;
        // The cases share one sheet, so the count carries over: the first two files add nothing,
        // the damaged one adds ok.example, and the failed save leaves that one entry.
        size_t entriesAfter;
    } cases[] = {
        {false, dir.file("notes.txt"), "Hushnet error", "Not a Hushnet Filter file", 0},
        {false, dir.file("missing.hff"), "Hushnet error", "Failed to open file", 0},
        // Reading stops at the broken block: what came before it is merged,
        // and the user learns that the rest was not read.
        {false, dir.file("damaged.hff"), "Hushnet merge", "damaged block", 1},
        {true, dir.file("no-such-folder\\x.hff"), "Hushnet error", "Failed to create file", 1},
    };
    activate({});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MessageBoxes boxes;
        (c.save ? saveDialog : openDialog).answer = c.file;
        click(page, c.save ? IDC_FILTER_SAVE : IDC_FILTER_MERGE);
        pump(100);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].caption, c.caption);
        // Only a part of the text is compared, since the message may say more than the words given
        // in the case.
        EXPECT_NE(boxes.seen()[0].text.find(c.text), std::string::npos) << boxes.seen()[0].text;
        EXPECT_TRUE(boxes.seen()[0].exclamation);
        EXPECT_EQ(entries(page).size(), c.entriesAfter);
    }
    EXPECT_EQ(entries(page), (std::vector<std::string>{"http://ok.example/a"}));
}

TEST_F(FiltersPage, ApplyWithAFilterFileRewritesTheFile) {
    TempDir dir;
    std::string path = dir.file("rules.hff");
    // Naming a file before the sheet is made puts the page in file mode. The file does not exist
    // yet; Apply has to create it.
    snprintf(filterFile, sizeof filterFile, "%s", path.c_str());
    activate({{"a.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    EXPECT_EQ(checkState(page, IDC_USE_FILE), UINT(BST_CHECKED));
    click(page, IDC_FILTER_NEW);
    type(field(page, IDC_HOST), "ads.example");
    sheet.apply();

    std::shared_ptr<const FilterList> now = currentFilters();
    EXPECT_EQ(now->matchFilters("ads.example", "anything"), 1);
    EXPECT_EQ(now->matchFilters("a.example", "x"), 1);
    // The file must equal the rules in force written out, not just contain the new one.
    EXPECT_EQ(readFile(path), formatHff(*now));
    std::string stored;
    EXPECT_TRUE(readText("filterFile", &stored));
    EXPECT_EQ(stored, path);
    reg::Key filters;
    // Opening must fail: with a filter file in use the rules are stored there and not in the
    // registry too.
    EXPECT_FALSE(filters.open("Software\\Larkspire\\Hushnet\\filters"));
    EXPECT_STREQ(filterFile, path.c_str());
}

TEST_F(FiltersPage, ApplyWithTheRegistryRewritesTheSubkeys) {
    activate({{"a.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    click(page, IDC_FILTER_COPY);  // nothing selected: nothing copied
    EXPECT_EQ(entries(page).size(), 1u);
    click(page, IDC_FILTER_NEW);
    type(field(page, IDC_HOST), "b.example");
    // OK applies as Apply does, so the rules have to be in force and stored afterwards.
    sheet.ok();

    EXPECT_EQ(currentFilters()->matchFilters("b.example", ""), 1);
    // A preset other than the expected empty text, so that a read which changes nothing is
    // noticed.
    std::string stored = "unset";
    EXPECT_TRUE(readText("filterFile", &stored));
    EXPECT_EQ(stored, "");
    reg::Key filters;
    ASSERT_TRUE(filters.open("Software\\Larkspire\\Hushnet\\filters"));
    std::vector<std::string> names;
    char name[512];
    // Counts up until enumKey fails. The subkeys are named after the hosts, and they are sorted
    // below because their order does not matter here.
    for (uint32_t i = 0; filters.enumKey(i, name, sizeof name); ++i) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.example", "b.example"}));
}

TEST_F(FiltersPage, AStorageFailureIsShownAndTheRulesStayInForce) {
    TempDir dir;
    // The folder "gone" is never made, so creating the file in it must fail.
    snprintf(filterFile, sizeof filterFile, "%s", dir.file("gone\\rules.hff").c_str());
    activate({});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    click(page, IDC_FILTER_NEW);
    type(field(page, IDC_HOST), "c.example");
    MessageBoxes boxes;
    sheet.apply();
    pump(100);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].caption, "Hushnet error");
    EXPECT_NE(boxes.seen()[0].text.find("Failed to create file"), std::string::npos)
        << boxes.seen()[0].text;
    // The rule is in force although it could not be stored: a storage failure is reported but does
    // not undo the Apply.
    EXPECT_EQ(currentFilters()->matchFilters("c.example", "p"), 1);
}

TEST_F(FiltersPage, ADomainRuleForAPublicSuffixIsRefusedOnApply) {
    activate({{"a.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    click(page, IDC_FILTER_NEW);
    type(field(page, IDC_HOST), "*.co.uk");  // kept as the domain rule .co.uk
    MessageBoxes boxes;
    sheet.apply();
    pump(100);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].caption, "Hushnet error");
    EXPECT_EQ(boxes.seen()[0].text,
              "A domain rule for .co.uk would block every site under co.uk, a public suffix (a "
              "name under which anyone can register a site). Name a site's own domain instead, "
              "as in .example.co.uk.");
    // Nothing applied; the sheet is open with the rule shown for mending.
    EXPECT_TRUE(sheet.open());
    // Neither the refused rule nor the rest of the working list was applied, and the old rule
    // below goes on matching.
    EXPECT_EQ(currentFilters()->matchFilters("b.co.uk", ""), 0);
    EXPECT_EQ(currentFilters()->matchFilters("a.example", "x"), 1);
    EXPECT_EQ(text(page, IDC_HOST), ".co.uk");

    setText(page, IDC_HOST, ".shop.co.uk");
    sheet.apply();
    pump(100);
    EXPECT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(currentFilters()->matchFilters("www.shop.co.uk", ""), 1);
}

// The real Save As dialog: a name typed without an extension gets ".hff".
BOOL CALLBACK findEdit(HWND w, LPARAM out) {
    // Takes the first visible edit control and stops there. If there is none, the caller's handle
    // stays null, which means trying again later.
    char cls[32] = "";
    GetClassNameA(w, cls, sizeof cls);
    if (_stricmp(cls, "Edit") == 0 && IsWindowVisible(w)) {
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
    }
    return TRUE;
}

// At namespace scope because a timer callback is given no pointer of the test's own.
std::string typedName;
bool saveDialogAnswered = false;
// Runs from the dialog's own message loop while the test waits in click. A tick before the dialog
// or its edit field exists does nothing, and the next one tries again.
void CALLBACK answerSaveAs(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowA("#32770", "Save As");
    if (!dialog || saveDialogAnswered) return;
    HWND edit = nullptr;
    EnumChildWindows(dialog, findEdit, reinterpret_cast<LPARAM>(&edit));
    if (!edit) return;
    // Keeps later ticks from answering a second time while the dialog is closing.
    saveDialogAnswered = true;
    SetWindowTextA(edit, typedName.c_str());
    // Posted so that the dialog handles OK after this callback has returned.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST_F(FiltersPage, ANameTypedWithoutExtensionIsSavedAsHff) {
    // SetUp put the fake in; this test needs the real dialog, since the default extension is added
    // by the dialog itself.
    getSaveFileName = GetSaveFileNameA;
    TempDir dir;
    typedName = dir.file("mylist");
    saveDialogAnswered = false;
    activate({{"a.example", EXACT, "x", "", ""}});
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    // Has to run before the click, which does not return until a tick has answered the dialog.
    UINT_PTR timer = SetTimer(nullptr, 0, 100, answerSaveAs);
    click(page, IDC_FILTER_SAVE);  // returns when the dialog has closed
    KillTimer(nullptr, timer);
    EXPECT_TRUE(saveDialogAnswered);
    EXPECT_TRUE(fileExists(dir.file("mylist.hff")));
    // The extension must become part of the one name written, with no file under the bare name.
    EXPECT_FALSE(fileExists(dir.file("mylist")));
    EXPECT_EQ(readFile(dir.file("mylist.hff")), formatHff(*filtersDlg.propFilters));
}

}  // namespace

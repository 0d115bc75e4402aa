// The Filters page with a long list, in the real sheet: how long it takes
// to open, to change the selection, and to add a rule (New). Prints one
// "name seconds" line each. Used by `make bench`; not a test.
//   filters_page_bench RULES
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/win/Resource.h"
#include "filters/Filter.h"
#include "support/TestEnv.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rules = argc > 1 ? atoi(argv[1]) : 100000;
    testenv::init(argv[0]);
    freshSettings();
    auto list = std::make_unique<FilterList>();
    for (int i = 0; i < rules; ++i) {
        std::string host = (i % 3 ? "." : "") + std::string("host") + std::to_string(i * 7919 % rules) + ".example";
        list->add(host.c_str(), i % 5 ? PARTIAL : EXACT, i % 5 ? "" : "ads/x.gif", i % 4 ? "" : "ads/", "");
    }
    setActiveFilters(std::move(list));

    auto start = std::chrono::steady_clock::now();
    Sheet sheet(kFilters);
    HWND page = sheet.current();
    printf("filters_page_open_s %.3f\n", seconds(start));

    HWND box = GetDlgItem(page, IDC_FILTER_LIST);
    start = std::chrono::steady_clock::now();
    SendMessageA(box, LB_SETCURSEL, WPARAM(rules / 2), 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_FILTER_LIST, LBN_SELCHANGE), LPARAM(box));
    printf("filters_page_select_s %.3f\n", seconds(start));

    start = std::chrono::steady_clock::now();
    click(page, IDC_FILTER_NEW);
    printf("filters_page_new_s %.3f\n", seconds(start));
    LRESULT count = SendMessageA(box, LB_GETCOUNT, 0, 0);
    printf("filters_page_entries %ld\n", long(count));
    sheet.cancel();
    return count == rules + 1 ? 0 : 1;
}

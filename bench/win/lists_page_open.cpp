// The Lists page with real lists subscribed, in the real sheet: how long it
// takes to open. Prints "lists_page_open_s SECONDS" and the rows it shows.
// Not a test.
//   lists_page_bench LIST_FILE...
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "app/shell/ListEdits.h"
#include "app/win/Resource.h"
#include "support/TestEnv.h"
#include "win/PageHarness.h"

using namespace pagetest;

int main(int argc, char** argv) {
    testenv::init(argv[0]);
    freshSettings();
    for (int i = 1; i < argc; ++i) {
        ListAdded added = addList(argv[i], "");
        if (!added.ok) {
            fprintf(stderr, "%s: %s\n", argv[i], added.error.c_str());
            return 1;
        }
        printf("list %s %u\n", added.list.name.c_str(), added.report.rules);
    }
    auto start = std::chrono::steady_clock::now();
    Sheet sheet(kLists);
    HWND page = sheet.current();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("lists_page_open_s %.3f\n", took);
    LRESULT rows = SendDlgItemMessageA(page, IDC_LISTS_LIST, LB_GETCOUNT, 0, 0);
    printf("lists_page_rows %ld\n", long(rows));
    sheet.cancel();
    std::string error;
    while (!loadSubscriptions().empty() && removeList(0, &error)) {
    }
    return rows == argc - 1 ? 0 : 1;
}

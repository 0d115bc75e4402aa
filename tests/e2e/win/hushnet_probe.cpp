// Windows-side helper of the end-to-end tests and the screenshot script:
// finds the running program's main window (class "Hushnet") and reads its
// title, which always equals the tray tooltip, or posts it a message.
//   hushnet_probe title          print the title; exit 1 when no window
//   hushnet_probe count          print the number of main windows
//   hushnet_probe command ID     post WM_COMMAND ID (403 closes)
//   hushnet_probe tray MSG       post the tray callback with mouse message MSG
//   hushnet_probe hold SECONDS   be a main window that ignores Close, for SECONDS
//                                (a copy that does not close when asked)
//   hushnet_probe fetch URL      fetch URL with WinINet as a program that follows
//                                the user's proxy settings does (PRECONFIG);
//                                print the body, exit 1 when it fails
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int countWindows() {
    int count = 0;
    HWND w = nullptr;
    while ((w = FindWindowExA(nullptr, w, "Hushnet", nullptr)) != nullptr) ++count;
    return count;
}

int holdWindow(unsigned seconds) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "Hushnet";
    if (!RegisterClassA(&wc)) return 1;
    HWND w = CreateWindowA("Hushnet", "Hushnet", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
    if (!w) return 1;
    SetTimer(w, 1, seconds * 1000, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) DispatchMessageA(&m);
    return 0;
}
int fetch(const char* url) {
    HINTERNET net = InternetOpenA("hushnet_probe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net) return 1;
    DWORD ms = 20000;
    InternetSetOptionA(net, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(net, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    HINTERNET page = InternetOpenUrlA(net, url, nullptr, 0,
                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (!page) {
        fprintf(stderr, "InternetOpenUrl failed: %lu\n", GetLastError());
        InternetCloseHandle(net);
        return 1;
    }
    char buf[4096];
    DWORD got = 0;
    while (InternetReadFile(page, buf, sizeof buf, &got) && got) fwrite(buf, 1, got, stdout);
    InternetCloseHandle(page);
    InternetCloseHandle(net);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (strcmp(argv[1], "count") == 0) {
        printf("%d\n", countWindows());
        return 0;
    }
    if (strcmp(argv[1], "hold") == 0 && argc >= 3) return holdWindow(unsigned(strtoul(argv[2], nullptr, 0)));
    if (strcmp(argv[1], "fetch") == 0 && argc >= 3) return fetch(argv[2]);
    HWND w = FindWindowA("Hushnet", nullptr);
    if (!w) return 1;
    if (strcmp(argv[1], "title") == 0) {
        char title[256];
        GetWindowTextA(w, title, sizeof title);
        printf("%s\n", title);
        return 0;
    }
    if (argc < 3) return 2;
    unsigned long value = strtoul(argv[2], nullptr, 0);
    if (strcmp(argv[1], "command") == 0)
        return PostMessageA(w, WM_COMMAND, WPARAM(value), 0) ? 0 : 1;
    if (strcmp(argv[1], "tray") == 0)
        return PostMessageA(w, WM_USER + 0x101, 301, LPARAM(value)) ? 0 : 1;
    return 2;
}

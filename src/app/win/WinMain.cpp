// The entry point of hushnet.exe.
#include <windows.h>

#include "app/win/Hushnet.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR cmdLine, int nCmdShow) {
    int code = HushnetMain(hInstance, hPrevInstance, cmdLine, nCmdShow);
    // Connection workers may still be running and using the process-wide
    // objects (locks, settings, filter snapshots). Returning would run the
    // static destructors under them; end the process at once instead, as
    // the Linux front end does with _exit.
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return code;
}

// The sheet animation behind Shift+Control+Help. Not drawn yet: starting
// it does nothing, so the framework's hooks are here and harmless.
#include "settings/win/Dialog.h"

void startTimer(HWND) {}
void Prop_OnTimer(HWND, UINT_PTR) {}
void stopTimer(HWND) {}

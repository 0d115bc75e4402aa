// Small helpers for the controls of the property pages, which every page
// would otherwise write for itself.
#pragma once

#include <windows.h>

#include <cstring>

#include "app/win/pages/Dialog.h"
#include "settings/Settings.h"

// Whether a check box or radio button of the page is checked.
inline bool checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// The button state that shows a flag.
inline UINT checkState(bool on) { return on ? BST_CHECKED : BST_UNCHECKED; }

// Marks the page changed in the open sheet, which enables Apply.
inline void markChanged(HWND page) {
    SendMessageA(hPropWnd, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// A text into a field that then takes at most `limit` characters.
inline void showText(HWND page, int id, unsigned limit, const char* text) {
    SendDlgItemMessageA(page, id, EM_LIMITTEXT, limit, 0);
    SetDlgItemTextA(page, id, text);
}

// A field into its text setting. Workers read the setting without a lock,
// so it is written in one copy of a buffer whose every byte after the text
// is NUL: a worker reading meanwhile may see a mix of the old and new text
// for that moment, but always finds the end of the text inside the buffer.
inline void readTextSetting(HWND page, int id, char (&setting)[kTextSetting]) {
    char text[kTextSetting] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    memcpy(setting, text, sizeof text);
}

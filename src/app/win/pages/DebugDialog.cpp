#include "app/win/pages/DebugDialog.h"

#include "app/shell/ContextMode.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/pages/Controls.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {

// One control group over contextMode: a radio group of four buttons for a
// two-bit field (ids[0] is the first button, whose presence on a page
// stands for the group), or a check box for one bit (ids[0] only).
struct ModeGroup {
    uint32_t mask;
    int ids[4];
    uint32_t values[4];
    bool radio;
};

// In the order the pages show them: radio groups on Debug 0, check boxes
// on Debug 1. Bits 20 to 31 have no control and are never touched.
const ModeGroup kGroups[] = {
    {CM_FOCUS_MASK,
     {IDC_CM_FOCUS_PARAM, IDC_CM_FOCUS_GLOBAL, IDC_CM_FOCUS_NONE, IDC_CM_FOCUS_NULL},
     {CM_FOCUS_PARAM, CM_FOCUS_GLOBAL, CM_FOCUS_NONE, CM_FOCUS_NULL},
     true},
    {CM_SAVE_FOCUS, {IDC_CM_SAVE_FOCUS}, {CM_SAVE_FOCUS}, false},
    {CM_SHOW_WINDOW, {IDC_CM_SHOW_WINDOW}, {CM_SHOW_WINDOW}, false},
    {CM_TRACKPOPUPMENU, {IDC_CM_TRACKPOPUPMENU}, {CM_TRACKPOPUPMENU}, false},
    {CM_MENU_ON_MASK,
     {IDC_CM_MENU_ON_RBUTTONDOWN, IDC_CM_MENU_ON_RBUTTONUP, IDC_CM_MENU_ON_CONTEXTMENU,
      IDC_CM_MENU_ON_CONTEXTMENU_CLICKED},
     {CM_MENU_ON_RBUTTONDOWN, CM_MENU_ON_RBUTTONUP, CM_MENU_ON_CONTEXTMENU,
      CM_MENU_ON_CONTEXTMENU_CLICKED},
     true},
    {CM_TRAY_SEND, {IDC_CM_TRAY_SEND}, {CM_TRAY_SEND}, false},
    {CM_TRAY_MASK,
     {IDC_CM_TRAY_RBUTTONDOWN, IDC_CM_TRAY_RBUTTONUP, IDC_CM_TRAY_CONTEXTMENU, IDC_CM_TRAY_POPUP},
     {CM_TRAY_RBUTTONDOWN, CM_TRAY_RBUTTONUP, CM_TRAY_CONTEXTMENU, CM_TRAY_POPUP},
     true},
    {CM_GETMESSAGEPOS, {IDC_CM_GETMESSAGEPOS}, {CM_GETMESSAGEPOS}, false},
    {CM_POS_MASK,
     {IDC_CM_POS_COORDS, IDC_CM_POS_MAIN_WINDOW, IDC_CM_POS_PARAM_WINDOW, IDC_CM_POS_256},
     {CM_POS_COORDS, CM_POS_MAIN_WINDOW, CM_POS_PARAM_WINDOW, CM_POS_256},
     true},
    {CM_TOPMOST, {IDC_CM_TOPMOST}, {CM_TOPMOST}, false},
    {CM_SAVE_POSITION, {IDC_CM_SAVE_POSITION}, {CM_SAVE_POSITION}, false},
    {CM_LOAD_POSITION, {IDC_CM_LOAD_POSITION}, {CM_LOAD_POSITION}, false},
    {CM_TOOL_WINDOW, {IDC_CM_TOOL_WINDOW}, {CM_TOOL_WINDOW}, false},
    {CM_SET_FOREGROUND, {IDC_CM_SET_FOREGROUND}, {CM_SET_FOREGROUND}, false},
    {CM_POST_NULL, {IDC_CM_POST_NULL}, {CM_POST_NULL}, false},
    {CM_HIDE_MODE_IN_TITLE, {IDC_CM_HIDE_MODE_IN_TITLE}, {CM_HIDE_MODE_IN_TITLE}, false},
};

bool onPage(HWND page, int id) { return GetDlgItem(page, id) != nullptr; }

void setRadio(HWND page, const ModeGroup& g) {
    for (int i = 0; i < 4; ++i)
        CheckDlgButton(page, g.ids[i], checkState((contextMode & g.mask) == g.values[i]));
}

void setCheck(HWND page, const ModeGroup& g) {
    CheckDlgButton(page, g.ids[0], checkState((contextMode & g.mask) != 0));
}

// The field is the first checked of the second to fourth buttons, else the
// first button's value.
uint32_t getRadio(HWND page, const ModeGroup& g, uint32_t mode) {
    mode &= ~g.mask;
    for (int i = 1; i < 4; ++i) {
        if (checked(page, g.ids[i])) return mode | g.values[i];
    }
    return mode | g.values[0];
}

uint32_t getCheck(HWND page, const ModeGroup& g, uint32_t mode) {
    mode &= ~g.mask;
    return checked(page, g.ids[0]) ? mode | g.mask : mode;
}

}  // namespace

// Both Debug pages share the help of the sheet as a whole and have no
// context help of their own.
DebugDialogPage::DebugDialogPage(uint16_t dialog)
    : DialogPage(dialog, IDI_DEBUG, nullptr, 0, "properties", "properties.html") {}

void DebugDialogPage::load() { loadDebugSettings(); }
void DebugDialogPage::save() { saveDebugSettings(); }

int DebugDialogPage::init(HWND page, HWND, LPARAM) {
    for (const ModeGroup& g : kGroups) {
        if (!onPage(page, g.ids[0])) continue;
        if (g.radio)
            setRadio(page, g);
        else
            setCheck(page, g);
    }
    if (onPage(page, IDC_AUTO_RETRY))
        CheckDlgButton(page, IDC_AUTO_RETRY, checkState(autoRetry));
    return 1;
}

void DebugDialogPage::command(HWND page, int id, HWND control, unsigned notification) {
    // These pages have no context help, so "What's This?" means nothing.
    if (id != IDM_WHATSTHIS) DialogPage::command(page, id, control, notification);
}

int DebugDialogPage::apply(HWND page, int, NMHDR*) {
    uint32_t mode = contextMode;
    for (const ModeGroup& g : kGroups) {
        if (!onPage(page, g.ids[0])) continue;
        mode = g.radio ? getRadio(page, g, mode) : getCheck(page, g, mode);
    }
    contextMode = mode;
    if (onPage(page, IDC_AUTO_RETRY)) autoRetry = checked(page, IDC_AUTO_RETRY) ? 1 : 0;
    publishSettings();
    NewContextMode();
    ConnectCount::show();
    save();
    return 0;
}

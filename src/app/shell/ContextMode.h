// The bits of `contextMode`: how the shell reacts to clicks on the tray
// icon and in the status window, how the main window is made and shown,
// and whether the status text shows the mode. Two-bit fields have a mask
// and one name per value. Bits 20 to 31 mean nothing; they are kept as
// loaded and show in the status text's bracket.
#pragma once

#include <cstdint>

// Focus step before the tray menu is tracked.
const uint32_t CM_FOCUS_MASK = 0x3;
const uint32_t CM_FOCUS_PARAM = 0x0;   // the window the request came from
const uint32_t CM_FOCUS_GLOBAL = 0x1;  // the main window
const uint32_t CM_FOCUS_NONE = 0x2;    // no focus step
const uint32_t CM_FOCUS_NULL = 0x3;    // no window
// Remember the focus before the menu and give it back afterwards.
const uint32_t CM_SAVE_FOCUS = 0x4;
// The status window is shown (at start-up and by NewContextMode).
const uint32_t CM_SHOW_WINDOW = 0x8;
// Track the menu with TrackPopupMenu instead of TrackPopupMenuEx.
const uint32_t CM_TRACKPOPUPMENU = 0x10;
// Which window message opens the menu in the status window.
const uint32_t CM_MENU_ON_MASK = 0x60;
const uint32_t CM_MENU_ON_RBUTTONDOWN = 0x00;
const uint32_t CM_MENU_ON_RBUTTONUP = 0x20;
const uint32_t CM_MENU_ON_CONTEXTMENU = 0x40;          // menu of the main window
const uint32_t CM_MENU_ON_CONTEXTMENU_CLICKED = 0x60;  // menu of the named window
// The tray handler sends its message instead of posting it.
const uint32_t CM_TRAY_SEND = 0x80;
// What a right click on the tray icon turns into.
const uint32_t CM_TRAY_MASK = 0x300;
const uint32_t CM_TRAY_RBUTTONDOWN = 0x000;
const uint32_t CM_TRAY_RBUTTONUP = 0x100;
const uint32_t CM_TRAY_CONTEXTMENU = 0x200;
const uint32_t CM_TRAY_POPUP = 0x300;  // the tray handler opens the menu
// The click position is the message's position, not the cursor's.
const uint32_t CM_GETMESSAGEPOS = 0x400;
// Where the menu opens.
const uint32_t CM_POS_MASK = 0x1800;
const uint32_t CM_POS_COORDS = 0x0000;        // at the click point
const uint32_t CM_POS_MAIN_WINDOW = 0x0800;   // main window's client origin
const uint32_t CM_POS_PARAM_WINDOW = 0x1000;  // requesting window's client origin
const uint32_t CM_POS_256 = 0x1800;           // screen point 256, 256
const uint32_t CM_TOPMOST = 0x2000;
const uint32_t CM_SAVE_POSITION = 0x4000;  // store the window rectangle at exit
const uint32_t CM_LOAD_POSITION = 0x8000;  // read it at start-up
// Tool-window style, and the history in the small caption font.
const uint32_t CM_TOOL_WINDOW = 0x10000;
// Targeting a window brings it to the foreground instead of focusing it.
const uint32_t CM_SET_FOREGROUND = 0x20000;
// Post WM_NULL to the main window after the menu closes.
const uint32_t CM_POST_NULL = 0x40000;
// Leave the bracketed contextMode value out of the status text.
const uint32_t CM_HIDE_MODE_IN_TITLE = 0x80000;

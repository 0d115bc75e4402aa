/*
 * Resource identifiers of the Windows program: dialog templates of the
 * property pages, their controls, the icons, the tray menu commands and
 * the version resource.
 *
 * This header is shared by the C++ code and the resource script
 * (Hushnet.rc, compiled by windres), so it holds nothing but plain
 * integer #defines: no casts, no enums, no includes.
 *
 * The numbers are part of the program's interface (page code, tests and
 * help lookups all go by them); do not renumber.
 */
#ifndef HUSHNET_APP_WIN_RESOURCE_H
#define HUSHNET_APP_WIN_RESOURCE_H

/* ---- Dialog templates (one per property page) ------------------------- */
#define IDD_GENERAL   201
#define IDD_FILTERS   202
#define IDD_DEBUG0    203
#define IDD_DEBUG1    204
#define IDD_ADVANCED  206
#define IDD_PRIVACY   207
#define IDD_LISTS     208

/* ---- Icons ------------------------------------------------------------- */
#define IDI_HUSHNET   301   /* window-class icon; also the tray icon's uID */
#define IDI_IDLE      302   /* small class icon, idle tray icon, sheet icon */
#define IDI_GENERAL   305   /* tab icon of the General page */
#define IDI_FILTERS   306   /* tab icon of the Filters page */
#define IDI_DEBUG     307   /* tab icon of both Debug pages */
#define IDI_PRIVACY   308   /* tab icon of the Privacy page */
#define IDI_BUSY      309   /* busy tray icon */
#define IDI_STALL     310   /* stalled tray icon */
#define IDI_ADVANCED  311   /* tab icon of the Advanced page */

/* The tray icon record uses the main icon's number as its identifier. */
#define ID_TRAY_ICON  IDI_HUSHNET

/* ---- Tray menu commands ------------------------------------------------ */
#define IDM_PROPERTIES 401
#define IDM_ENABLE     402
#define IDM_CLOSE      403
#define IDM_ABOUT      404
#define IDM_WHATSTHIS  405  /* "&What's This?" item of the pages' context menu */
#define IDM_HELP       406

/* ---- General page (IDD_GENERAL) ---------------------------------------- */
#define IDC_ENABLED            102
#define IDC_PORT_LABEL         137
#define IDC_PORT               138
#define IDC_START_ENABLED      136
#define IDC_USE_PROXY          103
#define IDC_PROXY_HOST_LABEL   104
#define IDC_PROXY_HOST         105
#define IDC_PROXY_PORT_LABEL   106
#define IDC_PROXY_PORT         107
#define IDC_USE_TUNNEL         117
#define IDC_TUNNEL_HOST_LABEL  121
#define IDC_TUNNEL_HOST        119
#define IDC_TUNNEL_PORT_LABEL  122
#define IDC_TUNNEL_PORT        120
#define IDC_SYSTEM_PROXY       190

/* ---- Filters page (IDD_FILTERS) ---------------------------------------- */
#define IDC_FILTER_LIST        109
#define IDC_FILTER_NEW         110
#define IDC_FILTER_DELETE      111
#define IDC_FILTER_COPY        112
#define IDC_FILTER_SAVE        139
#define IDC_FILTER_MERGE       140
#define IDC_USE_FILE           179  /* kept off-page: never visible */
#define IDC_DETAILS            113  /* "Details" group box */
#define IDC_HOST_LABEL         114
#define IDC_HOST               118  /* host field, subclassed for URL splitting */
#define IDC_PATH_LABEL         127
#define IDC_PARTIAL            129
#define IDC_EXACT              128
#define IDC_PARTIAL_PREFIX     132  /* "http://host/" before the start field */
#define IDC_PATH_START         133
#define IDC_ELLIPSIS           134  /* "..." between start and end */
#define IDC_PATH_END           135
#define IDC_EXACT_PREFIX       130  /* "http://host/" before the exact field */
#define IDC_PATH_EXACT         131

/* ---- Lists page (IDD_LISTS) -------------------------------------------- */
#define IDC_LISTS_LIST         501
#define IDC_LISTS_SOURCE_LABEL 502
#define IDC_LISTS_SOURCE       503
#define IDC_LISTS_ADD          504
#define IDC_LISTS_FILE         505
#define IDC_LISTS_REMOVE       506
#define IDC_LISTS_UPDATE       507
#define IDC_LISTS_STATUS       508
#define IDC_ALLOWED_GROUP      509
#define IDC_ALLOWED_LIST       510
#define IDC_ALLOWED_HOST       511
#define IDC_ALLOWED_ADD        512
#define IDC_ALLOWED_REMOVE     513
/* Posted to the page, not a control: a background update has finished. */
#define IDC_LISTS_UPDATED      520

/* ---- Privacy page (IDD_PRIVACY) ---------------------------------------- */
#define IDC_HIDE_BROWSER       170  /* three-state summary of 180..183 */
#define IDC_ANON_USER_AGENT    180
#define IDC_ANON_UA            181
#define IDC_ANON_REFERER       182
#define IDC_ANON_FROM          183
#define IDC_VIA_GENUINE        171
#define IDC_VIA_OVERRIDE       172
#define IDC_VIA_NONE           173
#define IDC_VIA_TEXT           174

/* ---- Advanced page (IDD_ADVANCED) -------------------------------------- */
#define IDC_GOPHER_IMAGES      176
#define IDC_USE_LOCAL          177
#define IDC_LOCAL_PATH         178
#define IDC_NOCACHE            175

/* ---- Debug 0 page (IDD_DEBUG0): radio groups over contextMode fields --- */
#define IDC_CM_FOCUS_PARAM              141
#define IDC_CM_FOCUS_GLOBAL             142
#define IDC_CM_FOCUS_NONE               143
#define IDC_CM_FOCUS_NULL               144
#define IDC_CM_MENU_ON_RBUTTONDOWN      148
#define IDC_CM_MENU_ON_RBUTTONUP        149
#define IDC_CM_MENU_ON_CONTEXTMENU      150
#define IDC_CM_MENU_ON_CONTEXTMENU_CLICKED 151
#define IDC_CM_TRAY_RBUTTONDOWN         153
#define IDC_CM_TRAY_RBUTTONUP           154
#define IDC_CM_TRAY_CONTEXTMENU         155
#define IDC_CM_TRAY_POPUP               156
#define IDC_CM_POS_COORDS               158
#define IDC_CM_POS_MAIN_WINDOW          159
#define IDC_CM_POS_PARAM_WINDOW         160
#define IDC_CM_POS_256                  161

/* ---- Debug 1 page (IDD_DEBUG1): check boxes over contextMode bits ------ */
#define IDC_CM_SAVE_FOCUS               145
#define IDC_CM_SHOW_WINDOW              146
#define IDC_CM_TRACKPOPUPMENU           147
#define IDC_CM_TRAY_SEND                152
#define IDC_CM_GETMESSAGEPOS            157
#define IDC_CM_TOPMOST                  162
#define IDC_CM_SAVE_POSITION            163
#define IDC_CM_LOAD_POSITION            164
#define IDC_CM_TOOL_WINDOW              165
#define IDC_CM_SET_FOREGROUND           166
#define IDC_CM_POST_NULL                167
#define IDC_CM_HIDE_MODE_IN_TITLE       168
#define IDC_AUTO_RETRY                  169

/* ---- Version resource -------------------------------------------------- */
#define IDV_VERSION            1    /* VS_VERSION_INFO */
#include "app/shell/Version.h" /* HUSHNET_VERSION_BIN, HUSHNET_VERSION_TEXT */

#endif

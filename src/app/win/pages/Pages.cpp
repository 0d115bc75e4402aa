// The registered property pages, in tab order. They are defined together in
// this one file so that their constructors run, and register, in this order
// (the order of static construction across files is not fixed). The page
// list itself lives here too: any use of it links the pages in.
#include "app/win/Resource.h"
#include "app/win/pages/AdvancedDialog.h"
#include "app/win/pages/DebugDialog.h"
#include "app/win/pages/Dialog.h"
#include "app/win/pages/FiltersDialog.h"
#include "app/win/pages/GeneralDialog.h"
#include "app/win/pages/ListsDialog.h"
#include "app/win/pages/PrivacyDialog.h"

DialogPage* DialogPage::first = nullptr;
uint32_t DialogPage::n = 0;
uint32_t DialogPage::lastNum = 0;

FiltersDialogPage filtersDlg;           // 0
ListsDialogPage listsDlg;               // 1
GeneralDialogPage generalDlg;           // 2
PrivacyDialogPage privacyDlg;           // 3
AdvancedDialogPage advancedDlg;         // 4
DebugDialogPage debugDlg0(IDD_DEBUG0);  // 5
DebugDialogPage debugDlg1(IDD_DEBUG1);  // 6

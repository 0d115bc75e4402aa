#include "app/win/DebugDialog.h"

#include "app/win/Resource.h"
#include "settings/Settings.h"

// Both Debug pages share the help of the sheet as a whole and have no
// context help of their own.
DebugDialogPage::DebugDialogPage(uint16_t dialog)
    : DialogPage(dialog, IDI_DEBUG, nullptr, 0, "properties", "properties.html") {}

void DebugDialogPage::load() { loadDebugSettings(); }
void DebugDialogPage::save() { saveDebugSettings(); }

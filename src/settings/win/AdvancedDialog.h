// The Advanced page: internal gopher images, local copies, no-cache.
#pragma once

#include "settings/win/Dialog.h"

class AdvancedDialogPage : public DialogPage {
public:
    AdvancedDialogPage();
    void save() override;
    void load() override;
};

extern AdvancedDialogPage advancedDlg;

// The Privacy page: which identifying headers are removed, and the Via:
// header sent.
#pragma once

#include "settings/win/Dialog.h"

class PrivacyDialogPage : public DialogPage {
public:
    PrivacyDialogPage();
    void save() override;
    void load() override;
};

extern PrivacyDialogPage privacyDlg;

// The Filters page: the rules in force and where they persist.
#pragma once

#include "settings/win/Dialog.h"

class FiltersDialogPage : public DialogPage {
public:
    FiltersDialogPage();
    void save() override;
    void load() override;
};

extern FiltersDialogPage filtersDlg;

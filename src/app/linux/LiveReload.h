// Changes to the settings store and the filter file reach the running
// proxy, whoever made them (hushnet config or filters, an editor, a copied
// file): the next connection uses them, as after Apply on the Windows pages.
#pragma once

#include "app/linux/FileStamp.h"

class LiveReload {
public:
    // Notes the store and the filter file as start-up has just read them.
    LiveReload();
    // Looks whether either file changed since the last look (call about once
    // a second) and applies what changed; with `always` (SIGHUP) both are
    // read again whether they changed or not. Reports on standard error.
    void check(bool always);

private:
    FileStamp store;
    FileStamp rules;
    std::string rulesPath;  // the filter file the rules in force came from, "": the store
};

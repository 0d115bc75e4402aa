#include "app/linux/LiveReload.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/linux/Console.h"
#include "app/shell/ListUpdater.h"
#include "app/shell/PortChange.h"
#include "filters/Filter.h"
#include "filters/FilterStore.h"
#include "platform/Registry.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {

// A changed port is opened before the old one is closed, as the General
// page does it; when it cannot be, the proxy stays where it is.
void reopenIfPortChanged() {
    unsigned short serving = listeningPort();
    if (myPort == serving) return;
    unsigned short wanted = myPort;
    char why[1024];
    if (listenOnChangedPort(serving, why, sizeof why)) {
        console::printListening(wanted);
        return;
    }
    fprintf(stderr, "hushnet: cannot listen on 127.0.0.1:%u: %s; still listening on port %u\n",
            unsigned(wanted), why, unsigned(serving));
}

// The settings of a store that reads completely, applied; false (and the
// settings in force kept) when it is damaged.
bool applySettings() {
    if (const char* damage = reg::storeDamage(); *damage) {
        fprintf(stderr, "hushnet: warning: settings store %s: %s; the settings %sin force stay\n",
                reg::storePath(), damage, filterFile[0] ? "" : "and rules ");
        return false;
    }
    // The setting groups in the order start-up loads them, and the name of
    // the filter file; the rules come after.
    loadSettingGroups();
    loadFilterFileSetting();
    enabled = startEnabled;  // on Linux the stored switch is the only one
    reopenIfPortChanged();
    // Workers see the new settings from their next connection on, whole.
    publishSettings();
    fprintf(stderr, "hushnet: settings in force from %s\n", reg::storePath());
    return true;
}

// The rule list replaced whole; a damaged filter file keeps the one in force.
void applyRules() {
    const char* problem = "";
    std::unique_ptr<FilterList> list = readFilterStore(&problem);
    std::string from = filterFile[0] ? "filter file " + filterFilePath()
                                     : std::string("settings store ") + reg::storePath();
    if (*problem) {
        fprintf(stderr, "hushnet: warning: %s: %s; the rules in force stay\n", from.c_str(),
                problem);
        return;
    }
    unsigned n = list->count();
    setActiveFilters(std::move(list));
    fprintf(stderr, "hushnet: %u filter rule%s in force from the %s\n", n, n == 1 ? "" : "s",
            from.c_str());
}

}  // namespace

LiveReload::LiveReload()
    : store(FileStamp::of(reg::storePath())),
      rules(FileStamp::of(filterFilePath())),
      rulesPath(filterFilePath()) {}

void LiveReload::check(bool always) {
    // Each stamp is taken before its file is read: a change made while it
    // is being read is seen at the next look.
    bool applied = false;
    FileStamp storeNow = FileStamp::of(reg::storePath());
    if (always || storeNow != store) {
        store = storeNow;
        applied = true;
        // One reading of the whole store, under its lock, so that a save
        // made meanwhile is seen whole or not at all.
        reg::Batch reading;
        // Rules kept in the store itself changed with it.
        if (applySettings() && !filterFile[0]) applyRules();
        // The lists and allowed sites live in the store too.
        for (const std::string& problem : installStoredLists())
            fprintf(stderr, "hushnet: warning: block list %s\n", problem.c_str());
    }
    // Rules from a filter file: when the file, or its name, changed.
    std::string path = filterFilePath();
    FileStamp rulesNow = FileStamp::of(path);
    if (!path.empty() && (always || path != rulesPath || rulesNow != rules)) {
        applied = true;
        applyRules();
    }
    rulesPath = path;
    rules = rulesNow;
    // The status line follows a change of `enabled`.
    if (applied) ConnectCount::show();
    // What was read is in force; the store's copy need not stay.
    if (applied) reg::releaseStoreCopy();
}

#include "filters/FilterStore.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filters/Filter.h"
#include "filters/FilterFile.h"
#include "filters/RuleTable.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ReplaceFile.h"
#include "platform/StoreLock.h"
#include "settings/Settings.h"

namespace {

const char kFiltersKey[] = "Software\\Larkspire\\Hushnet\\filters";
const char kFiltersName[] = "filters";
const char kStoreWriteFailed[] = "Failed to write the settings store";
const char kBackupFailed[] = "Failed to keep a copy of the damaged filter file";

const uint32_t kHostRead = kMaxStoredHost + 1;  // "host" is read into this many bytes
const uint32_t kPathRead = kMaxStoredPath + 1;  // the three path texts
const uint32_t kNameRead = 512;   // subkey names
// Registry key names are limited to 255 characters; room is left for the
// " %u" counter. The names carry no meaning, so a long host is cut.
const size_t kSubkeyBase = 240;

const char* lastError = "";

// The filter file that start-up could not read completely (stopped at a
// damaged block or not a filter file at all): before the first save
// replaces it, it is copied to NAME.bak so the rules after the damage stay.
std::string damagedFile;
const char* loadProblem = "";
const char kStoppedEarly[] = "reading stopped at a damaged block; the rules after it were not read";

// Relative names are the user's own files, taken from where those lie.
std::string resolve(const char* name) { return plat::userFilePath(gfullfilename, name); }

bool fileExists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

bool copyToBackup(const std::string& path) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return !fileExists(path);  // gone meanwhile: nothing left to keep
    std::vector<char> bytes;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    bool readOk = !ferror(in);
    fclose(in);
    if (!readOk) return false;
    std::string backup = path + ".bak";
    return replaceFileContents(backup.c_str(), bytes.data(), bytes.size()) == ReplaceResult::ok;
}

// Reads the filter file into `list`; `problem` gets what the user has to
// hear of ("" when nothing). False when the file holds more than was read
// (it is to be kept before a save replaces it).
bool loadFromFile(RuleTable& table, const std::string& path, const char** problem) {
    bool complete = false;
    *problem = "";
    try {
        complete = loadHff(table, path.c_str()).complete;
        if (!complete) *problem = kStoppedEarly;
    } catch (const FilterFileError& e) {
        // Missing (first run), a folder, or empty: there is nothing to keep.
        // Anything else is a file the user may still want.
        complete = strcmp(e.what(), kHffOpenFailed) == 0 || strcmp(e.what(), kHffMappingFailed) == 0;
        if (!complete || fileExists(path)) *problem = e.what();
    }
    return complete;
}

void loadFromRegistry(FilterList& list) {
    // One read of the store for all the rules, rather than a check whether
    // it changed before each of their values (a long list has 100,000).
    reg::Batch oneRead;
    reg::Key filters;
    if (!filters.open(kFiltersKey)) return;
    char name[kNameRead];
    for (uint32_t index = 0; filters.enumKey(index, name, sizeof name); ++index) {
        reg::Key rule;
        if (!rule.open(filters, name)) continue;
        char host[kHostRead];
        uint32_t exactFlag;
        if (!rule.readText("host", host, sizeof host) || !rule.readDword("exact", &exactFlag))
            continue;
        char exact[kPathRead] = "", start[kPathRead] = "", end[kPathRead] = "";
        bool hasExact = rule.readText("pathExact", exact, sizeof exact);
        bool hasStart = rule.readText("pathStart", start, sizeof start);
        bool hasEnd = rule.readText("pathEnd", end, sizeof end);
        if (exactFlag ? !hasExact : !(hasStart && hasEnd)) continue;
        list.add(host, exactFlag ? EXACT : PARTIAL, exact, start, end);
    }
}

// Removes every subkey of `filters`. A subkey that cannot be deleted (one
// with subkeys of its own) is stepped over rather than ending the clearing.
// False when some remain. Deletes from the last one back, so no sibling
// moves up a place (the file store renumbers those after a deleted key).
bool clearSubkeys(reg::Key& filters) {
    char name[kNameRead];
    uint32_t count = 0;
    while (filters.enumKey(count, name, sizeof name)) ++count;
    bool all = true;
    for (uint32_t index = count; index-- > 0;)
        if (!filters.enumKey(index, name, sizeof name) || !filters.deleteKey(name)) all = false;
    return all;
}

std::string subkeyBase(const char* host) {
    std::string base(host, strnlen(host, kSubkeyBase));
    for (char& c : base) {
        if (c == '\\') c = '/';  // the registry's path separator
        else if ((unsigned char)c < 32 || c == 127) c = '_';  // not allowed in key names
    }
    return base;
}

// The next counter to try for each subkey base name in one save: every name
// below it was taken (by an earlier rule of that host, or a subkey that was
// already there), so many rules on one host do not each count up from 1.
typedef std::unordered_map<std::string, unsigned> NextCounters;

// Creates a new subkey for one rule: the host, or "%s %u" with the host and
// 1, 2, 3, ... while that name is taken. The empty host always takes the
// counter form (the empty name is the filters key itself).
bool createRuleKey(reg::Key& filters, const char* host, reg::Key& rule, NextCounters& next) {
    std::string base = subkeyBase(host);
    auto seen = next.find(base);
    bool existed = true;
    if (!base.empty() && seen == next.end()) {
        if (!rule.create(filters, base.c_str(), &existed)) return false;
        if (!existed) {
            next.emplace(base, 1u);
            return true;
        }
        rule.close();
    }
    for (unsigned counter = seen == next.end() ? 1 : seen->second; counter != 0; ++counter) {
        char name[kSubkeyBase + 16];
        snprintf(name, sizeof name, "%s %u", base.c_str(), counter);
        if (!rule.create(filters, name, &existed)) return false;
        if (!existed) {
            next[base] = counter + 1;
            return true;
        }
        rule.close();
    }
    return false;
}

bool writeRules(reg::Key& filters, const FilterList& list) {
    bool all = true;
    NextCounters next;
    for (const Filter* f = list.f; f; f = f->next) {
        reg::Key rule;
        if (!createRuleKey(filters, f->name, rule, next)) {
            all = false;
            continue;
        }
        bool ok = rule.writeText("host", f->name);
        ok = rule.writeDword("exact", f->pathType == EXACT ? 1 : 0) && ok;
        ok = rule.writeText("pathExact", f->exact) && ok;
        ok = rule.writeText("pathStart", f->start) && ok;
        ok = rule.writeText("pathEnd", f->end) && ok;
        all = all && ok;
    }
    return all;
}

// File mode: the rules go to the file; a damaged file read at start-up is
// kept as NAME.bak first.
const char* writeFile(const RuleTable& rules) {
    std::string path = resolve(filterFile);
    if (!damagedFile.empty() && damagedFile == path) {
        if (!copyToBackup(path)) return kBackupFailed;
        damagedFile.clear();
    }
    try {
        saveHff(rules, path.c_str());
    } catch (const FilterFileError& e) {
        return e.what();
    }
    return nullptr;
}

}  // namespace

std::string filterFilePath() { return resolve(filterFile); }

const char* filterStoreError() { return lastError; }

const char* filterStoreLoadProblem() { return loadProblem; }

bool filterStoreKeepsDamagedFile() {
    return !damagedFile.empty() && damagedFile == resolve(filterFile);
}

void loadFilterFileSetting() {
    reg::Key settings;
    if (!settings.open(kSettingsKey) || !settings.readText("filterFile", filterFile, kTextSetting))
        snprintf(filterFile, kTextSetting, "%s", kDefaultFilterFile);
}

void loadFilterStore(IndexWhen when) {
    damagedFile.clear();
    loadProblem = "";
    loadFilterFileSetting();
    if (filterFile[0]) {
        // Read straight into the packed list in force: no rule objects.
        RuleTable table;
        std::string path = resolve(filterFile);
        if (!loadFromFile(table, path, &loadProblem)) damagedFile = path;
        setActiveRules(std::move(table), when);
        return;
    }
    auto list = std::make_unique<FilterList>();
    loadFromRegistry(*list);
    setActiveFilters(std::move(list));
}

std::unique_ptr<FilterList> readFilterStore(const char** problem) {
    *problem = "";
    if (filterFile[0]) {
        RuleTable table;
        loadFromFile(table, resolve(filterFile), problem);
        return filterListOf(table);
    }
    auto list = std::make_unique<FilterList>();
    loadFromRegistry(*list);
    return list;
}

bool saveFilterStore() {
    // Held from here to the end of the save at least; a caller that read
    // the rules it changes holds it from that read (see StoreLock.h).
    plat::StoreLock lock;
    bool fileMode = filterFile[0] != 0;
    const char* error = nullptr;
    {
        // One batch: the Linux store sees the whole save as one rewrite.
        reg::Batch batch;
        {
            reg::Key filters;
            if (filters.create(kFiltersKey)) {
                bool cleared = clearSubkeys(filters);
                if (!fileMode && !(cleared && writeRules(filters, *currentFilters())))
                    error = kStoreWriteFailed;
            } else if (!fileMode) {
                error = kStoreWriteFailed;
            }
        }
        reg::Key settings;
        if (!settings.create(kSettingsKey)) {
            error = error ? error : kStoreWriteFailed;
        } else {
            if (fileMode) {
                error = writeFile(*currentRules());
                settings.deleteKey(kFiltersName);  // emptied above
            }
            if (!settings.writeText("filterFile", filterFile) && !error) error = kStoreWriteFailed;
        }
    }
    if (!reg::Batch::lastCommitOk() && !error) error = kStoreWriteFailed;
    lastError = error ? error : "";
    return error == nullptr;
}

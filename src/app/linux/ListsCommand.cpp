// hushnet lists [add|remove|update] and hushnet allow [add|remove]: the
// subscribed block lists and the allowed sites, stored where the proxy
// reads them (a running proxy follows within a second).
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/linux/Commands.h"
#include "app/linux/Console.h"
#include "app/shell/ListEdits.h"
#include "app/shell/ListUpdater.h"
#include "filters/Subscriptions.h"
#include "platform/Registry.h"
#include "platform/StoreLock.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {

using console::shown;

const char kFollows[] = "A running proxy uses the change within a second.";

// The upstream proxy setting, for the downloads.
void loadSettingsForDownloads() {
    // The groups are loaded before they are published: publishSettings hands on the values the
    // load has just put in place, so the other order would publish the values from before it.
    loadSettingGroups();
    publishSettings();
}

// A time of zero or less stands for something that has not happened and gives "never". Other times
// are shown in the machine's local time zone, to the minute, as in "2024-05-01 09:30": 16
// characters, well within the buffer.
std::string when(int64_t t) {
    if (t <= 0) return "never";
    time_t at = time_t(t);
    struct tm local;
    localtime_r(&at, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// `number` is the list's position counted from 1, not its index. The entry takes two lines,
// heading and source, and a third on standard error's behalf only in the sense of text: the last
// error, when one is stored, also goes to `out`.
void printList(unsigned number, const Subscription& s, FILE* out) {
    fprintf(out, "%3u  %s  %u rule%s  updated %s  next %s\n     %s\n", number, shown(s.name.c_str()).c_str(),
            s.rules, s.rules == 1 ? "" : "s", when(s.lastUpdated).c_str(), when(s.nextUpdate).c_str(),
            shown(s.source.c_str()).c_str());
    if (!s.lastError.empty())
        fprintf(out, "     last error: %s\n", shown(s.lastError.c_str()).c_str());
}

int showLists(const CommandIo& io) {
    std::vector<Subscription> lists = loadSubscriptions();
    // The index is raised by one here, and removeListCommand does the same in its message, so both
    // show a list under the same number.
    for (size_t i = 0; i < lists.size(); ++i) printList(unsigned(i + 1), lists[i], io.out);
    if (lists.empty())
        fprintf(io.out, "No block lists. (Add one with: hushnet lists add easylist)\n");
    fprintf(io.out, "(copies kept in %s)\n", listsFolder().c_str());
    return kExitOk;
}

// A file source is kept by its full name: the proxy does not run where the
// command was typed.
std::string absoluteSource(const char* source) {
    // Known list names and addresses are recognised before the file system is asked, so a file in
    // the current directory that is called like a known list does not take its place. Otherwise a
    // relative name is completed: "ads.txt" typed in /home/u becomes "/home/u/ads.txt". A name
    // that already starts with a slash is kept as typed, symbolic links included.
    std::string s = source;
    if (knownListAddress(source) || isAddressSource(s) || s.empty() || s[0] == '/') return s;
    // realpath writes into the caller's buffer without being told its size, so the buffer must
    // hold PATH_MAX bytes.
    char full[PATH_MAX];
    if (realpath(source, full)) return full;
    return s;  // missing: the add says so
}

// A null `name` means none was given and is passed on as an empty string. The settings must have
// been loaded before this runs, since adding a list may download it; listsCommand does that.
int addListCommand(const char* source, const char* name, const CommandIo& io) {
    ListAdded added = addList(absoluteSource(source), name ? name : "");
    if (!added.ok) {
        fprintf(io.err, "hushnet: %s: %s; no list was added\n", shown(source).c_str(),
                shown(added.error.c_str()).c_str());
        return kExitFailed;
    }
    // Adding a list a second time counts as success, so a script can repeat the command. The
    // number and name printed are those of the list already stored.
    if (added.alreadyThere) {
        fprintf(io.out, "Already there: %d  %s\n", added.number, shown(added.list.name.c_str()).c_str());
        return kExitOk;
    }
    fprintf(io.out, "Added: %d  %s, %u rule%s%s\n", added.number, shown(added.list.name.c_str()).c_str(),
            added.report.rules, added.report.rules == 1 ? "" : "s",
            added.report.hostsFile ? " (a hosts file)" : "");
    for (const std::string& line : skippedLines(added.report)) fprintf(io.out, "  %s\n", line.c_str());
    fprintf(io.out, "%s\n", kFollows);
    return kExitOk;
}

}  // namespace

// This is reached without going through listsCommand, so it loads the settings itself. It takes no
// name, and it ends with the note about the running proxy only when a list was really added.
int subscribeToListFile(const char* file, const CommandIo& io) {
    loadSettingsForDownloads();
    ListAdded added = addList(absoluteSource(file), "");
    if (!added.ok) {
        fprintf(io.err, "hushnet: %s: %s; no list was added\n", shown(file).c_str(),
                shown(added.error.c_str()).c_str());
        return kExitFailed;
    }
    fprintf(io.out, "%s block list %d: %s (see: hushnet lists). %s\n",
            added.alreadyThere ? "Already subscribed to it as" : "Subscribed to it as", added.number,
            shown(added.list.name.c_str()).c_str(), added.alreadyThere ? "" : kFollows);
    return kExitOk;
}

namespace {

// Gives the index in `lists`, counted from 0, or a negative value when nothing matches. The
// message has been printed by then, so callers only have to return kExitFailed. The index holds
// only for the very vector that was searched.
int whichList(const char* arg, const std::vector<Subscription>& lists, const CommandIo& io) {
    int index = findSubscription(lists, arg);
    if (index < 0) {
        if (lists.empty())
            fprintf(io.err, "hushnet: there are no block lists\n");
        else
            fprintf(io.err, "hushnet: no list is named or numbered \"%s\" (see: hushnet lists)\n",
                    shown(arg).c_str());
    }
    return index;
}

int removeListCommand(const char* arg, const CommandIo& io) {
    // The number or name is looked up in the lists the removal changes.
    plat::StoreLock lock;
    // This copy is read before the removal and outlives it, which is why the removed list's name
    // can still be printed at the end.
    std::vector<Subscription> lists = loadSubscriptions();
    int index = whichList(arg, lists, io);
    if (index < 0) return kExitFailed;
    std::string error;
    if (!removeList(index, &error)) {
        fprintf(io.err, "hushnet: %s\n", error.c_str());
        return kExitFailed;
    }
    fprintf(io.out, "Removed: %d  %s\n%s\n", index + 1, shown(lists[size_t(index)].name.c_str()).c_str(),
            kFollows);
    return kExitOk;
}

// Without an argument `which` stays empty and no single list is picked out. With one, it holds
// exactly one index, and an argument that matches nothing ends the command before any update is
// tried.
int updateListsCommand(const char* arg, const CommandIo& io) {
    std::vector<int> which;
    if (arg) {
        int index = whichList(arg, loadSubscriptions(), io);
        if (index < 0) return kExitFailed;
        which.push_back(index);
    }
    std::vector<ListUpdateOutcome> outcomes = updateStoredLists(which, false);
    if (outcomes.empty()) fprintf(io.out, "No block lists to update.\n");
    // One failed list makes the whole command fail, but the loop still reports the others. With
    // three lists of which the second fails, two lines go to `out`, one to `err`, and the result
    // is kExitFailed.
    int rc = kExitOk;
    for (const ListUpdateOutcome& o : outcomes) {
        const char* name = o.list.name.c_str();
        if (!o.ok) {
            fprintf(io.err, "hushnet: %s: %s; the last good copy stays\n", shown(name).c_str(),
                    shown(o.list.lastError.c_str()).c_str());
            rc = kExitFailed;
        } else if (o.changed) {
            fprintf(io.out, "Updated: %s, %u rule%s\n", shown(name).c_str(), o.list.rules,
                    o.list.rules == 1 ? "" : "s");
        } else {
            fprintf(io.out, "Unchanged: %s, %u rule%s\n", shown(name).c_str(), o.list.rules,
                    o.list.rules == 1 ? "" : "s");
        }
    }
    return rc;
}

int listsUsage(const CommandIo& io) {
    fprintf(io.err, "hushnet: usage: hushnet lists | lists add SOURCE [NAME] | lists remove NAME|N | "
                    "lists update [NAME|N] (see hushnet --help)\n");
    return kExitUsage;
}

int allowUsage(const CommandIo& io) {
    fprintf(io.err, "hushnet: usage: hushnet allow | allow add HOST | allow remove HOST "
                    "(see hushnet --help)\n");
    return kExitUsage;
}

}  // namespace

// `argc` and `argv` start after the word "lists", so argv[0] is the subcommand and may be read
// only when argc is above 0. Showing the lists downloads nothing and therefore returns before the
// settings are loaded.
int listsCommand(int argc, char** argv, const CommandIo& io) {
    std::string word = argc > 0 ? argv[0] : "";
    if (argc == 0) return showLists(io);
    loadSettingsForDownloads();
    // The word count is checked along with the word, so a list name with spaces has to be quoted:
    // "add SOURCE My List" makes four words and ends in the usage text.
    if (word == "add" && (argc == 2 || argc == 3)) return addListCommand(argv[1], argc == 3 ? argv[2] : nullptr, io);
    if (word == "remove" && argc == 2) return removeListCommand(argv[1], io);
    if (word == "update" && argc <= 2) return updateListsCommand(argc == 2 ? argv[1] : nullptr, io);
    return listsUsage(io);
}

int allowCommand(int argc, char** argv, const CommandIo& io) {
    if (argc == 0) {
        std::vector<std::string> sites = loadAllowedSites();
        for (const std::string& s : sites) fprintf(io.out, "%s\n", shown(s.c_str()).c_str());
        if (sites.empty()) fprintf(io.out, "No allowed sites.\n");
        return kExitOk;
    }
    std::string word = argv[0];
    // Both subcommands take exactly one host, so past this point argv[1] exists and `word` is
    // either "add" or "remove". The later tests for "add" rely on that.
    if (argc != 2 || (word != "add" && word != "remove")) return allowUsage(io);
    std::string error, stored;
    bool ok = word == "add" ? addAllowedSite(argv[1], &error, &stored) : removeAllowedSite(argv[1], &error);
    if (!ok) {
        fprintf(io.err, "hushnet: %s\n", shown(error.c_str()).c_str());
        return kExitFailed;
    }
    // After an add, the site is shown as addAllowedSite reported it in `stored`, which tells the
    // user what is in force; a removal shows the argument as typed.
    fprintf(io.out, "%s: %s\n%s\n", word == "add" ? "Allowed" : "No longer allowed",
            shown(word == "add" ? stored.c_str() : argv[1]).c_str(), kFollows);
    return kExitOk;
}

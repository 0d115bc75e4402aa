// The Linux settings store and filter files when things go wrong: damaged
// files (and what the fuzz targets found in them), a full disk and a
// read-only folder during a save, and a process killed in the middle of
// one. The file that was there before stays whole and readable.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "filters/Filter.h"
#include "filters/FilterFile.h"
#include "filters/FilterStore.h"
#include "platform/Registry.h"
#include "platform/posix/RegFileFormat.h"
#include "platform/posix/RegTree.h"
#include "settings/Settings.h"
#include "support/TestEnv.h"

namespace {

const std::vector<std::string> kX = {"HKEY_CURRENT_USER", "Software", "X"};

std::string slurp(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd);
    return out;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

FilterList rulesNamed(const char* host, int count) {
    FilterList list;
    for (int i = 0; i < count; ++i) list.add(host, EXACT, ("path/" + std::to_string(i)).c_str(), "", "");
    return list;
}

// All rules of the file, or "" when it does not read completely.
std::string hostsIn(const std::string& path) {
    FilterList list;
    bool complete = false;
    try {
        loadHff(nullptr, list, path.c_str(), nullptr, 0, &complete);
    } catch (const FilterFileError&) {
        return "";
    }
    if (!complete) return "";
    std::string hosts;
    for (const Filter* r = list.f; r; r = r->next) hosts += std::string(r->name) + ",";
    return hosts;
}

enum class Fault { diskFull, readOnly };
void PrintTo(Fault f, std::ostream* os) { *os << (f == Fault::diskFull ? "disk full" : "read-only folder"); }

// Runs `check` in a child process in which `dir` is a small file system of
// its own: `prepare` writes the old files there, then the fault is made
// (the disk filled, or the folder made read-only), then `check` returns 0
// when the save failed as it must. Without the right to mount (not root),
// a file size limit stands in for the full disk and the folder's mode for
// a read-only one. Returns the child's exit code; kCannotMake when this
// kind of fault cannot be made here (root without the right to mount:
// root writes into any folder whatever its mode).
const int kCannotMake = 92;

int underFault(Fault fault, const std::string& dir, const std::function<void()>& prepare,
               const std::function<int()>& check) {
    pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        mkdir(dir.c_str(), 0700);
        bool mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
        prepare();
        if (fault == Fault::diskFull) {
            if (mounted) {
                int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
                char block[4096] = {0};
                while (write(fd, block, sizeof block) > 0) {}
                if (errno != ENOSPC) _exit(90);
                close(fd);
            } else {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit lim = {64, 64};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
        } else if (mounted) {
            if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(91);
        } else {
            if (geteuid() == 0) _exit(kCannotMake);
            chmod(dir.c_str(), 0500);
        }
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

// A value name may hold a line break (the reader takes "\n" in quotes);
// the writer must not put it into the file as it is, where it would end
// the line and let the rest of the name read as a section of its own.
TEST(StoreFaults, LineBreakInAValueNameRewritesAsAnEscape) {
    const std::string file =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"po\\nrt\"=dword:00000001\r\n"
        "\"x\\n[HKEY_CURRENT_USER\\\\Injected]\"=\"v\"\r\n";
    regfile::Tree tree;
    ASSERT_TRUE(regfile::parse(file, &tree));
    const regfile::Node* key = tree.find(kX);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->findValue("po\nrt"));
    ASSERT_TRUE(key->findValue("x\n[HKEY_CURRENT_USER\\Injected]"));

    std::string written = regfile::serialise(tree);
    regfile::Tree back;
    ASSERT_TRUE(regfile::parse(written, &back));
    EXPECT_FALSE(back.find({"HKEY_CURRENT_USER", "Injected"}));
    key = back.find(kX);
    ASSERT_TRUE(key);
    EXPECT_EQ(2u, key->values.size());
    EXPECT_TRUE(key->findValue("po\nrt"));
    EXPECT_EQ(written, regfile::serialise(back));
}

// Lines the reader has to leave out are counted (the store warns of them
// and keeps the file aside before rewriting it); what is no damage is not.
TEST(StoreFaults, DamagedLinesAreCountedAndOnlyThey) {
    const std::string head = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n";
    struct Row {
        const char* lines;
        size_t skipped;
    } rows[] = {
        {"\"a\"=dword:00000001\r\n@=\"d\"\r\n\"b\"=hex:01,02\r\n", 0},
        {"; a comment\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Old]\r\n\"gone\"=-\r\n", 0},
        {"\"a\"=dword:0000", 0},  // short but well formed
        {"\"a\"=dwo", 1},         // cut in the middle of a line
        {"\"a\"=dword:00000001\r\n\"b\"=\"unterminated\r\n\"c\"=dword:3\r\n", 1},
        {"garbage\r\n\x01\x02\x03\r\n\"ok\"=dword:1\r\n", 2},
        {"[HKEY_CURRENT_USER\\\\bad]\r\n\"lost\"=dword:1\r\n", 1},
        {"\"x\"=hex:zz,\\\r\n  01\r\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        regfile::Tree tree;
        size_t skipped = 99;
        ASSERT_TRUE(regfile::parse(head + row.lines, &tree, &skipped));
        EXPECT_EQ(row.skipped, skipped);
    }
}

class StoreFaultsOnDisk : public testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        storeDir = folderOf(reg::storePath());
        filesDir = std::string(testenv::scratchDir()) + "/faulty-files";
    }
    void expectOutcome(int rc) {
        if (rc == kCannotMake) GTEST_SKIP() << "a read-only folder needs a mount for root";
        EXPECT_EQ(0, rc);
    }
    std::string storeDir, filesDir;
};

std::string faultName(const testing::TestParamInfo<Fault>& info) {
    return info.param == Fault::diskFull ? "DiskFull" : "ReadOnlyFolder";
}

// Exit codes of the checks in the child: which promise was broken.
enum { kSaveSucceeded = 10, kWrongError, kOldFileChanged, kOldFileUnreadable, kLitterLeft };

TEST_P(StoreFaultsOnDisk, FilterFileSaveFailsAndLeavesTheOldFile) {
    const std::string file = filesDir + "/rules.hff";
    std::string before;
    expectOutcome(underFault(
        GetParam(), filesDir,
        [&] {
            saveHff(nullptr, rulesNamed("old", 20), file.c_str());
            before = slurp(file);
        },
        [&] {
            try {
                saveHff(nullptr, rulesNamed("new", 400), file.c_str());
                return int(kSaveSucceeded);
            } catch (const FilterFileError& e) {
                if (strcmp(e.what(), kHffWriteFailed) && strcmp(e.what(), kHffCreateFailed)) return int(kWrongError);
            }
            if (slurp(file) != before) return int(kOldFileChanged);
            if (hostsIn(file).find("old,") != 0) return int(kOldFileUnreadable);
            for (const std::string& name : namesIn(filesDir))
                if (name != "rules.hff" && name != "filler") return int(kLitterLeft);
            return 0;
        }));
}

TEST_P(StoreFaultsOnDisk, SettingsSaveFailsAndTheStoreKeepsItsValues) {
    std::string before;
    expectOutcome(underFault(
        GetParam(), storeDir,
        [&] {
            myPort = 1111;
            snprintf(proxname, sizeof proxname, "%s", std::string(200, 'p').c_str());
            saveGeneralSettings();
            before = slurp(reg::storePath());
        },
        [&] {
            myPort = 2222;
            snprintf(proxname, sizeof proxname, "%s", std::string(250, 'q').c_str());
            if (saveGeneralSettings()) return int(kSaveSucceeded);
            if (slurp(reg::storePath()) != before) return int(kOldFileChanged);
            myPort = 0;
            loadGeneralSettings();
            if (myPort != 1111 || proxname[0] != 'p') return int(kOldFileUnreadable);
            return 0;
        }));
}

TEST_P(StoreFaultsOnDisk, FilterStorageSaveFailsInBothModes) {
    const std::string file = filesDir + "/stored.hff";
    expectOutcome(underFault(
        GetParam(), filesDir,
        [&] {
            // The rules in a filter file in the faulty folder.
            snprintf(filterFile, sizeof filterFile, "%s", file.c_str());
            setActiveFilters(std::make_shared<FilterList>(rulesNamed("old", 20)));
            saveFilterStore();
        },
        [&] {
            setActiveFilters(std::make_shared<FilterList>(rulesNamed("new", 400)));
            if (saveFilterStore()) return int(kSaveSucceeded);
            const char* why = filterStoreError();
            if (strcmp(why, kHffWriteFailed) && strcmp(why, kHffCreateFailed)) return int(kWrongError);
            loadFilterStore();
            if (currentFilters()->count() != 20 || strcmp(currentFilters()->f->name, "old"))
                return int(kOldFileUnreadable);
            return 0;
        }));
    // The same with the rules in the settings store, in the faulty folder.
    expectOutcome(underFault(
        GetParam(), storeDir,
        [&] {
            filterFile[0] = 0;
            setActiveFilters(std::make_shared<FilterList>(rulesNamed("old", 20)));
            saveFilterStore();
        },
        [&] {
            setActiveFilters(std::make_shared<FilterList>(rulesNamed("new", 400)));
            if (saveFilterStore()) return int(kSaveSucceeded);
            if (strcmp(filterStoreError(), "Failed to write the settings store")) return int(kWrongError);
            loadFilterStore();
            if (filterFile[0] || currentFilters()->count() != 20 || strcmp(currentFilters()->f->name, "old"))
                return int(kOldFileUnreadable);
            return 0;
        }));
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFaultsOnDisk, testing::Values(Fault::diskFull, Fault::readOnly), faultName);

// A process killed while it writes a filter file leaves the old file or the
// new one, whole, never a mixture or a torn one.
TEST(StoreFaults, FilterFileOfAKilledWriterIsTheOldOrTheNew) {
    const std::string dir = std::string(testenv::scratchDir()) + "/killed";
    mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/rules.hff";
    const std::string small = "small,", large = "large,";
    std::string smallHosts, largeHosts;
    {
        FilterList a = rulesNamed("small", 5), b = rulesNamed("large", 3000);
        saveHff(nullptr, a, file.c_str());
        smallHosts = hostsIn(file);
        saveHff(nullptr, b, file.c_str());
        largeHosts = hostsIn(file);
    }
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FilterList a = rulesNamed("small", 5), b = rulesNamed("large", 3000);
            for (int i = 0;; ++i) saveHff(nullptr, i % 2 ? a : b, file.c_str());
        }
        usleep(2000 + rng() % 30000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::string hosts = hostsIn(file);
        EXPECT_TRUE(hosts == smallHosts || hosts == largeHosts) << hosts.substr(0, 80);
    }
    // What killed writers leave is their temporary file, beside the target.
    for (const std::string& name : namesIn(dir))
        if (name != "rules.hff") {
            EXPECT_NE(std::string::npos, name.find(".tmp")) << name;
            unlink((dir + "/" + name).c_str());
        }
}

// A long byte list (here 20,000 continued lines, 460 KB of data) reads
// whole. Joining its lines once cost the square of its length: a store of
// a few megabytes kept the program from starting for minutes.
TEST(StoreFaults, LongContinuedByteListReadsWhole) {
    std::string file = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"blob\"=hex:00,\\\r\n";
    const char piece[] = "  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n";
    for (int k = 0; k < 20000; ++k) file += piece;
    file += "  ff\r\n\"after\"=dword:00000007\r\n";
    regfile::Tree tree;
    size_t skipped = 1;
    ASSERT_TRUE(regfile::parse(file, &tree, &skipped));
    EXPECT_EQ(0u, skipped);
    const regfile::Node* key = tree.find(kX);
    ASSERT_TRUE(key);
    const regfile::Value* blob = key->findValue("blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(1u + 20000u * 23u + 1u, blob->data.size());
    EXPECT_EQ('\xff', blob->data.back());
    EXPECT_TRUE(key->findValue("after"));
}

// The Linux front end: the proxy engine without a window. It loads the same
// settings as the Windows program (from the REGEDIT4 store), serves on
// 127.0.0.1:port until SIGINT or SIGTERM, applies changes to the store and
// the filter file while it runs (at once on SIGHUP), prints the request
// history on standard output when asked (--history) and the status text on
// standard error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "app/linux/CommandLine.h"
#include "app/linux/Console.h"
#include "app/linux/IdleMemory.h"
#include "app/linux/LiveReload.h"
#include "app/shell/ListUpdater.h"
#include "app/shell/Shell.h"
#include "filters/FilterStore.h"
#include "net/sock.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "proxy/HttpError.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {
// Every setting group, then the filter rules, which the General group's
// filterFile names: the order the Windows build's pages load in.
void loadAllSettings() {
    loadSettingGroups();
    loadFilterStore();
}

// The signals the main loop waits for. They are blocked in every thread
// (the mask is set before the first thread starts and is inherited), so
// each one is taken by the loop's wait, at once, and never interrupts a
// worker.
sigset_t loopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Waits up to a second for one of loopSignals; 0 when none came.
int nextSignal(const sigset_t& set) {
    struct timespec second = {1, 0};
    int sig = sigtimedwait(&set, nullptr, &second);
    return sig > 0 ? sig : 0;
}
}  // namespace

int main(int argc, char** argv) {
    // Before any thread: a write to a closed connection must be an error
    // code, never a process-ending signal.
    signal(SIGPIPE, SIG_IGN);
    setUpAllocator();

    char program[1024];
    if (!plat::programFile(program, sizeof program)) snprintf(program, sizeof program, "%s", argv[0]);
    recordProcessFacts(program);

    // hushnet filters ... / config ... / --help: a command, not the proxy.
    int commandResult = runCommand(argc, argv);
    if (commandResult >= 0) return commandResult;

    // Before any thread starts: a stop or reload signal waits for the main
    // loop (one sent during start-up is taken as soon as it runs).
    const sigset_t signals = loopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    WinSock guard;
    if (!guard) {
        fprintf(stderr, "hushnet: the sockets library is not usable\n");
        return 1;
    }

    loadAllSettings();
    enabled = startEnabled;
    publishSettings();
    // A damaged settings store or filter file does not stop the proxy (it
    // runs with the built-in settings, or the rules read before the damage),
    // but the user has to hear of it.
    if (*reg::storeProblem())
        fprintf(stderr, "hushnet: warning: settings store %s: %s\n", reg::storePath(), reg::storeProblem());
    if (*filterStoreLoadProblem())
        fprintf(stderr, "hushnet: warning: filter file %s: %s\n", filterFilePath().c_str(),
                filterStoreLoadProblem());
    // The lists' copies, before the first request: no network is needed.
    for (const std::string& problem : installStoredLists())
        fprintf(stderr, "hushnet: warning: block list %s\n", problem.c_str());
    LiveReload reload;
    console::install(historyAsked(argc, argv));

    int err = 0;
    bool listening = startListening(&err);
    // The status lines printed so far come before what follows.
    console::flush();
    if (!listening) {
        char why[1024];
        describeSocketError(unsigned(err), why, sizeof why);
        fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", unsigned(myPort), why);
        return 2;
    }
    console::printListening(myPort);
    ConnectCount::show();
    // Lists whose copies have expired are updated now, the others when
    // they expire, in the background.
    if (!startListUpdater()) fprintf(stderr, "hushnet: warning: the block lists will not be updated\n");
    // Everything is loaded: the rules in force are kept packed, and the
    // store's parsed copy (the size of the whole rule list when the rules
    // live there) is read again only when the store changes.
    reg::releaseStoreCopy();

    for (;;) {
        int sig = nextSignal(signals);
        if (sig == SIGINT || sig == SIGTERM) break;
        reload.check(sig == SIGHUP);
        returnMemoryWhenIdle();
    }

    stopListening();
    console::flush();
    fflush(stdout);
    fflush(stderr);
    // Workers may still be serving connections: end the process without
    // destroying the objects they use (settings, filters, locks).
    _exit(0);
}

#include "support/TestEnv.h"

#ifndef _WIN32
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#endif

namespace testenv {

#ifdef _WIN32

void init(const char*) {}
const char* scratchDir() { return ""; }

#else

namespace {

std::string dir;
pid_t owner = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void removeDir() {
    // Forked test children share the folder; only the process that made it
    // removes it.
    if (dir.empty() || getpid() != owner) return;
    if (nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

}  // namespace

void init(const char*) {
    char tmpl[] = "/tmp/hushnet-test.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        exit(2);
    }
    dir = tmpl;
    owner = getpid();
    // One folder down, so that the store's first write makes its folder as
    // it does in a fresh home.
    setenv("HUSHNET_REGISTRY", (dir + "/hushnet/registry.reg").c_str(), 1);
    atexit(removeDir);
}

const char* scratchDir() { return dir.c_str(); }

#endif

}  // namespace testenv

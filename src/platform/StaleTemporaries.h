// Temporary files that a save writes beside the file it replaces, and that
// stay behind when the saving process is killed part-way. A later save
// removes those that no live writer can still be using, so a crash loop
// cannot fill the folder. Only names of the program's own making are
// touched; anything else beside the file is left alone.
#pragma once

namespace plat {

enum class TemporaryNaming {
    // "<file>.<process id>.tmp": the writer's process id is in the name.
    // One is stale when no running process has that id (a recycled id only
    // keeps a stale file a while longer; an age would instead guess, and a
    // slow save on a network folder can outlast any age).
    processId,
    // "<file>.<6 letters or digits>.tmp": made and removed only while the
    // writer holds the store's exclusive lock. The caller holds that lock,
    // so every such file is stale.
    underLock,
};

// Removes the stale temporaries of `target` (a path to a file) named as
// `naming` says. Failures are ignored: a file that cannot be removed now
// is tried again by the next save.
void removeStaleTemporaries(const char* target, TemporaryNaming naming);

// Whether a process with this id is running (true when that cannot be
// told, so that nothing in use is removed).
bool processRunning(unsigned long pid);
unsigned long currentProcessId();

}  // namespace plat

// The one exclusive lock of every change to the settings store and the
// filter file, across processes and threads: whoever reads what a change is
// based on and then writes the store (or the filter file) back holds it from
// that read until the write has replaced the old contents, so that two
// writers at once (two `hushnet filters add`, a command and a page's Apply)
// cannot each write back a copy without the other's change.
//
//     plat::StoreLock lock;  // before reading what will be changed
//     ... read, change, save ...
//
// It may be taken again while held (by the same thread: saves take it
// themselves, inside a command's). Take it before opening any writable key
// or reg::Batch, never inside one: the file store's own lock comes second.
//
// On Linux it is a lock (flock) on a file beside the settings store; on
// Windows a named mutex of the user's session. When the lock file cannot be
// made (a read-only folder) it holds only this process's threads: the save
// that follows fails and says so.
#pragma once

namespace plat {

class StoreLock {
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

}  // namespace plat

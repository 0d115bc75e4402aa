// The registry as a REGEDIT4 file (Linux).
//
// The whole file is the store: readers see it through a parsed copy that is
// read again whenever the file on disk has been replaced; a batch (an open
// writable key, or a reg::Batch) takes an exclusive lock on a lock file
// beside the store, reads the file again unless the copy is of the version
// on disk, applies its changes to the copy and writes the result back as
// one atomic rewrite (temporary file, fsync, rename) when the outermost
// batch ends.
#include "platform/Registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/StaleTemporaries.h"
#include "platform/posix/FileLock.h"
#include "platform/posix/RegFileFormat.h"
#include "platform/posix/RegTree.h"

namespace reg {

namespace {

const char kRoot[] = "HKEY_CURRENT_USER";
// A store bigger than this is not a settings file; it reads as unusable.
const off_t kMaxStoreBytes = 64 * 1024 * 1024;

std::string computeStorePath() {
    const char* env = getenv("HUSHNET_REGISTRY");
    if (env && *env) {
        // Made absolute once: the program changes its current directory
        // for a moment when it reads or writes a filter file.
        if (env[0] == '/') return env;
        char cwd[4096];
        return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + env : env;
    }
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/hushnet/registry.reg";
    const char* home = getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        struct passwd* pw = getpwuid(getuid());
        if (pw && pw->pw_dir) h = pw->pw_dir;
    }
    return h + "/.config/hushnet/registry.reg";
}

std::string parentDir(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p for the folders that are missing, each made private to the user.
void makeDirs(const std::string& dir) {
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) == 0) return;
    makeDirs(parentDir(dir) == dir ? std::string() : parentDir(dir));
    mkdir(dir.c_str(), 0700);
}

bool writeAll(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// What identifies one version of the file: a rewrite makes a new inode, and
// size and times tell a reused inode number apart.
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtim = {0, 0};
    struct timespec ctim = {0, 0};

    static FileId of(const struct stat& st) {
        FileId id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtim = st.st_mtim;
        id.ctim = st.st_ctim;
        return id;
    }
    bool operator==(const FileId& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtim.tv_sec == o.mtim.tv_sec && mtim.tv_nsec == o.mtim.tv_nsec &&
               ctim.tv_sec == o.ctim.tv_sec && ctim.tv_nsec == o.ctim.tv_nsec;
    }
};

// damaged: read, but some lines could not be and were left out.
enum class ReadResult { ok, damaged, missing, unrecognised, failed };

class Store {
public:
    static Store& get() {
        // Never destroyed: keys closed by other static destructors at exit
        // still find it.
        static Store* store = new Store;
        return *store;
    }

    const std::string& path() {
        std::call_once(pathOnce, [this] { configuredPath = computeStorePath(); });
        return configuredPath;
    }

    std::mutex m;

    // The current tree for reading: the batch's copy while one is open,
    // else the file as it is now. Call with `m` held.
    regfile::Tree& view() {
        if (depth == 0) refresh();
        return tree;
    }
    // The tree for changing; only within a batch. Call with `m` held.
    regfile::Tree* edit() {
        if (depth == 0) return nullptr;
        dirty = true;
        return &tree;
    }

    void begin() {
        std::unique_lock<std::mutex> lock(m);
        std::thread::id me = std::this_thread::get_id();
        idle.wait(lock, [&] { return depth == 0 || owner == me; });
        if (depth++ > 0) return;
        owner = me;
        dirty = false;
        lockFd = takeLock();
        // Under the lock the file cannot change: a copy read from this very
        // version serves the batch as it is, without reading 18 MB again.
        FileId now;
        struct stat st;
        if (stat(path().c_str(), &st) == 0) now = FileId::of(st);
        if (cacheValid && now == cached && cachedRead != ReadResult::failed) {
            batchRead = cachedRead;
            return;
        }
        batchRead = readInto(&tree, &cached);
        cachedRead = batchRead;
        cacheValid = batchRead != ReadResult::failed;
    }

    void end() {
        std::unique_lock<std::mutex> lock(m);
        if (depth == 0 || --depth > 0) return;
        bool ok = true;
        if (dirty) {
            ok = batchRead != ReadResult::failed && commit();
            if (!ok) {
                FileId id;
                readInto(&tree, &id);  // back to what the file holds
            }
            // The copy is what was written, not a reading of the file.
            cacheValid = false;
        }
        dirty = false;
        if (lockFd >= 0) close(lockFd);  // releases the flock
        lockFd = -1;
        owner = std::thread::id();
        lastOk = ok;
        lock.unlock();
        idle.notify_all();
    }

    // Drops the copy (outside a batch); the next read reads the file.
    void release() {
        if (depth > 0) return;
        regfile::Tree().roots.swap(tree.roots);
        reshaped();
        cacheValid = false;
    }

    // Counts the changes that can move keys in memory (a key made or
    // deleted, the copy read again or dropped): a key handle keeps the
    // place of its key while this stays the same. Call with `m` held.
    uint64_t shape() const { return shapeCount; }
    void reshaped() { ++shapeCount; }

    std::atomic<bool> lastOk{true};
    // What the last read of the file found; for the user's warning.
    std::atomic<ReadResult> lastRead{ReadResult::missing};

private:
    Store() = default;

    int takeLock() {
        makeDirs(parentDir(path()));
        return plat::lockFileExclusive(path() + ".lock");
    }

    // Called for every read outside a batch, so one stat() of the path
    // tells whether the file is the version last read (readFile records
    // the identity of what it opened).
    void refresh() {
        struct stat st;
        FileId now;
        if (stat(path().c_str(), &st) == 0) now = FileId::of(st);
        if (cacheValid && now == cached) return;
        cachedRead = readInto(&tree, &cached);
        cacheValid = true;
    }

    ReadResult readInto(regfile::Tree* into, FileId* id) {
        reshaped();
        ReadResult r = readFile(into, id);
        lastRead = r;
        return r;
    }

    ReadResult readFile(regfile::Tree* into, FileId* id) {
        into->roots.clear();
        *id = FileId();
        int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return ReadResult::failed;
        }
        *id = FileId::of(st);
        if (st.st_size > kMaxStoreBytes) {
            close(fd);
            return ReadResult::unrecognised;
        }
        std::string bytes;
        bytes.reserve(size_t(st.st_size));  // one buffer of the file's size, not doubled up to it
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                close(fd);
                into->roots.clear();
                return ReadResult::failed;
            }
            if (n == 0) break;
            bytes.append(buf, size_t(n));
            if (bytes.size() > size_t(kMaxStoreBytes)) break;
        }
        close(fd);
        if (bytes.empty()) return ReadResult::missing;
        size_t skipped = 0;
        if (!regfile::parse(bytes, into, &skipped)) return ReadResult::unrecognised;
        return skipped ? ReadResult::damaged : ReadResult::ok;
    }

    // The file that is replaced: the target of the store's path when that
    // is a symbolic link, so the link survives.
    std::string target() {
        struct stat st;
        if (lstat(path().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char* real = realpath(path().c_str(), nullptr);
            if (real) {
                std::string t = real;
                free(real);
                return t;
            }
        }
        return path();
    }

    bool commit() {
        std::string dest = target();
        std::string dir = parentDir(dest);
        makeDirs(dir);
        // What a writer killed part-way left; no other writer can be
        // mid-save while we hold the lock.
        if (lockFd >= 0) plat::removeStaleTemporaries(dest.c_str(), plat::TemporaryNaming::underLock);
        std::string tmp = dest + ".XXXXXX.tmp";
        std::vector<char> name(tmp.begin(), tmp.end());
        name.push_back('\0');
        int fd = mkostemps(name.data(), 4, O_CLOEXEC);  // mode 0600
        if (fd < 0) return false;
        bool ok = regfile::serialise(tree, [fd](const char* bytes, size_t size) {
            return writeAll(fd, bytes, size);
        });
        ok = ok && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok && (batchRead == ReadResult::unrecognised || batchRead == ReadResult::damaged)) {
            // Keep a file that could not be read (or not all of it) rather
            // than overwrite it.
            std::string bad = dest + ".bad";
            unlink(bad.c_str());
            if (link(dest.c_str(), bad.c_str()) != 0) rename(dest.c_str(), bad.c_str());
        }
        if (ok) ok = rename(name.data(), dest.c_str()) == 0;
        if (!ok) {
            unlink(name.data());
            return false;
        }
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }

    std::once_flag pathOnce;
    std::string configuredPath;

    regfile::Tree tree;
    FileId cached;
    bool cacheValid = false;
    ReadResult cachedRead = ReadResult::missing;
    uint64_t shapeCount = 0;

    std::condition_variable idle;
    int depth = 0;
    std::thread::id owner;
    int lockFd = -1;
    bool dirty = false;
    ReadResult batchRead = ReadResult::missing;
};

typedef std::vector<std::string> KeyPath;

bool childPath(const KeyPath& base, const char* name, KeyPath* out) {
    std::vector<std::string> parts;
    if (!regfile::splitKeyPath(name ? name : "", &parts)) return false;
    if (base.size() + parts.size() > regfile::kMaxKeyDepth + 1) return false;
    // Made in one allocation: a save opens a key per rule.
    out->clear();
    out->reserve(base.size() + parts.size());
    out->insert(out->end(), base.begin(), base.end());
    for (std::string& part : parts) out->push_back(std::move(part));
    return true;
}

// A value name that cannot go into the file (a line break would end the
// line early).
bool writableValueName(const std::string& name) {
    return name.find('\n') == std::string::npos && name.find('\r') == std::string::npos;
}

std::string valueName(const char* name) { return name ? name : ""; }

Type typeOf(uint32_t code) {
    switch (code) {
    case regfile::kRegNone: return Type::none;
    case regfile::kRegSz: return Type::sz;
    case regfile::kRegDword: return Type::dword;
    default: return Type::other;
    }
}

// What a key handle names, and where that key was found in the store's copy
// (valid while the copy keeps its shape): a long list of rules is read and
// written through handles without walking the path for every value.
struct Handle {
    KeyPath path;
    bool writable = false;
    mutable regfile::Node* node = nullptr;
    mutable uint64_t shape = 0;
};

// The key a handle names in the current copy, or null. Call with `m` held.
regfile::Node* lookup(Store& store, const Handle& h) {
    regfile::Tree& tree = store.view();
    if (h.node && h.shape == store.shape()) return h.node;
    h.node = tree.find(h.path);
    h.shape = store.shape();
    return h.node;
}

// Whether the key at `path` exists now.
bool keyExists(const KeyPath& path) {
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    return store.view().find(path) != nullptr;
}

// Where a key was found, kept while the key's handle itself is closed.
struct Place {
    regfile::Node* node = nullptr;
    uint64_t shape = 0;
};

Place placeOf(const Handle* h) { return h ? Place{h->node, h->shape} : Place{}; }

// The key named by the first `depth` parts of `path`: the known place
// while the copy keeps its shape, else found from the root. Call with `m`
// held, after view().
regfile::Node* nodeAt(Store& store, regfile::Tree& tree, const KeyPath& path, size_t depth,
                      Place known) {
    if (known.node && known.shape == store.shape()) return known.node;
    return tree.find(path, depth);
}

// Where the key at `path` is now (null node when it does not exist),
// looked for from its parent's known place; the parent is its first
// `depth` parts.
Place findBelow(const KeyPath& path, size_t depth, Place parent) {
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    regfile::Tree& tree = store.view();
    regfile::Node* node = nodeAt(store, tree, path, depth, parent);
    for (size_t i = depth; node && i < path.size(); ++i) node = node->findSubkey(path[i]);
    return Place{node, store.shape()};
}

// Starts the batch that a writable key holds for its lifetime and makes the
// key (and any missing ones above it). The first `mustExist` parts of the
// path name a parent that has to be there (a deleted parent cannot get
// subkeys), found from its known place. False, with no batch held, when
// that parent is gone; else `made` gets where the key is.
bool makeKey(const KeyPath& path, size_t mustExist, Place parent, bool* existed, Place* made) {
    Store& store = Store::get();
    store.begin();
    bool ok;
    {
        std::lock_guard<std::mutex> lock(store.m);
        regfile::Tree& tree = store.view();
        regfile::Node* node = nullptr;
        ok = mustExist == 0 || (node = nodeAt(store, tree, path, mustExist, parent)) != nullptr;
        if (ok) {
            bool was;
            if (mustExist == 0) {
                node = tree.find(path);
                was = node != nullptr;
                if (!was) node = &store.edit()->make(path);
            } else {
                was = true;
                for (size_t i = mustExist; i < path.size(); ++i) node = &node->subkey(path[i], &was);
                if (!was) store.edit();
            }
            if (!was) store.reshaped();
            if (existed) *existed = was;
            *made = Place{node, store.shape()};
        }
    }
    if (!ok) store.end();
    return ok;
}

bool setValue(const Handle& h, const char* name, uint32_t type, std::string data) {
    std::string n = valueName(name);
    if (!writableValueName(n)) return false;
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    regfile::Node* node = lookup(store, h);
    if (!node) return false;
    store.edit();
    node->setValue(n, type, std::move(data));
    return true;
}

}  // namespace

struct Key::Impl : Handle {};

Key::Key() : impl(nullptr) {}
Key::~Key() { close(); }

bool Key::isOpen() const { return impl != nullptr; }

void Key::close() {
    if (!impl) return;
    bool writable = impl->writable;
    delete impl;
    impl = nullptr;
    if (writable) Store::get().end();
}

bool Key::open(const char* path) {
    close();
    KeyPath p;
    if (!childPath(KeyPath{kRoot}, path, &p) || !keyExists(p)) return false;
    impl = new Impl;
    impl->path = std::move(p);
    return true;
}

bool Key::open(const Key& parent, const char* name) {
    KeyPath p;
    bool ok = parent.impl && childPath(parent.impl->path, name, &p);
    size_t parentDepth = parent.impl ? parent.impl->path.size() : 0;
    Place known = placeOf(parent.impl);
    close();
    if (!ok) return false;
    Place found = findBelow(p, parentDepth, known);
    if (!found.node) return false;
    impl = new Impl;
    impl->path = std::move(p);
    impl->node = found.node;
    impl->shape = found.shape;
    return true;
}

bool Key::create(const char* path, bool* existed) {
    close();
    KeyPath p;
    Place made;
    if (!childPath(KeyPath{kRoot}, path, &p) || !makeKey(p, 0, Place(), existed, &made)) return false;
    impl = new Impl;
    impl->path = std::move(p);
    impl->writable = true;
    impl->node = made.node;
    impl->shape = made.shape;
    return true;
}

bool Key::create(const Key& parent, const char* name, bool* existed) {
    KeyPath p;
    size_t parentDepth = parent.impl ? parent.impl->path.size() : 0;
    bool ok = parent.impl && childPath(parent.impl->path, name, &p);
    Place known = placeOf(parent.impl);
    close();
    Place made;
    if (!ok || !makeKey(p, parentDepth, known, existed, &made)) return false;
    impl = new Impl;
    impl->path = std::move(p);
    impl->writable = true;
    impl->node = made.node;
    impl->shape = made.shape;
    return true;
}

bool Key::readRaw(const char* name, void* buf, uint32_t size, uint32_t* got, Type* type) const {
    if (!impl) return false;
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    const regfile::Node* node = lookup(store, *impl);
    const regfile::Value* v = node ? node->findValue(valueName(name)) : nullptr;
    if (!v) return false;
    if (got) *got = uint32_t(v->data.size());
    if (type) *type = typeOf(v->type);
    if (!buf) return true;
    if (v->data.size() > size) return false;
    if (!v->data.empty()) memcpy(buf, v->data.data(), v->data.size());
    return true;
}

bool Key::writeDword(const char* name, uint32_t value) {
    if (!impl || !impl->writable) return false;
    std::string data;
    for (int b = 0; b < 4; ++b) data += char((value >> (8 * b)) & 0xFF);
    return setValue(*impl, name, regfile::kRegDword, data);
}

bool Key::writeText(const char* name, const char* text) {
    if (!impl || !impl->writable || !text) return false;
    return setValue(*impl, name, regfile::kRegSz, std::string(text, strlen(text) + 1));
}

bool Key::deleteValue(const char* name) {
    if (!impl || !impl->writable) return false;
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    regfile::Node* node = lookup(store, *impl);
    if (!node || !node->findValue(valueName(name))) return false;
    store.edit();
    return node->removeValue(valueName(name));
}

bool Key::enumKey(uint32_t index, char* name, uint32_t size) const {
    if (!impl) return false;
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    const regfile::Node* node = lookup(store, *impl);
    if (!node || index >= node->subkeys.size()) return false;
    const std::string& n = node->subkeys[index].name;
    if (n.size() + 1 > size) return false;
    memcpy(name, n.c_str(), n.size() + 1);
    return true;
}

bool Key::deleteKey(const char* name) {
    KeyPath p;
    // The empty name would be this key itself; RegDeleteKey is for subkeys.
    if (!impl || !name || !*name || !childPath(impl->path, name, &p)) return false;
    // Deleting needs no write access on this key, as with RegDeleteKey,
    // but it is a change to the store all the same.
    Batch batch;
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    regfile::Node* parent = store.view().find(p, p.size() - 1);
    regfile::Node* victim = parent ? parent->findSubkey(p.back()) : nullptr;
    if (!victim || !victim->subkeys.empty()) return false;
    store.edit();
    store.reshaped();
    return parent->removeSubkey(p.back());
}

Batch::Batch() { Store::get().begin(); }
Batch::~Batch() { Store::get().end(); }
bool Batch::lastCommitOk() { return Store::get().lastOk; }

const char* storePath() { return Store::get().path().c_str(); }

void makeStoreFolder() { makeDirs(parentDir(Store::get().path())); }

const char* storeProblem() {
    Store& store = Store::get();
    {
        // Reads the file now if nothing has yet.
        std::lock_guard<std::mutex> lock(store.m);
        store.view();
    }
    switch (store.lastRead.load()) {
    case ReadResult::unrecognised:
        return "not a settings file; the built-in settings are in use (the next save keeps this file "
               "with .bad added to its name)";
    case ReadResult::failed:
        return "cannot be read; the built-in settings are in use";
    case ReadResult::damaged:
        return "some lines are damaged and were left out; the settings they held have their built-in values "
               "(the next save keeps this file with .bad added to its name)";
    default:
        return "";
    }
}

void releaseStoreCopy() {
    Store& store = Store::get();
    std::lock_guard<std::mutex> lock(store.m);
    store.release();
}

const char* storeDamage() {
    storeProblem();  // reads the file now if nothing has yet
    switch (Store::get().lastRead.load()) {
    case ReadResult::unrecognised: return "not a settings file";
    case ReadResult::failed: return "cannot be read";
    case ReadResult::damaged: return "some lines are damaged";
    default: return "";
    }
}

}  // namespace reg

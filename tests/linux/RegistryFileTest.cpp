// The Linux registry file: its format, and the store's promises about the
// file (atomic rewrites, one per batch, no lost changes between processes,
// unreadable files never crash and are not silently lost).
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/posix/RegFileFormat.h"

namespace {

using regfile::Node;
using regfile::Tree;
using regfile::Value;

// The same key as kKeyPath, spelled for the store: reg::Key is given the path below
// HKEY_CURRENT_USER, while the file and the parsed tree also name the hive. Change both together,
// or the tests write one key and look at another.
const char kKey[] = "Software\\Larkspire\\HushnetTest";
const std::vector<std::string> kKeyPath = {"HKEY_CURRENT_USER", "Software", "Larkspire",
                                           "HushnetTest"};

// A file that cannot be opened and an empty one both give "", and a read error simply ends the
// text there. Where that difference matters, a test has to check for the file some other way.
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

// Writes in place, unlike the store, which replaces its file by a rename. The ASSERTs are why this
// returns void, and a failed one leaves only this helper: the calling test runs on.
void spit(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
    close(fd);
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// UTF-8 (up to three-byte sequences) to UTF-16LE with its byte order mark.
std::string utf16le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        // Held as unsigned char, because a plain char may be signed: a byte such as 0xC3 would
        // then be negative and pass as ASCII in the test below.
        unsigned char c = utf8[i];
        uint32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if (c < 0xE0) {
            // For example C3 B8 gives (0x03 << 6) | 0x38 = 0xF8, which goes out as the bytes F8
            // 00, low byte first.
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            i += 2;
        } else {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            i += 3;
        }
        out += char(cp & 0xFF);
        out += char(cp >> 8);
    }
    return out;
}

// Expects bare line feeds. Text that already has CRLF would come out with two carriage returns per
// line.
std::string crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Null means that either the key or the value is missing. The name "" asks for the key's default
// value, the one the file writes as "@". The result points into the tree, so the tree has to
// outlive it.
const Value* valueAt(const Tree& t, const std::vector<std::string>& path, const char* name) {
    const Node* n = t.find(path);
    return n ? n->findValue(name) : nullptr;
}

// Copies the bytes in the machine's own order, so the tests count on a little-endian machine:
// 0x1f90 becomes 90 1F 00 00, the order in which the tree keeps a dword's data.
std::string dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// ---- format ----------------------------------------------------------------

TEST(RegFileFormat, WritesWhatRegeditExports) {
    Tree t;
    Node& hushnet = t.make({"HKEY_CURRENT_USER", "Software", "Larkspire", "Hushnet"});
    hushnet.setValue("port", regfile::kRegDword, dword(0x1f90));
    // The data of a text includes its terminator. The quoted form in the file leaves it out, and
    // the reader puts it back.
    hushnet.setValue("viaText", regfile::kRegSz, std::string("say \"hi\" C:\\dir\\") + '\0');
    // Set third but expected first in its section: the writer puts the default value ahead of the
    // named ones, which keep the order in which they were set.
    hushnet.setValue("", regfile::kRegSz, std::string("def") + '\0');
    hushnet.setValue("Say \"x\"", regfile::kRegDword, dword(0xDEADBEEF));
    hushnet.subkey("filters");

    // Each key below the hive gets a section of its own, even without values, as Software,
    // Larkspire and filters show. The hive by itself gets none.
    EXPECT_EQ("REGEDIT4\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Larkspire]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet]\r\n"
              "@=\"def\"\r\n"
              "\"port\"=dword:00001f90\r\n"
              "\"viaText\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"\r\n"
              "\"Say \\\"x\\\"\"=dword:deadbeef\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters]\r\n"
              "\r\n",
              regfile::serialise(t));
}

// Keys have to match in order, but values are looked up by name, since writing moves the default
// value to the front. The lookup ignores case, so the names are compared again to notice a change
// of case.
bool sameTree(const std::vector<Node>& a, const std::vector<Node>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].values.size() != b[i].values.size()) return false;
        for (const Value& v : a[i].values) {
            const Value* w = b[i].findValue(v.name);
            if (!w || w->name != v.name || w->type != v.type || w->data != v.data) return false;
        }
        if (!sameTree(a[i].subkeys, b[i].subkeys)) return false;
    }
    return true;
}

TEST(RegFileFormat, EveryValueReadsBackAsWritten) {
    Tree t;
    Node& k = t.make(kKeyPath);
    std::string blob;
    // 7 and 256 share no factor, so the first 256 steps already produce every byte value once. At
    // 300 bytes the hex list is also far too long for one line and has to be continued.
    for (int i = 0; i < 300; ++i) blob += char(i * 7);
    k.setValue("blob", regfile::kRegBinary, blob);
    k.setValue("empty binary", regfile::kRegBinary, "");
    k.setValue("expand", regfile::kRegExpandSz, std::string("%\0P\0\0\0", 6));
    k.setValue("multi", 7, std::string("a\0b\0\0", 5));
    k.setValue("qword", 0xb, std::string("\1\2\3\4\5\6\7\x08", 8));
    k.setValue("none", regfile::kRegNone, "");
    // A quoted text implies one terminator at its end. Data without a terminator, or with a zero
    // in the middle as in "inner nul", would change if it were written that way, so it has to come
    // back intact by another form.
    k.setValue("unterminated", regfile::kRegSz, "abc");
    k.setValue("two lines", regfile::kRegSz, std::string("a\r\nb") + '\0');
    k.setValue("inner nul", regfile::kRegSz, std::string("a\0b\0", 4));
    // Two bytes under the dword type: the dword: form stands for four, so writing this value with
    // it would change its length.
    k.setValue("short dword", regfile::kRegDword, "\1\2");
    k.setValue("back\\slash", regfile::kRegSz, std::string("\\\\") + '\0');
    k.setValue("high bytes", regfile::kRegSz, std::string("\xC3\xB8\xFF") + '\0');
    k.subkey("child").subkey("grandchild");
    Node& other = t.make({"HKEY_LOCAL_MACHINE", "Software", "Other"});
    other.setValue("x", regfile::kRegDword, dword(1));

    std::string bytes = regfile::serialise(t);
    Tree back;
    ASSERT_TRUE(regfile::parse(bytes, &back));
    EXPECT_TRUE(sameTree(t.roots, back.roots)) << bytes;
    // The limit of 80 characters leaves out the CRLF. The names in this tree are short, so a
    // longer line here would be a byte list that was not broken.
    for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        EXPECT_LE(end - start, 80u) << bytes.substr(start, end - start);
}

TEST(RegFileFormat, ReadsVersion5ExportsInUtf16AndUtf8) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; exported for the test\n"
        "[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet]\n"
        "@=\"Standard\"\n"
        "\"proxyHost\"=\"pr\xC3\xB8xy.example\"\n"
        "\"port\" = dword:00002328\n"
        "\"blob\"=hex:01,02,\\\n"
        "  03,04\n"
        "\"gone\"=-\n"
        "\n"
        "[-HKEY_CURRENT_USER\\Software\\Old]\n"
        "\"ignored\"=\"x\"\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters\\example.com]\n"
        "\"host\"=\"example.com\"\n";
    const std::vector<std::string> hushnet = {"HKEY_CURRENT_USER", "Software", "Larkspire",
                                              "Hushnet"};
    // One text in three encodings and line endings, each of which must give the same tree. Text in
    // the tree is UTF-8 whatever the file used, so the UTF-16 form has to be converted back to C3
    // B8.
    struct Form {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"UTF-16LE, CRLF", utf16le(crlf(text))},
        {"UTF-8 with mark, LF", "\xEF\xBB\xBF" + text},
        {"UTF-8, CRLF", crlf(text)},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        Tree t;
        ASSERT_TRUE(regfile::parse(f.bytes, &t));
        // Asked for in lower case though the file says proxyHost, and EXAMPLE.COM below is a key
        // written as example.com: names of values and keys are both matched without regard to
        // case.
        const Value* v = valueAt(t, hushnet, "proxyhost");
        ASSERT_TRUE(v);
        EXPECT_EQ(std::string("pr\xC3\xB8xy.example") + '\0', v->data);
        ASSERT_TRUE(valueAt(t, hushnet, ""));
        EXPECT_EQ(std::string("Standard") + '\0', valueAt(t, hushnet, "")->data);
        ASSERT_TRUE(valueAt(t, hushnet, "port"));
        EXPECT_EQ(dword(9000), valueAt(t, hushnet, "port")->data);
        ASSERT_TRUE(valueAt(t, hushnet, "blob"));
        // The list is split after 02 by a backslash. The reader has to drop the line end and the
        // next line's indentation to get four bytes.
        EXPECT_EQ(std::string("\1\2\3\4"), valueAt(t, hushnet, "blob")->data);
        // A "-" after the equals sign, or in front of a section's path, marks a deletion. Reading
        // one creates neither the value nor the key, and the lines under a deleted section go with
        // it.
        EXPECT_FALSE(valueAt(t, hushnet, "gone"));
        EXPECT_FALSE(t.find({"HKEY_CURRENT_USER", "Software", "Old"}));
        std::vector<std::string> rule = hushnet;
        rule.push_back("filters");
        rule.push_back("EXAMPLE.COM");
        EXPECT_TRUE(valueAt(t, rule, "host"));
    }
}

// Each bad line stands between two good ones. The reader must still return true, make no value "a"
// from the bad line, and keep its place in the file for what follows.
TEST(RegFileFormat, MalformedLinesAreSkippedAndTheRestIsRead) {
    const std::string badLines[] = {
        "\"a\"=\"unterminated",
        "\"a\"=dword:123456789",
        "\"a\"=dword:",
        "\"a\"=dword:12x",
        "\"a\"=hex:1,zz,3",
        "\"a\"=hex:123",
        "\"a\"=hex(zz):00",
        "\"a\"=hex(1:00",
        "\"a\"=hexagon",
        "\"a\"=\"x\" trailing",
        "\"a\"",
        "\"a\"=",
        "\"a=\"x\"",
        "a=1",
        "@",
        "\"a\"=hex:01,\\",  // a continuation that never ends properly
        std::string(100000, '"'),
    };
    for (const std::string& bad : badLines) {
        SCOPED_TRACE(bad.substr(0, 60));
        std::string file = std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Larkspire\\"
                                       "HushnetTest]\r\n\"before\"=dword:00000001\r\n") +
                           bad + "\r\n\"after\"=dword:00000002\r\n";
        Tree t;
        ASSERT_TRUE(regfile::parse(file, &t));
        EXPECT_FALSE(valueAt(t, kKeyPath, "a"));
        EXPECT_TRUE(valueAt(t, kKeyPath, "before"));
        // A line with a backslash may be joined to the one after it, which then takes "after"
        // along, so "after" is required only for the other lines.
        if (bad.find('\\') == std::string::npos) {
            EXPECT_TRUE(valueAt(t, kKeyPath, "after"));
        }
    }

    // With the hive this makes a path of 601 names, more than the reader accepts. The last row
    // below does the same for a single name, with 256 characters where 255 are allowed.
    std::string deep = "[HKEY_CURRENT_USER";
    for (int i = 0; i < 600; ++i) deep += "\\k";
    const std::string badSections[] = {
        "[HKEY_CURRENT_USER\\Software",  "[\\HKEY_CURRENT_USER\\x]", "[HKEY_CURRENT_USER\\\\x]",
        "[]",                            "[x] junk",                 deep + "]",
        "[HKEY_CURRENT_USER\\" + std::string(256, 'n') + "]",
    };
    for (const std::string& bad : badSections) {
        SCOPED_TRACE(bad.substr(0, 60));
        std::string file = "REGEDIT4\r\n\r\n" + bad +
                           "\r\n\"lost\"=dword:00000001\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Larkspire\\HushnetTest]\r\n"
                           "\"good\"=dword:00000001\r\n";
        Tree t;
        ASSERT_TRUE(regfile::parse(file, &t));
        EXPECT_TRUE(valueAt(t, kKeyPath, "good"));
        // A value under a refused section has no key to belong to. Searching the whole tree as
        // text shows that it was not attached to some other key instead.
        EXPECT_EQ(std::string::npos, regfile::serialise(t).find("lost"));
    }
}

TEST(RegFileFormat, FilesWithoutAKnownHeaderReadAsEmpty) {
    // The third and fourth rows would be good files but for a wrong or absent header. The last
    // three are cut short: a mark with nothing after it, a mark with half a UTF-16 unit, and part
    // of a UTF-8 mark.
    const std::string notRegistry[] = {
        "",
        "\r\n\r\n",
        "REGEDIT5\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=dword:00000001\r\n",
        "[HKEY_CURRENT_USER\\x]\r\n\"a\"=dword:00000001\r\n",
        std::string("\0\1\2\3\xff\xfe", 6),
        "\xFF\xFE",
        "\xFF\xFE\x52",
        "\xEF\xBB",
    };
    for (const std::string& bytes : notRegistry) {
        Tree t;
        EXPECT_FALSE(regfile::parse(bytes, &t));
        EXPECT_TRUE(t.roots.empty());
    }
}

// Random damage to a good file never crashes the reader, and whatever it
// reads, the writer writes in a form that reads back the same.
TEST(RegFileFormat, DamagedFilesReadSafelyAndWhatIsReadRewritesStably) {
    const std::string good = crlf(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet]\n@=\"d\"\n"
        "\"port\"=dword:00001f90\n\"viaText\"=\"a \\\"b\\\" \\\\c\"\n"
        "\"blob\"=hex:01,02,03,\\\n  04,05\n\"e\"=hex(2):25,00,50,00,00,00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters\\x]\n\"host\"=\"x\"\n");
    const char alphabet[] = "[]\\\"@=:,-;()\r\n\t hexdword0123456789abcdefABCDEF";
    // The seed is fixed, so each run makes the same damage and a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = round % 7 == 0 ? utf16le(good) : good;
        int edits = 1 + int(rng() % 8);
        // Truncating at position 0 empties the string. Without the check for that, the next edit
        // would divide by zero in rng() % bytes.size().
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] = char(rng()); break;
            case 1: bytes.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            case 2: bytes.erase(at, 1 + rng() % 8); break;
            case 3: bytes.resize(at); break;
            }
        }
        Tree first;
        // The result does not matter here: a refused file leaves an empty tree, and even that must
        // be written as a file with a header that parses again.
        regfile::parse(bytes, &first);
        std::string written = regfile::serialise(first);
        Tree second;
        ASSERT_TRUE(regfile::parse(written, &second));
        ASSERT_TRUE(sameTree(first.roots, second.roots)) << written;
        // sameTree does not look at the order of values, so the bytes are compared as well.
        // Reading and writing once more must change nothing at all.
        ASSERT_EQ(written, regfile::serialise(second));
    }
}

// ---- the store -------------------------------------------------------------

class RegistryFileTest : public testing::Test {
protected:
    // Members are initialised in the order they are declared, and dir is worked out from path, so
    // path has to stay first.
    std::string path = reg::storePath();
    std::string dir = dirOf(path);

    void SetUp() override {
        mkdir(dir.c_str(), 0700);  // for the tests that write the file themselves
        clean();
    }
    void TearDown() override { clean(); }

    // Run before and after each test, so that none sees another's values or kept-aside file. Files
    // that are already gone do no harm, and the lock files stay where they are.
    void clean() {
        unlink(path.c_str());
        unlink((path + ".bad").c_str());
    }

    // The save happens when key goes out of scope, so each call is one rewrite of the file, unless
    // a batch is open around it.
    static void writeValue(const char* name, uint32_t v) {
        reg::Key key;
        ASSERT_TRUE(key.create(kKey));
        ASSERT_TRUE(key.writeDword(name, v));
    }

    // The default answer for a missing key or value is 0xFFFFFFFF, so a test that tells the two
    // apart must not store that number itself.
    static uint32_t readValue(const char* name, uint32_t missing = 0xFFFFFFFF) {
        reg::Key key;
        uint32_t v = missing;
        if (key.open(kKey)) key.readDword(name, &v);
        return v;
    }

    // Files in the store's folder other than the store and its lock.
    std::vector<std::string> strayFiles() {
        // The kept-aside ".bad" file counts as stray too, and so does any temporary a save leaves
        // behind. The names come in the folder's own order, which is not sorted.
        std::vector<std::string> out;
        DIR* d = opendir(dir.c_str());
        if (!d) return out;
        std::string base = path.substr(path.rfind('/') + 1);
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != base && n != base + ".lock" &&
                n != base + ".update.lock")
                out.push_back(n);
        }
        closedir(d);
        return out;
    }

    // How many times the store file was replaced while `work` ran.
    int rewritesDuring(const std::function<void()>& work) {
        // Without IN_NONBLOCK the read loop below would wait for ever once the queue is empty.
        // With it, read fails at that point and the loop ends.
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd, 0);
        // The folder is watched rather than the file, because a replaced file is a new one that a
        // watch on the old would not follow. IN_MOVED_TO reports a rename onto the name, and
        // IN_CLOSE_WRITE shows up a store that was written directly.
        EXPECT_GE(inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        work();
        std::string base = path.substr(path.rfind('/') + 1);
        int count = 0;
        alignas(struct inotify_event) char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<struct inotify_event*>(p);
                // Events for lock files and temporaries arrive as well. Only those bearing the
                // store's own name count.
                if (ev->len && base == ev->name) {
                    EXPECT_TRUE(ev->mask & IN_MOVED_TO) << "the store was written in place";
                    ++count;
                }
                // Records vary in length: ev->len bytes of padded name follow the fixed part, and
                // the next record starts after them.
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
        close(fd);
        return count;
    }
};

TEST_F(RegistryFileTest, TheStoreIsARegeditFileOnlyTheUserCanRead) {
    // Start as in a fresh home, with no folder yet (other tests may have
    // made it; rmdir only takes it when nothing else is left in it).
    unlink((path + ".lock").c_str());
    unlink((path + ".update.lock").c_str());
    ASSERT_TRUE(rmdir(dir.c_str()) == 0 || errno == ENOENT) << strerror(errno);
    writeValue("port", 8080);
    std::string bytes = slurp(path);
    EXPECT_EQ(0u, bytes.find("REGEDIT4\r\n\r\n")) << bytes;
    EXPECT_NE(std::string::npos,
              bytes.find("[HKEY_CURRENT_USER\\Software\\Larkspire\\HushnetTest]\r\n"
                         "\"port\"=dword:00001f90\r\n"))
        << bytes;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(RegistryFileTest, ReadsAnExportFromRegeditAndSeesTheFileReplaced) {
    spit(path, utf16le(crlf("Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Larkspire\\HushnetTest]\n"
                            "\"proxyHost\"=\"proxy.example\"\n\"port\"=dword:00002328\n")));
    reg::Key key;
    ASSERT_TRUE(key.open(kKey));
    char host[256] = "";
    EXPECT_TRUE(key.readText("proxyHost", host, sizeof host));
    EXPECT_STREQ("proxy.example", host);
    EXPECT_EQ(9000u, readValue("port"));

    // Another program replaces the file: the next read sees the new one.
    std::string tmp = path + ".other";
    spit(tmp, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Larkspire\\HushnetTest]\r\n"
              "\"port\"=dword:00000050\r\n");
    ASSERT_EQ(0, rename(tmp.c_str(), path.c_str()));
    // 0x50 is 80. Below, key was opened before the file was replaced, and it too must read the new
    // file, where proxyHost no longer exists.
    EXPECT_EQ(80u, readValue("port"));
    EXPECT_FALSE(key.readText("proxyHost", host, sizeof host));
}

// The program lets go of its parsed copy once it has loaded: nothing
// written is lost by that, open keys read on from the file, and inside a
// batch the copy holding the batch's changes is kept.
TEST_F(RegistryFileTest, LettingGoOfTheParsedCopyLosesNothing) {
    writeValue("port", 8080);
    reg::Key reader;
    ASSERT_TRUE(reader.open(kKey));
    reg::releaseStoreCopy();
    uint32_t v = 0;
    EXPECT_TRUE(reader.readDword("port", &v));
    EXPECT_EQ(8080u, v);
    {
        // The writable key holds a batch open until the end of this block. "a" is not yet in the
        // file when the copy is released, so dropping the copy at that point would lose it.
        reg::Key key;
        ASSERT_TRUE(key.create(kKey));
        ASSERT_TRUE(key.writeDword("a", 1));
        reg::releaseStoreCopy();
        ASSERT_TRUE(key.writeDword("b", 2));
    }
    // Can only be asked once the key is closed, since that is when the changes are saved.
    EXPECT_TRUE(reg::Batch::lastCommitOk());
    reg::releaseStoreCopy();
    EXPECT_EQ(1u, readValue("a"));
    EXPECT_EQ(2u, readValue("b"));
    EXPECT_EQ(8080u, readValue("port"));
}

TEST_F(RegistryFileTest, TextsNeedTheirTerminatorWithinTheBuffer) {
    // Gives n bytes of 'a' and one last byte, so n + 1 in all: hex(254, false) is 255 bytes ending
    // in 'b'.
    auto hex = [](size_t n, bool terminated) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "61,";
        s += terminated ? "00" : "62";
        return s;
    };
    spit(path, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Larkspire\\HushnetTest]\r\n"
               "\"fits\"=hex(1):" + hex(254, false) + "\r\n"  // 255 bytes, no terminator
               "\"full\"=hex(1):" + hex(255, false) + "\r\n"  // 256 bytes, no terminator
               "\"nul255\"=hex(1):" + hex(255, true) + "\r\n"  // 256 bytes with it
               "\"inner\"=hex(1):61,00,62,00\r\n"
               "\"expand\"=hex(2):61,00\r\n"
               "\"bin4\"=hex:01,02,03,04\r\n");
    reg::Key key;
    ASSERT_TRUE(key.open(kKey));
    char buf[256];
    // 255 bytes without a terminator leave room for one in the 256-byte buffer, so the read
    // succeeds. "full" has 256 and leaves none, while "nul255" has 256 with its own terminator and
    // fits exactly.
    EXPECT_TRUE(key.readText("fits", buf, sizeof buf));
    EXPECT_EQ(std::string(254, 'a') + "b", buf);
    // A marker to show that a refused read leaves the caller's buffer as it was.
    strcpy(buf, "kept");
    EXPECT_FALSE(key.readText("full", buf, sizeof buf));
    EXPECT_STREQ("kept", buf);
    EXPECT_TRUE(key.readText("nul255", buf, sizeof buf));
    EXPECT_EQ(std::string(255, 'a'), buf);
    EXPECT_TRUE(key.readText("inner", buf, sizeof buf));
    EXPECT_STREQ("a", buf);
    EXPECT_FALSE(key.readText("expand", buf, sizeof buf));
    uint32_t v = 0;
    // Any four bytes will do for a dword, whatever their type. 01 02 03 04 is read low byte first,
    // which gives 0x04030201.
    EXPECT_TRUE(key.readDword("bin4", &v));
    EXPECT_EQ(0x04030201u, v);
    reg::Type type = reg::Type::none;
    // With no buffer and no size this asks only for the type, and succeeds although no data is
    // fetched.
    EXPECT_TRUE(key.readRaw("bin4", nullptr, 0, nullptr, &type));
    EXPECT_EQ(reg::Type::other, type);
}

TEST_F(RegistryFileTest, ValuesAndHivesTheProgramDoesNotUseSurviveARewrite) {
    // Spelled just as the writer spells them, since they are searched for word for word after the
    // rewrite.
    const std::string kept[] = {
        "\"path\"=hex(2):25,00,50,00,00,00",
        "@=\"default text\"",
        "\"blob\"=hex:de,ad",
    };
    spit(path, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n\"x\"=dword:00000007\r\n"
               "\r\n[HKEY_CURRENT_USER\\Software\\Larkspire\\HushnetTest]\r\n" +
                   kept[0] + "\r\n" + kept[1] + "\r\n" + kept[2] + "\r\n");
    writeValue("port", 1);
    std::string bytes = slurp(path);
    for (const std::string& line : kept) EXPECT_NE(std::string::npos, bytes.find(line + "\r\n")) << bytes;
    EXPECT_NE(std::string::npos,
              bytes.find("[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n\"x\"=dword:00000007\r\n"));
}

TEST_F(RegistryFileTest, AnUnreadableFileReadsAsMissingAndIsKeptAsideOnTheNextWrite) {
    // The second line would be a good value in a proper file. Without a known header none of it
    // may be used, so port reads as missing rather than 80.
    const std::string junk = "this is not a registry file\n\"port\"=dword:00000050\n";
    spit(path, junk);
    reg::Key key;
    EXPECT_FALSE(key.open(kKey));
    EXPECT_EQ(0xFFFFFFFFu, readValue("port"));

    writeValue("port", 8080);
    EXPECT_EQ(8080u, readValue("port"));
    EXPECT_EQ(junk, slurp(path + ".bad"));
    Tree t;
    EXPECT_TRUE(regfile::parse(slurp(path), &t));
}

TEST_F(RegistryFileTest, KeyNamesLongerThan255CharactersAreRefused) {
    reg::Key key, sub;
    ASSERT_TRUE(key.create(kKey));
    EXPECT_TRUE(sub.create(key, std::string(255, 'k').c_str()));
    EXPECT_FALSE(sub.create(key, std::string(256, 'k').c_str()));
    EXPECT_FALSE(sub.create(key, "line\nbreak"));
    EXPECT_FALSE(key.writeDword("line\nbreak", 1));
}

TEST_F(RegistryFileTest, EachWritableKeyOrBatchIsOneRewrite) {
    // Makes the file and the key beforehand, so that the counts below come from the changes alone.
    writeValue("seed", 1);
    EXPECT_EQ(1, rewritesDuring([] {
        reg::Key key;
        ASSERT_TRUE(key.create(kKey));
        for (int i = 0; i < 10; ++i) key.writeDword(("v" + std::to_string(i)).c_str(), i);
        reg::Key sub;  // a key opened inside joins the outer one
        ASSERT_TRUE(sub.create(key, "filters\\rule"));
        sub.writeText("host", "example.com");
        // Closing the inner key must not save yet: the outer one is still open and has another
        // change to come.
        sub.close();
        key.deleteValue("v0");
    }));
    EXPECT_EQ(1, rewritesDuring([] {
        // Both writeValue calls open and close a writable key of their own, yet nothing is saved
        // until the batch goes out of scope. The deletion through a key opened only for reading is
        // part of the same rewrite.
        reg::Batch batch;
        writeValue("a", 1);
        writeValue("b", 2);
        reg::Key reader;
        ASSERT_TRUE(reader.open(kKey));
        reader.deleteKey("filters\\rule");
    }));
    EXPECT_EQ(0, rewritesDuring([] {
        reg::Key key;
        ASSERT_TRUE(key.create(kKey));  // exists: nothing changes
        uint32_t v;
        key.readDword("a", &v);
        reg::Key reader;
        reader.open(kKey);
        // A deletion that finds nothing changes nothing, so it must not cause a rewrite either.
        EXPECT_FALSE(reader.deleteKey("no such key"));
    }));
    EXPECT_TRUE(reg::Batch::lastCommitOk());
    EXPECT_EQ(2u, readValue("b"));
    EXPECT_EQ(0xFFFFFFFFu, readValue("v0"));
}

TEST_F(RegistryFileTest, AFailedWriteLeavesTheOldFileAndIsReported) {
    writeValue("port", 8080);
    const std::string before = slurp(path);
    // The size limit would stay with the process and spoil later tests, so it is set in a child.
    // The child leaves with _exit, which skips the test framework's own shutdown, and its code
    // tells which step went wrong.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file size limit makes every write of the new file fail.
        signal(SIGXFSZ, SIG_IGN);
        // 16 bytes is less than any store with a value in it. With SIGXFSZ ignored, writing past
        // the limit fails with an error instead of killing the process.
        struct rlimit lim = {16, 16};
        setrlimit(RLIMIT_FSIZE, &lim);
        {
            reg::Key key;
            if (!key.create(kKey) || !key.writeDword("port", 9000)) _exit(10);
        }
        if (reg::Batch::lastCommitOk()) _exit(11);
        if (readValue("port") != 8080) _exit(12);  // the process sees the old value too
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, slurp(path));
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(RegistryFileTest, AKilledWriterLeavesTheOldOrTheNewSettingsNeverAMix) {
    const int kValues = 30;
    // True only if all 30 values are there, four bytes long and equal. A gen of -1 means that no
    // value has been seen yet, and *generation is set only on success.
    auto consistent = [&](const std::string& bytes, int* generation) {
        Tree t;
        if (!regfile::parse(bytes, &t)) return false;
        int gen = -1;
        for (int i = 0; i < kValues; ++i) {
            const Value* v = valueAt(t, kKeyPath, ("v" + std::to_string(i)).c_str());
            if (!v || v->data.size() != 4) return false;
            int g;
            memcpy(&g, v->data.data(), 4);
            if (gen >= 0 && g != gen) return false;
            gen = g;
        }
        *generation = gen;
        return true;
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        clean();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child saves one generation after another until it is killed. All 30 values and the
        // padding go through one key, so they reach the file together when it closes at the end of
        // each turn.
        if (pid == 0) {
            for (uint32_t gen = 0;; ++gen) {
                reg::Key key;
                if (!key.create(kKey)) _exit(1);
                // A growing and shrinking text, so that the file's size changes.
                key.writeText("padding", std::string(gen * 37 % 3000, 'p').c_str());
                for (int i = 0; i < kValues; ++i)
                    key.writeDword(("v" + std::to_string(i)).c_str(), gen);
            }
        }
        // Waits for the child's first save, since clean() has just removed the store and the
        // checks below need a file to read.
        struct stat st;
        while (stat(path.c_str(), &st) != 0) usleep(1000);
        // Meanwhile the file is always one whole generation, and so is what
        // this process reads within a batch (which holds the lock).
        for (int reads = 0; reads < 20; ++reads) {
            int gen = -1;
            EXPECT_TRUE(consistent(slurp(path), &gen));
            // Ends with each turn of the loop, which gives the lock back and lets the child go on
            // writing. slurp above takes no lock and counts only on the file being replaced whole.
            reg::Batch snapshot;
            reg::Key key;
            ASSERT_TRUE(key.open(kKey));
            uint32_t first = 0, last = 0;
            ASSERT_TRUE(key.readDword("v0", &first));
            ASSERT_TRUE(key.readDword(("v" + std::to_string(kValues - 1)).c_str(), &last));
            EXPECT_EQ(first, last);
        }
        // A random wait of up to 20 ms lets the kill fall at different points of a save.
        usleep(rng() % 20000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        int gen = -1;
        EXPECT_TRUE(consistent(slurp(path), &gen));
    }
    // What the killed writers left (and one more such temporary, so the
    // case is there every run) goes with the next save; a file of the
    // user's beside the store stays.
    std::string base = path.substr(path.rfind('/') + 1);
    for (const char* name : {".Q7w2E9.tmp", ".backup"}) {
        FILE* f = fopen((path + name).c_str(), "w");
        ASSERT_TRUE(f);
        fclose(f);
    }
    writeValue("after", 1);
    // The two made-up names differ in their ending: the one in the style of a temporary has to go,
    // while ".backup" has to stay although it also begins with the store's name.
    EXPECT_EQ(strayFiles(), std::vector<std::string>{base + ".backup"});
    unlink((path + ".backup").c_str());
}

TEST_F(RegistryFileTest, TwoProcessesChangingTheStoreLoseNothing) {
    const int kRounds = 150;
    writeValue("shared", 0);
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            const char* own = p == 0 ? "first" : "second";
            for (int i = 0; i < kRounds; ++i) {
                // The key holds the store's lock from create until it goes out of scope, which
                // makes reading and adding one step. Otherwise both processes could read 5 and
                // both write 6, and one of the 300 additions to "shared" would be lost.
                reg::Key key;
                if (!key.create(kKey)) _exit(1);
                uint32_t mine = 0, shared = 0;
                key.readDword(own, &mine);
                key.readDword("shared", &shared);
                key.writeDword(own, mine + 1);
                key.writeDword("shared", shared + 1);
            }
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(uint32_t(kRounds), readValue("first"));
    EXPECT_EQ(uint32_t(kRounds), readValue("second"));
    EXPECT_EQ(uint32_t(2 * kRounds), readValue("shared"));
}

TEST_F(RegistryFileTest, ASymbolicLinkToTheStoreStaysALink) {
    // A rename onto the link's own name would replace the link with a plain file and leave the
    // target old, so the save has to follow the link and replace what it points to.
    std::string target = dir + "/elsewhere.reg";
    spit(target, "REGEDIT4\r\n\r\n");
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    writeValue("port", 8080);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the target.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, slurp(target).find("\"port\"=dword:00001f90"));
    EXPECT_EQ(8080u, readValue("port"));
    // clean() removes only the link, so the target has to be deleted here.
    unlink(target.c_str());
}

}  // namespace

// Registry semantics the settings and filter storage rely on. The same
// tests run against the real registry (Windows, Wine) and the file store
// (Linux), below a scratch key that is removed after each test.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/Registry.h"

namespace {

// Has to name the same key that removeScratch spells as a parent, "Software\\Larkspire", and a
// name, "HushnetTest". If only one of the two is changed, keys made by one test are still there
// for the next, and a check such as the first test's failing open breaks.
const char kScratch[] = "Software\\Larkspire\\HushnetTest";

// Deletes `name` below `parent` with everything beneath it.
void deleteTree(reg::Key& parent, const char* name) {
    // Works bottom-up, since deleteKey refuses a key that still has subkeys: the children go first
    // by recursion, then the key itself through its parent. A missing key is simply nothing to do.
    reg::Key key;
    if (!key.open(parent, name)) return;
    char sub[512];
    // Index 0 each time, because a deletion renumbers what is left. With "a" and "b", deleting "a"
    // moves "b" to 0, so counting on to 1 would miss it.
    while (key.enumKey(0, sub, sizeof sub)) {
        std::string child = sub;
        deleteTree(key, child.c_str());
        // The same name still in first place would be found again on every round, so without this
        // break the loop would not end.
        if (key.enumKey(0, sub, sizeof sub) && child == sub) break;  // could not delete
    }
    // Closed before the deletion: Windows only marks an open key as deleted and removes it once
    // its last handle is closed.
    key.close();
    parent.deleteKey(name);
}

// Clears the scratch key before each test as well as after it, so that what an aborted run left
// behind cannot reach the next one.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override { removeScratch(); }
    void TearDown() override { removeScratch(); }

    static void removeScratch() {
        reg::Key larkspire;
        if (larkspire.open("Software\\Larkspire")) deleteTree(larkspire, "HushnetTest");
    }

    // The scratch key, made fresh, open for writing.
    void makeScratch(reg::Key& key) { ASSERT_TRUE(key.create(kScratch)); }
};

TEST_F(RegistryTest, CreateReportsWhetherTheKeyExistedAndOpenFindsOnlyExistingKeys) {
    reg::Key key;
    EXPECT_FALSE(key.open(kScratch));
    EXPECT_FALSE(key.isOpen());

    // Starts as the opposite of the expected answer, so the false below must have been written by
    // create.
    bool existed = true;
    ASSERT_TRUE(key.create(kScratch, &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(key.isOpen());

    reg::Key again;
    ASSERT_TRUE(again.create(kScratch, &existed));
    EXPECT_TRUE(existed);

    // The empty name reaches the parent itself, which exists (the filter
    // storage's counter form for an empty host depends on this).
    reg::Key self;
    ASSERT_TRUE(self.create(key, "", &existed));
    EXPECT_TRUE(existed);

    // Missing keys along a path are made, and open finds them afterwards.
    reg::Key deep;
    ASSERT_TRUE(deep.create(key, "a\\b\\c", &existed));
    EXPECT_FALSE(existed);
    reg::Key reader;
    EXPECT_TRUE(reader.open((std::string(kScratch) + "\\a\\b").c_str()));
    EXPECT_TRUE(reader.open(key, "a\\b\\c"));
    // The reader is still open on "a\\b\\c" here. A failed open must leave it closed, not on its
    // former key.
    EXPECT_FALSE(reader.open(key, "a\\missing"));
    EXPECT_FALSE(reader.isOpen());
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    reg::Key key;
    makeScratch(key);
    ASSERT_TRUE(key.writeDword("Port", 8080));
    ASSERT_TRUE(key.writeText("ProxyHost", "example"));
    reg::Key sub;
    ASSERT_TRUE(sub.create(key, "MixedCase"));
    sub.close();

    uint32_t port = 0;
    EXPECT_TRUE(key.readDword("PORT", &port));
    EXPECT_EQ(8080u, port);
    // Writing under another spelling replaces the value, not adds one.
    ASSERT_TRUE(key.writeDword("pOrT", 9000));
    EXPECT_TRUE(key.readDword("port", &port));
    EXPECT_EQ(9000u, port);
    char text[256] = "";
    EXPECT_TRUE(key.readText("proxyhost", text, sizeof text));
    EXPECT_STREQ("example", text);

    bool existed = false;
    ASSERT_TRUE(sub.create(key, "MIXEDCASE", &existed));
    EXPECT_TRUE(existed);
    char name[64];
    ASSERT_TRUE(key.enumKey(0, name, sizeof name));
    EXPECT_STREQ("MixedCase", name);
    // Nothing at index 1 shows that the second spelling opened the first key and did not make
    // another beside it.
    EXPECT_FALSE(key.enumKey(1, name, sizeof name));
}

TEST_F(RegistryTest, TextsAreReadOnlyWhenTheyFitWithTheirTerminator) {
    reg::Key key;
    makeScratch(key);
    struct Case {
        size_t length;
        // The buffer below has 256 bytes and the terminator counts: 255 characters need 256 and
        // fit, 256 characters need 257 and do not.
        bool readable;
    } cases[] = {{0, true}, {1, true}, {254, true}, {255, true}, {256, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        ASSERT_TRUE(key.writeText("text", text.c_str()));
        char buf[256];
        // The fill makes an untouched buffer recognisable. It also catches a read of the empty
        // text that reports success without writing the terminator.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(c.readable, key.readText("text", buf, sizeof buf));
        if (c.readable)
            EXPECT_EQ(text, std::string(buf));
        else
            EXPECT_EQ('#', buf[0]) << "a failed read changed the buffer";
    }

    // A number is not a text; the buffer keeps what it had.
    ASSERT_TRUE(key.writeDword("number", 7));
    char buf[256] = "before";
    EXPECT_FALSE(key.readText("number", buf, sizeof buf));
    EXPECT_STREQ("before", buf);
    EXPECT_FALSE(key.readText("missing", buf, sizeof buf));
    EXPECT_STREQ("before", buf);
}

TEST_F(RegistryTest, NumbersAreReadFromAnyValueOfFourBytes) {
    reg::Key key;
    makeScratch(key);
    ASSERT_TRUE(key.writeDword("n", 0x12345678u));
    ASSERT_TRUE(key.writeText("four", "abc"));  // 4 bytes with the terminator
    ASSERT_TRUE(key.writeText("two", "a"));
    ASSERT_TRUE(key.writeText("long", "abcdefgh"));

    uint32_t v = 0;
    EXPECT_TRUE(key.readDword("n", &v));
    EXPECT_EQ(0x12345678u, v);
    EXPECT_TRUE(key.readDword("four", &v));
    // The stored bytes are 61 62 63 00; taken as a little-endian number, lowest byte first, they
    // give 0x00636261.
    EXPECT_EQ(0x00636261u, v);
    // A mark that all three failing reads must leave alone: "two" holds 2 bytes, "long" holds 9,
    // and "missing" does not exist.
    v = 99;
    EXPECT_FALSE(key.readDword("two", &v));
    EXPECT_FALSE(key.readDword("long", &v));
    EXPECT_FALSE(key.readDword("missing", &v));
    EXPECT_EQ(99u, v);
}

TEST_F(RegistryTest, ReadRawReportsSizeAndTypeAndRefusesSmallBuffers) {
    reg::Key key;
    makeScratch(key);
    ASSERT_TRUE(key.writeText("t", "hello"));
    ASSERT_TRUE(key.writeDword("d", 1));

    char buf[16];
    uint32_t got = 0;
    reg::Type type = reg::Type::none;
    ASSERT_TRUE(key.readRaw("t", buf, sizeof buf, &got, &type));
    EXPECT_EQ(6u, got);  // the terminator is stored
    EXPECT_EQ(reg::Type::sz, type);
    EXPECT_STREQ("hello", buf);

    // No buffer and size 0 is a question about size and type only, and succeeds. A real buffer
    // that is too small, as below, fails but still reports the size needed.
    EXPECT_TRUE(key.readRaw("d", nullptr, 0, &got, &type));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(reg::Type::dword, type);

    // Reset so that the 6 below must come from the failing call: "hello" and its terminator need
    // one byte more than the 5 offered.
    got = 0;
    EXPECT_FALSE(key.readRaw("t", buf, 5, &got));
    EXPECT_EQ(6u, got);
    EXPECT_FALSE(key.readRaw("missing", buf, sizeof buf));
}

TEST_F(RegistryTest, DefaultValueIsTheEmptyName) {
    reg::Key key;
    makeScratch(key);
    // Null and "" must mean the same value, so it is written through one and read through the
    // other, then deleted through "" and looked for through null.
    ASSERT_TRUE(key.writeText(nullptr, "default"));
    char buf[32] = "";
    EXPECT_TRUE(key.readText("", buf, sizeof buf));
    EXPECT_STREQ("default", buf);
    EXPECT_TRUE(key.deleteValue(""));
    EXPECT_FALSE(key.readText(nullptr, buf, sizeof buf));
}

TEST_F(RegistryTest, ValuesAreDeletedAndOnlyWrittenThroughWritableKeys) {
    {
        reg::Key key;
        makeScratch(key);
        ASSERT_TRUE(key.writeDword("anonymous", 1));
        EXPECT_TRUE(key.deleteValue("ANONYMOUS"));
        EXPECT_FALSE(key.deleteValue("anonymous"));
        uint32_t v;
        EXPECT_FALSE(key.readDword("anonymous", &v));
        ASSERT_TRUE(key.writeDword("kept", 5));
    }
    reg::Key reader;
    ASSERT_TRUE(reader.open(kScratch));
    EXPECT_FALSE(reader.writeDword("kept", 6));
    EXPECT_FALSE(reader.writeText("text", "x"));
    EXPECT_FALSE(reader.deleteValue("kept"));
    uint32_t v = 0;
    // The refused write and deletion must also have had no effect, so the 5 is still there.
    EXPECT_TRUE(reader.readDword("kept", &v));
    EXPECT_EQ(5u, v);
}

TEST_F(RegistryTest, SubkeysAreEnumeratedByIndexAndDeletedOnlyWhenEmpty) {
    reg::Key key;
    makeScratch(key);
    for (const char* name : {"alpha", "beta", "gamma 1"}) {
        reg::Key sub;
        ASSERT_TRUE(sub.create(key, name));
        ASSERT_TRUE(sub.writeText("host", name));
    }
    // A set, because the order in which subkeys are listed is not part of what is tested.
    std::set<std::string> seen;
    char name[512];
    uint32_t i = 0;
    while (key.enumKey(i, name, sizeof name)) {
        seen.insert(name);
        ++i;
    }
    EXPECT_EQ((std::set<std::string>{"alpha", "beta", "gamma 1"}), seen);
    char small[7];  // "gamma 1" and its terminator need 8
    bool gammaFits = false;
    // Tries every index, as "gamma 1" may stand at any of the three; the two shorter names do fit
    // in 7 bytes.
    for (uint32_t j = 0; j < 3; ++j)
        if (key.enumKey(j, small, sizeof small) && std::string(small) == "gamma 1") gammaFits = true;
    EXPECT_FALSE(gammaFits);

    reg::Key deeper;
    ASSERT_TRUE(deeper.create(key, "alpha\\child"));
    deeper.close();
    EXPECT_FALSE(key.deleteKey("alpha")) << "a key with subkeys must stay";
    EXPECT_TRUE(key.deleteKey("alpha\\child"));
    EXPECT_TRUE(key.deleteKey("alpha"));
    EXPECT_FALSE(key.deleteKey("alpha"));
    // The empty name stands for the key itself, as in create, and a key is not deleted through its
    // own handle.
    EXPECT_FALSE(key.deleteKey(""));

    // The filter storage's clearing loop: delete the first until none is left.
    while (key.enumKey(0, name, sizeof name)) ASSERT_TRUE(key.deleteKey(name));
    reg::Key gone;
    EXPECT_FALSE(gone.open(key, "beta"));
}

TEST_F(RegistryTest, KeysAreDeletedThroughAKeyOpenedForReading) {
    {
        reg::Key key;
        makeScratch(key);
        reg::Key sub;
        ASSERT_TRUE(sub.create(key, "filters"));
    }
    reg::Key reader;
    ASSERT_TRUE(reader.open(kScratch));
    // The reader refuses to write values, yet may delete subkeys: Windows does not check the
    // access the parent handle was opened with.
    EXPECT_TRUE(reader.deleteKey("filters"));
    reg::Key gone;
    EXPECT_FALSE(gone.open(reader, "filters"));
}

TEST_F(RegistryTest, ADeletedKeyTakesNoMoreValuesOrSubkeys) {
    reg::Key key;
    makeScratch(key);
    reg::Key sub;
    ASSERT_TRUE(sub.create(key, "doomed"));
    ASSERT_TRUE(key.deleteKey("doomed"));
    // The handle outlives its key. Neither a value nor a subkey written through it may bring the
    // key back, which the last open confirms.
    EXPECT_FALSE(sub.writeDword("x", 1));
    reg::Key child;
    EXPECT_FALSE(child.create(sub, "child"));
    reg::Key check;
    EXPECT_FALSE(check.open(key, "doomed"));
}

// Open keys go on naming their own key while its siblings come and go
// around it (keys made after it, one before it deleted, the parent's
// other subkeys renumbered), read and write alike.
TEST_F(RegistryTest, OpenKeysFollowTheirKeyWhileSiblingsAreMadeAndDeleted) {
    reg::Batch batch;  // one rewrite of the file store, as a long save makes
    reg::Key key;
    makeScratch(key);
    const char* const kept[] = {"first", "middle", "last"};
    reg::Key handles[3];
    reg::Key doomed;
    // Made before all the others, so that deleting it later can shift the place of every key the
    // handles stand for.
    ASSERT_TRUE(doomed.create(key, "doomed"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(handles[i].create(key, kept[i]));
        ASSERT_TRUE(handles[i].writeDword("n", uint32_t(i)));
        for (int j = 0; j < 100; ++j) {
            reg::Key sibling;
            ASSERT_TRUE(sibling.create(key, (std::string(kept[i]) + " " + std::to_string(j)).c_str()));
            ASSERT_TRUE(sibling.writeDword("n", 1000));
        }
    }
    auto eachReadsAndWritesItsOwn = [&](uint32_t mark, const char* after) {
        // Key i keeps n = i, while siblings hold 1000 and a failed read leaves 99, so a handle
        // that slipped to another key shows. The mark differs per call (10 to 12, then 20 to 22),
        // so an m left from the first call cannot pass in the second.
        for (int i = 0; i < 3; ++i) {
            uint32_t n = 99;
            EXPECT_TRUE(handles[i].readDword("n", &n)) << kept[i] << after;
            EXPECT_EQ(uint32_t(i), n) << kept[i] << after;
            EXPECT_TRUE(handles[i].writeDword("m", mark + i)) << kept[i] << after;
            // Looks the key up again by name, which shows that the write went to that key and not
            // merely to wherever the old handle points.
            reg::Key fresh;
            ASSERT_TRUE(fresh.open(key, kept[i]));
            EXPECT_TRUE(fresh.readDword("m", &n));
            EXPECT_EQ(mark + i, n) << kept[i] << after;
        }
    };
    eachReadsAndWritesItsOwn(10, ", after its siblings were made");
    doomed.close();
    ASSERT_TRUE(key.deleteKey("doomed"));
    eachReadsAndWritesItsOwn(20, ", after the first sibling was deleted");
}

TEST_F(RegistryTest, ChangesInABatchAreSeenAtOnceAndCommitted) {
    {
        reg::Batch batch;
        reg::Key key;
        makeScratch(key);
        ASSERT_TRUE(key.writeDword("a", 1));
        // Closed so that the reader finds the value through a fresh open while the batch is still
        // pending.
        key.close();
        reg::Key reader;
        ASSERT_TRUE(reader.open(kScratch));
        uint32_t v = 0;
        EXPECT_TRUE(reader.readDword("a", &v));
        EXPECT_EQ(1u, v);
        ASSERT_TRUE(key.create(kScratch));
        ASSERT_TRUE(key.writeDword("b", 2));
    }
    // Asked only after the block has ended the batch, since the commit happens then; the reads
    // below go through a new handle.
    EXPECT_TRUE(reg::Batch::lastCommitOk());
    reg::Key reader;
    ASSERT_TRUE(reader.open(kScratch));
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(reader.readDword("a", &a));
    EXPECT_TRUE(reader.readDword("b", &b));
    EXPECT_EQ(1u, a);
    EXPECT_EQ(2u, b);
}

}  // namespace

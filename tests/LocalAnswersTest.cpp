// Local answers: which file a help, internal-gopher or local-copy URL
// names, the content types, the file answer and the transparent image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/sock.h"
#include "platform/Paths.h"
#include "proxy/LocalAnswers.h"
#include "proxy/PacFile.h"
#include "support/Loopback.h"
#include "support/TestEnv.h"

namespace {

// Checks two halves of answering a request locally. The compose functions turn a URL into a file
// name in a buffer of kPathBuffer bytes, and are tested on plain strings with no file present. The
// send functions write a whole HTTP answer to one end of a loopback socket pair, and the test
// reads it back from the other end. Files for the second half are made by scratchFile() and
// removed by the test that asked for them.
const std::string kSep(1, plat::kPathSeparator);

// There is no failure to report: a URL that is refused or too long yields the main help page
// instead, so a row's name is always a full path.
std::string helpName(const char* folder, const std::string& url) {
    char out[kPathBuffer];
    composeHelpName(folder, url.c_str(), out);
    return out;
}

std::string answerFor(const std::string& path, const char* typeName, bool* sent) {
    Socket a, b;
    EXPECT_TRUE(testnet::connectedPair(a, b));
    char buf[7];  // small chunks: the loop must cope with many of them
    *sent = sendFile(b, path.c_str(), typeName, buf, sizeof buf);
    // Closed before reading so that the reader meets an end. Everything is written before anything
    // is read, so an answer must fit into the socket buffers.
    b.disconnect();
    return testnet::readAll(a);
}

// A folder for the test files: the test run's own on Linux, the system's
// temporary folder on Windows.
std::string scratchFolder() {
    // An empty scratch folder name means the test run has none; then TEMP is used, and the current
    // folder if that is unset.
    if (testenv::scratchDir()[0]) return testenv::scratchDir();
    const char* temp = getenv("TEMP");
    return temp ? temp : ".";
}

// The name goes last in the path, so its extension stays the file's extension. The caller has to
// remove the file.
std::string scratchFile(const char* name, const std::string& content) {
    std::string path = scratchFolder() + kSep + "hushnet-local-" + name;
    // Binary mode, because text mode on Windows would write each line feed as two bytes and break
    // the expected length.
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f != nullptr);
    if (f) {
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    return path;
}

}  // namespace

TEST(LocalAnswersTest, HelpNamesStayInTheHelpFolder) {
    const char* folder = "/opt/hn/";
    struct Row {
        const char* url;
        const char* name;
    } rows[] = {
        {"/hushnet.html", "/opt/hn/help/hushnet.html"},
        {"/", "/opt/hn/help/"},
        {"/filters/filters.html?auto.new.html", "/opt/hn/help/filters/filters.html"},
        {"/a?..", "/opt/hn/help/a"},  // after the query nothing counts
        {"/../other.txt", "/opt/hn/help/Hushnet.html"},
        {"/a/..", "/opt/hn/help/Hushnet.html"},
        {"/a/b:c", "/opt/hn/help/Hushnet.html"},
        {"//x", "/opt/hn/help/Hushnet.html"},
        {"/a\\/x", "/opt/hn/help/Hushnet.html"},
        {"/a\\\\x", "/opt/hn/help/Hushnet.html"},
        {"/a.b.c", "/opt/hn/help/a.b.c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(helpName(folder, row.url), row.name);
    }
    // Too long for the path buffer: the main page.
    EXPECT_EQ(helpName(folder, "/" + std::string(1020, 'a')), "/opt/hn/help/Hushnet.html");
    // 1010 letters and the slash, after the 8 of "/opt/hn/" and the 4 of "help", make 1023
    // characters, or 1024 bytes with the terminator. The URL above comes to 1033 and falls back to
    // the main page.
    std::string fits = "/" + std::string(1023 - 8 - 4 - 1, 'a');
    EXPECT_EQ(helpName(folder, fits), "/opt/hn/help" + fits);
}

TEST(LocalAnswersTest, InternalGopherNames) {
    char out[kPathBuffer];
    // The name starts at "internal-gopher-", found in any case and copied as written, and gets
    // ".gif" added. A dot, colon or backslash after it is refused, as is a prefix cut short.
    ASSERT_TRUE(composeGopherName("/f/", "http://host/icons/internal-gopher-menu", out));
    EXPECT_STREQ(out, "/f/images/internal-gopher-menu.gif");
    ASSERT_TRUE(composeGopherName("/f/", "http://host/INTERNAL-GOPHER-Text", out));
    EXPECT_STREQ(out, "/f/images/INTERNAL-GOPHER-Text.gif");
    EXPECT_FALSE(composeGopherName("/f/", "http://host/internal-gopher-menu.gif", out));
    EXPECT_FALSE(composeGopherName("/f/", "http://host/internal-gopher-a:b", out));
    EXPECT_FALSE(composeGopherName("/f/", "http://host/internal-gopher-a\\b", out));
    EXPECT_FALSE(composeGopherName("/f/", "http://host/x/internal-gophe", out));
    EXPECT_FALSE(composeGopherName("/f/", ("http://host/internal-gopher-" + std::string(1010, 'm')).c_str(), out));
}

TEST(LocalAnswersTest, LocalCopyNames) {
    char out[kPathBuffer];
    const char* part = nullptr;
    ASSERT_TRUE(composeLocalName("/copies", "http://host/a/b/page.html", out, &part));
    EXPECT_EQ(std::string(out), "/copies" + kSep + "/page.html");
    // The part returned is the tail of the full name and begins with the separator put after the
    // folder. A folder that already ends in one gets no second, so both calls give the same name.
    EXPECT_EQ(std::string(part), kSep + "/page.html");
    ASSERT_TRUE(composeLocalName(("/copies" + kSep).c_str(), "http://host/a/page.html", out, &part));
    EXPECT_EQ(std::string(out), "/copies" + kSep + "/page.html");
    EXPECT_FALSE(composeLocalName("/copies", "http://host/x/..\\..\\win.ini", out, &part));
    EXPECT_FALSE(composeLocalName("/copies", "http://host/x/..", out, &part));
    EXPECT_FALSE(composeLocalName("/copies", "http://host/x/c:boot.ini", out, &part));
    // Without a folder the segment would name a file at the root.
    EXPECT_FALSE(composeLocalName("", "http://host/passwd", out, &part));
    // 7 for the folder, 1 for the separator and 1021 for the segment make 1029 characters, too
    // many for the buffer; the call fails and does not cut the name.
    EXPECT_FALSE(composeLocalName("/copies", ("http://host/" + std::string(1020, 'p')).c_str(), out, &part));
}

TEST(LocalAnswersTest, ContentTypes) {
    // Only the last extension counts, in any case: "a.html.txt" is plain text. "htm" has no dot
    // and so no extension.
    struct Row {
        const char* name;
        const char* type;
    } rows[] = {
        {"help/a.html", "text/html"},  {"a.HTM", "text/html"},
        {"i.gif", "image/gif"},        {"data.JPG", "image/jpeg"},
        {"p.jpeg", "image/jpeg"},      {"z.zip", "application/x-zip-compressed"},
        {"c.cab", "application/octet-stream"},
        {"d.DLL", "application/octet-stream"},
        {"e.exe", "application/octet-stream"},
        {"readme", "text/plain"},      {"htm", "text/plain"},
        {"a.html.txt", "text/plain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(contentTypeFor(row.name), row.type);
    }
}

TEST(LocalAnswersTest, FileAnswerCarriesTypeLengthAndBytes) {
    std::string content;
    // 7 and 256 share no factor, so the 1000 bytes include every byte value, NUL and line ends
    // among them. In 7-byte chunks that is 142 full ones and a last one of 6.
    for (int i = 0; i < 1000; ++i) content += char(i * 7);
    std::string path = scratchFile("data.JPG", content);
    bool sent = false;
    std::string answer = answerFor(path, "data.JPG", &sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n" + content);

    // An empty file is a valid answer with length 0, unlike a missing one, for which nothing is
    // sent.
    std::string empty = scratchFile("empty", "");
    EXPECT_EQ(answerFor(empty, "empty", &sent), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
    // The checks above are EXPECTs, so a mismatch does not leave the test before the files are
    // removed.
    remove(path.c_str());
    remove(empty.c_str());
}

TEST(LocalAnswersTest, FoldersAndMissingFilesAreNoAnswer) {
    // Starts true, so sendFile() has to return false for the next check to pass.
    bool sent = true;
    // Not a byte may go out on failure, which leaves the connection free for another answer.
    EXPECT_EQ(answerFor(scratchFolder(), "x.html", &sent), "");
    EXPECT_FALSE(sent);
    EXPECT_EQ(answerFor(scratchFolder() + kSep + "hushnet-missing.html", "x", &sent), "");
    EXPECT_FALSE(sent);
}

TEST(LocalAnswersTest, TransparentGifAnswer) {
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    sendTransparentGif(b);
    b.disconnect();
    std::string answer = testnet::readAll(a);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: image/gif\r\n\r\n";
    // An ASSERT, as substr(64) throws on a shorter answer. The head is 17 + 20 + 25 + 2 = 64
    // bytes.
    ASSERT_EQ(answer.size(), 64u + 42u);
    EXPECT_EQ(answer.substr(0, 64), head);
    EXPECT_EQ(answer.substr(64, 6), "GIF89a");
    // The explicit length keeps a zero byte in the image from ending the string early.
    EXPECT_EQ(answer.substr(64), std::string(reinterpret_cast<const char*>(kTransparentGif), 42));
    // A GIF file ends with the trailer byte 0x3B, so the image arrived to its end.
    EXPECT_EQ(static_cast<unsigned char>(answer.back()), 0x3B);
}

TEST(LocalAnswersTest, PacFileAddressesAndAnswer) {
    // The path must match exactly, case included; only a query after it is ignored.
    for (const char* url : {"/hushnet.pac", "/proxy.pac", "/wpad.dat", "/hushnet.pac?x=1"})
        EXPECT_TRUE(isPacPath(url)) << url;
    for (const char* url : {"/hushnet.pac/", "/HUSHNET.PAC", "/help/hushnet.pac", "/hushnet.pacx", "/"})
        EXPECT_FALSE(isPacPath(url)) << url;
    EXPECT_EQ(pacAddress(8123), "http://127.0.0.1:8123/hushnet.pac");

    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    sendPacFile(b, 8123);
    b.disconnect();
    std::string answer = testnet::readAll(a);
    std::string script = pacScript(8123);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                      "Content-Length: " + std::to_string(script.size()) +
                      "\r\nCache-Control: no-cache\r\n\r\n" + script);
    // The port given to pacScript() is the one the browser is sent to; DIRECT lets it connect
    // without the proxy when that does not respond.
    EXPECT_NE(script.find("return \"PROXY 127.0.0.1:8123; DIRECT\";"), std::string::npos);
}

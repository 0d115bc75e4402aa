// The download seam (libcurl on Linux, WinHTTP under Wine) against a server
// on loopback: validators and "not modified", redirects up to five, error
// statuses, a body cut short or over the limit, and the upstream proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Download.h"
#include "support/HeadServer.h"

namespace {

// A loopback server picks its answer from the requested path, and each test downloads one or more
// paths through plat::download and checks outcome, body and error text. The server's handler also
// keeps the last request head under a mutex, so that a test can see what the client really sent.
// This text is the body of every successful download.
const char kBody[] = "||ads.test^\n||track.test^\n";

// The headers must be empty or whole lines that each end in CRLF, because Content-Length is
// appended directly behind them.
std::string answer(const char* status, const std::string& headers, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Path of the request line ("/list", or the whole address a proxy is sent,
// where some clients name the default port).
std::string target(const std::string& head) {
    // For "GET /list HTTP/1.1" a is 4 and the next space is at 9, which leaves the five characters
    // "/list".
    size_t a = head.find(' ') + 1;
    std::string t = head.substr(a, head.find(' ', a) - a);
    size_t port = t.find(":80/");
    // Erases the three characters ":80" and keeps the slash. Only a whole address is changed, not
    // a path that happens to contain ":80/".
    if (port != std::string::npos && t.compare(0, 7, "http://") == 0) t.erase(port, 3);
    return t;
}

class Download : public testing::Test {
protected:
    Download()
        : server([this](Socket& s, const std::string& head) {
              std::string path = target(head), out;
              {
                  // Held just for the copy, so the lock is free again before the answer is built
                  // and sent.
                  std::lock_guard<std::mutex> hold(m);
                  lastHead = head;
              }
              if (path == "/list" || path == "http://no..such.host/list") {
                  bool same = head.find("If-None-Match: \"v1\"") != std::string::npos;
                  // Written out rather than made by answer(), which would add a Content-Length and
                  // a body.
                  out = same ? "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n"
                             : answer("200 OK", "ETag: \"v1\"\r\nLast-Modified: Mon, 04 Jan 2027 10:00:00 GMT\r\n", kBody);
              } else if (path.compare(0, 4, "/hop") == 0) {
                  // The number after "/hop" is the count of redirects still to come: /hop5 leads
                  // through /hop4 to /hop1 and then to /list, five in all, and /hop6 needs a
                  // sixth.
                  int n = atoi(path.c_str() + 4);
                  std::string next = n <= 1 ? "/list" : "/hop" + std::to_string(n - 1);
                  out = answer("302 Found", "Location: " + next + "\r\n", "");
              } else if (path == "/cut") {
                  // Announces 1000 bytes but sends 12 and closes, so the client can tell that the
                  // body is incomplete.
                  out = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n||cut.test^\n";
              } else if (path == "/big") {
                  out = answer("200 OK", "", std::string(4096, 'x'));
              } else {
                  out = answer("404 Not Found", "", "not here\n");
              }
              s.send(out.data(), int(out.size()));
          }) {}

    plat::DownloadResult get(const std::string& path, const std::string& etag = "") {
        plat::DownloadRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
        r.etag = etag;
        return plat::download(r);
    }

    std::mutex m;
    std::string lastHead;  // under m: the server's threads write it
    // Declared last, so it is built after the mutex and lastHead, which its handler uses, and
    // destroyed before them.
    testnet::HeadServer server;
};

}  // namespace

TEST_F(Download, ValidatorsAndNotModified) {
    ASSERT_TRUE(server.ok());
    plat::DownloadResult r = get("/list");
    ASSERT_EQ(r.outcome, plat::DownloadResult::ok) << r.error;
    EXPECT_EQ(r.body, kBody);
    EXPECT_EQ(r.etag, "\"v1\"");
    EXPECT_EQ(r.lastModified, "Mon, 04 Jan 2027 10:00:00 GMT");
    // The quotes are part of the tag. The handler looks for it with them, so the tag has to go
    // back exactly as it came.
    r = get("/list", "\"v1\"");
    EXPECT_EQ(r.outcome, plat::DownloadResult::notModified) << r.error;
    EXPECT_TRUE(r.body.empty());
}

TEST_F(Download, RedirectsUpToFiveAndFailuresSayWhy) {
    ASSERT_TRUE(server.ok());
    plat::DownloadResult five = get("/hop5");
    ASSERT_EQ(five.outcome, plat::DownloadResult::ok) << five.error;
    EXPECT_EQ(five.body, kBody);
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"/hop6", "redirect"},
        {"/missing", "404"},
        {"/cut", ""},
    };
    for (const Case& c : cases) {
        plat::DownloadResult r = get(c.path);
        EXPECT_EQ(r.outcome, plat::DownloadResult::failed) << c.path;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.path << ": " << r.error;
        EXPECT_FALSE(r.error.empty()) << c.path;
        // What did arrive before the failure, such as the 12 bytes of /cut or the text of the 404
        // answer, must not be handed out as a list.
        EXPECT_TRUE(r.body.empty()) << c.path;
    }
    plat::DownloadRequest big;
    big.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big";
    big.maxBytes = 1000;
    plat::DownloadResult r = plat::download(big);
    EXPECT_EQ(r.outcome, plat::DownloadResult::failed);
    EXPECT_NE(r.error.find("larger than"), std::string::npos) << r.error;
}

TEST_F(Download, ThroughTheUpstreamProxy) {
    ASSERT_TRUE(server.ok());
    plat::DownloadRequest r;
    // The empty label between the two dots makes this name impossible to look up, so the download
    // can succeed only if the proxy is given the whole address.
    r.url = "http://no..such.host/list";
    r.proxyHost = "127.0.0.1";
    r.proxyPort = server.port();
    plat::DownloadResult got = plat::download(r);
    ASSERT_EQ(got.outcome, plat::DownloadResult::ok) << got.error;
    EXPECT_EQ(got.body, kBody);
    // The handler stores the head before it answers, so after a finished download lastHead holds
    // that request.
    std::lock_guard<std::mutex> hold(m);
    EXPECT_EQ(target(lastHead), "http://no..such.host/list") << lastHead;
}

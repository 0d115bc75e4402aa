// Block lists through the whole proxy in this process, with curl as the
// browser and an origin of the test's own on loopback: the page and type a
// list rule asks for are read from the browser's own Referer and
// Sec-Fetch-Dest, even when the Privacy rules keep the Referer from the
// server, and a tunnel is decided by its host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "filters/BlockLists.h"
#include "filters/Filter.h"
#include "proxy/Listener.h"
#include "proxy/Upstream.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"
#include "support/HeadServer.h"
#include "support/Loopback.h"

namespace {

// The origin answers "origin" and keeps the last head it was sent.
class Origin {
public:
    Origin()
        : server_([this](Socket& s, const std::string& head) {
              {
                  std::lock_guard<std::mutex> lock(m_);
                  last_ = head;
              }
              ++seen_;
              const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\norigin";
              s.send(answer, int(sizeof answer - 1));
          }) {}
    bool ok() const { return server_.ok(); }
    unsigned short port() const { return server_.port(); }
    int seen() const { return seen_; }
    std::string lastHead() {
        std::lock_guard<std::mutex> lock(m_);
        return last_;
    }

private:
    std::mutex m_;
    std::string last_;
    std::atomic<int> seen_{0};
    testnet::HeadServer server_;
};

// curl through the proxy: what it printed (body, or the head with -i).
std::string curl(const std::string& args) {
    std::string command = "curl -s -m 10 --noproxy '' " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

class BlockListsProxy : public testing::Test {
protected:
    void SetUp() override {
        saved = {enabled, useprox, usetun, anonReferer};
        useprox = 0;
        usetun = 0;
        enabled = 1;
        publishSettings();
        myPort = testnet::unusedPort();
        ASSERT_TRUE(startListening());
        std::string list =
            "||127.0.0.1^$third-party,script\n"
            "@@||127.0.0.1/ok/\n"
            "||127.0.0.1/tracker/$image,domain=news.example\n";
        ListReport report;
        auto rules = readList(list.data(), list.size(), report);
        ASSERT_TRUE(rules) << report.refusal;
        installLists({ListInForce{"test list", rules}}, {});
        proxy = "-x 127.0.0.1:" + std::to_string(myPort) + " ";
    }
    void TearDown() override {
        stopListening();
        installLists({}, {});
        releaseActiveFilters();
        enabled = saved.enabled;
        useprox = saved.useprox;
        usetun = saved.usetun;
        anonReferer = saved.anonReferer;
        publishSettings();
    }
    std::string get(const Origin& o, const std::string& path, const std::string& headers) {
        return curl(proxy + headers + " http://127.0.0.1:" + std::to_string(o.port()) + path);
    }
    struct {
        int enabled, useprox, usetun, anonReferer;
    } saved;
    std::string proxy;
};

const char kGifStart[] = "GIF89a";

TEST_F(BlockListsProxy, PageAndTypeComeFromTheBrowsersOwnHeaders) {
    Origin origin;
    ASSERT_TRUE(origin.ok());
    for (int hideReferer : {0, 1}) {
        anonReferer = hideReferer;
        publishSettings();
        SCOPED_TRACE(hideReferer ? "Referer hidden from servers" : "Referer passed on");
        struct {
            const char* path;
            const char* headers;
            bool blocked;
        } cases[] = {
            {"/ad.js", "-H 'Referer: http://news.example/a' -H 'Sec-Fetch-Dest: script'", true},
            {"/ad.js", "-H 'Referer: http://127.0.0.1/a' -H 'Sec-Fetch-Dest: script'", false},  // first party
            {"/ad.js", "-H 'Referer: http://news.example/a' -H 'Sec-Fetch-Dest: image'", false}, // not a script
            {"/ad.js", "-H 'Origin: http://news.example'", true},  // page from Origin, type from the ending
            {"/ok/ad.js", "-H 'Referer: http://news.example/a' -H 'Sec-Fetch-Dest: script'", false},
            {"/tracker/p", "-H 'Referer: http://www.news.example/' -H 'Accept: image/webp,*/*'", true},
            {"/tracker/p", "-H 'Referer: http://blog.example/' -H 'Accept: image/webp,*/*'", false},
            {"/tracker/p", "-H 'Accept: image/webp,*/*'", false},  // no page: needs one
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + c.headers);
            int before = origin.seen();
            std::string out = get(origin, c.path, c.headers);
            if (c.blocked) {
                EXPECT_EQ(0u, out.find(kGifStart)) << out;
                EXPECT_EQ(before, origin.seen());  // nothing reached the server
            } else {
                EXPECT_EQ("origin", out);
                bool refererSent = origin.lastHead().find("Referer:") != std::string::npos;
                EXPECT_EQ(!hideReferer && strstr(c.headers, "Referer"), refererSent);
            }
        }
    }
}

TEST_F(BlockListsProxy, ATunnelIsBlockedByAWholeHostRuleOnly) {
    Origin origin;
    ASSERT_TRUE(origin.ok());
    std::string tunnel = "-p -o /dev/null -w '%{http_code} %{http_connect}' ";
    // The list's rules need a type or a path: a tunnel shows neither.
    EXPECT_EQ("200 200", get(origin, "/ad.js", tunnel + "-H 'Sec-Fetch-Dest: script'"));
    std::string whole = "||127.0.0.1^$third-party\n@@||127.0.0.1/ok/\n";
    ListReport report;
    installLists({ListInForce{"whole", readList(whole.data(), whole.size(), report)}}, {});
    // curl shows the refusal's code only; the page says why.
    EXPECT_EQ("000 400", get(origin, "/ok/x", tunnel));
    Socket c;
    ASSERT_EQ(0, c.connect(myPort, testnet::kLoopback));
    std::string connect = "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n";
    c.send(connect.data(), int(connect.size()));
    EXPECT_NE(std::string::npos, testnet::readAll(c).find("Blocked by filter"));
    installLists({ListInForce{"whole", readList(whole.data(), whole.size(), report)}}, {"127.0.0.1"});
    EXPECT_EQ("200 200", get(origin, "/x", tunnel));  // an allowed site
}

}  // namespace

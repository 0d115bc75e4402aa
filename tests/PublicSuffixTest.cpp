// The Public Suffix List built into the program: which names are public
// suffixes, and the registrable domain of a host, with the list's wildcard
// and exception rules, its IDN entries in punycode, and the default rule
// for top-level domains it does not know.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filters/PublicSuffix.h"

namespace {

TEST(PublicSuffix, NamesThatAreSuffixes) {
    struct Case {
        const char* name;
        bool suffix;
    } cases[] = {
        {"com", true},
        {"COM", true},
        {"com.", true},
        {".com", true},              // a domain rule's leading dot
        {"co.uk", true},
        {"Co.UK.", true},
        {"github.io", true},         // the list's private section
        {".", true},                 // the root: every name
        {"", true},
        {"example.com", false},
        {"www.example.co.uk", false},
        {"anything.ck", true},       // *.ck
        {"www.ck", false},           // !www.ck
        {"ck", true},
        {"foo.kawasaki.jp", true},   // *.kawasaki.jp
        {"city.kawasaki.jp", false}, // !city.kawasaki.jp
        {"xn--55qx5d.cn", true},     // 公司.cn, as a host name reaches us
        {"\xE5\x85\xAC\xE5\x8F\xB8.cn", true},  // and as the list writes it
        {"unknowntld", true},        // the default rule "*"
        {"example.unknowntld", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPublicSuffix(c.name), c.suffix);
    }
}

TEST(PublicSuffix, RegistrableDomains) {
    struct Case {
        const char* host;
        const char* domain;
    } cases[] = {
        {"example.com", "example.com"},
        {"a.b.Example.COM.", "example.com"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"me.github.io", "me.github.io"},
        {"x.me.github.io", "me.github.io"},
        {"a.b.ck", "a.b.ck"},              // b.ck is a suffix by *.ck
        {"www.ck", "www.ck"},              // but not www.ck
        {"a.www.ck", "www.ck"},
        {"a.city.kawasaki.jp", "city.kawasaki.jp"},
        {"a.b.foo.kawasaki.jp", "b.foo.kawasaki.jp"},
        {"shop.xn--55qx5d.cn", "shop.xn--55qx5d.cn"},
        {"a.b.unknowntld", "b.unknowntld"},
        {"com", ""},                       // a bare suffix
        {"co.uk", ""},
        {"anything.ck", ""},
        {"127.0.0.1", ""},                 // IP literals
        {"[::1]", ""},
        {"::1", ""},
        {"", ""},
        {"..com", ""},                     // no label where the domain would be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(registrableDomain(c.host), c.domain);
    }
}

TEST(PublicSuffix, LongNamesAreHandledLikeShortOnes) {
    std::string host;
    for (int i = 0; i < 100; ++i) host += "Label.";
    host += "Example.co.uk";
    EXPECT_EQ(registrableDomain(host.c_str()), "example.co.uk");
    EXPECT_FALSE(isPublicSuffix(host.c_str()));
}

TEST(PublicSuffixConcurrency, ManyThreadsLookUpAtOnce) {
    // Connection workers ask at the same time; the lookups share nothing
    // that one of them changes (ThreadSanitizer runs this suite).
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = registrableDomain("www.example.co.uk"); });
    for (std::thread& t : threads) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, "example.co.uk");
}

// A domain rule for a whole public suffix would block every site under it;
// a rule for one site, or for the suffix's own host name, would not.
TEST(PublicSuffixRuleRefusal, RefusesDomainRulesForPublicSuffixesOnly) {
    EXPECT_EQ(publicSuffixRuleRefusal(".com"),
              "A domain rule for .com would block every site under com, a public suffix (a name "
              "under which anyone can register a site). Name a site's own domain instead, as in "
              ".example.com.");
    EXPECT_EQ(publicSuffixRuleRefusal("."),
              "A domain rule for . would block every site. Name a site's own domain instead, as "
              "in .example.com.");
    struct Case {
        const char* host;
        const char* example;  // the site the refusal suggests; nullptr: accepted
    } cases[] = {
        {".CO.UK.", ".example.CO.UK."},  // trailing dot and letter case
        {".github.io", ".example.github.io."},
        {".anything.ck", ".example.anything.ck."},  // by *.ck
        {".ck", ".example.com."},  // not .example.ck, a public suffix too
        {".", ".example.com."},
        {".example.com", nullptr},
        {".www.ck", nullptr},  // !www.ck
        {"com", nullptr},      // the host "com" alone, not every site under it
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::string why = publicSuffixRuleRefusal(c.host);
        if (!c.example) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(std::string("as in ") + c.example), std::string::npos) << why;
        }
    }
}

}  // namespace

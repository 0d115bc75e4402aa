// The block lists' own figures: reading each real list, the memory the
// lists in force take, and the time of one block decision over a sample of
// URLs (half made from the lists' own rules, so most of them are hits, half
// ordinary first-party addresses that no rule names). Prints name=value
// lines for bench/blocklists.py.
//
// Usage: list_match_bench LIST...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

#include "filters/BlockDecision.h"
#include "filters/BlockLists.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return 0;
}

struct Sample {
    std::string host, path, referer, dest;
};

// A URL a rule of the list would see: "||host/path^" with '*' and '^'
// filled in, or a host of a hosts line.
bool urlOfRule(const std::string& line, Sample& s) {
    if (line.compare(0, 2, "||") != 0) return false;
    std::string p = line.substr(2, line.find('$') == std::string::npos ? std::string::npos : line.find('$') - 2);
    std::string url;
    for (char c : p) {
        if (c == '*') url += "x1";
        else if (c == '^') url += '/';
        else if (c != '|') url += c;
    }
    size_t slash = url.find('/');
    s.host = url.substr(0, slash);
    if (s.host.empty() || s.host.find('.') == std::string::npos || s.host.back() == '.') return false;
    s.path = slash == std::string::npos ? "" : url.substr(slash + 1);
    if (s.path.empty()) s.path = "lib/v2/tag.js?id=42";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: list_match_bench LIST...\n");
        return 2;
    }
    std::vector<ListInForce> lists;
    std::vector<Sample> hits;
    long before = rssKb();
    unsigned rules = 0;
    for (int k = 1; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ListReport report;
        Clock::time_point t0 = Clock::now();
        auto list = readList(text.data(), text.size(), report);
        double took = seconds(Clock::now() - t0);
        if (!list) {
            fprintf(stderr, "%s: %s\n", argv[k], report.refusal.c_str());
            return 1;
        }
        const char* base = strrchr(argv[k], '/');
        base = base ? base + 1 : argv[k];
        unsigned skipped = 0;
        for (unsigned r = 0; r < kListSkipReasons; ++r) skipped += report.skipped[r];
        printf("list=%s rules=%u skipped=%u read_s=%.3f\n", base, report.rules, skipped, took);
        rules += report.rules;
        lists.push_back(ListInForce{base, list});
    }
    Clock::time_point t0 = Clock::now();
    installLists(lists, {});
    double swap = seconds(Clock::now() - t0);
    lists.clear();  // the set in force holds them now
    // As the process holds it, and without the freed room the allocator
    // keeps from reading (what the rules themselves take).
    long after = rssKb();
    malloc_trim(0);
    long live = rssKb();
    printf("rules=%u memory_kb=%ld live_kb=%ld swap_s=%.6f\n", rules, after - before, live - before, swap);

    for (int k = 1; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Sample s;
            if (urlOfRule(line, s)) hits.push_back(s);
            at = end + 1;
        }
    }

    // Every 7th rule-made URL, and as many ordinary ones.
    std::vector<Sample> sample;
    const char* dests[] = {"script", "image", "empty", "document", "style", ""};
    for (size_t k = 0; k < hits.size(); k += 7) {
        Sample s = hits[k];
        s.referer = "https://www.news-site.example/2024/story.html";
        s.dest = dests[k % 6];
        sample.push_back(s);
    }
    size_t made = sample.size();
    const char* paths[] = {"", "index.html", "assets/app.%zu.js", "static/css/site-%zu.css",
                           "images/photo-%zu.jpg", "api/v1/items?page=%zu", "2024/05/article-%zu.html",
                           "fonts/inter-%zu.woff2"};
    for (size_t k = 0; k < made; ++k) {
        char host[64], path[96];
        snprintf(host, sizeof host, k % 3 ? "www.site%zu.example" : "cdn.shop%zu.example", k % 997);
        snprintf(path, sizeof path, paths[k % 8], k);
        Sample s{host, path, std::string("https://") + host + "/", dests[k % 6]};
        sample.push_back(s);
    }
    std::vector<double> times;
    times.reserve(sample.size());
    size_t blocked = 0, blockedMade = 0;
    for (int pass = 0; pass < 3; ++pass) {
        times.clear();
        blocked = blockedMade = 0;
        for (size_t k = 0; k < sample.size(); ++k) {
            const Sample& s = sample[k];
            BlockRequest r;
            r.host = s.host.c_str();
            r.path = s.path.c_str();
            r.referer = s.referer.c_str();
            r.secFetchDest = s.dest.empty() ? nullptr : s.dest.c_str();
            Clock::time_point a = Clock::now();
            BlockVerdict v = decideBlock(r);
            times.push_back(seconds(Clock::now() - a) * 1e6);
            if (v) {
                ++blocked;
                if (k < made) ++blockedMade;
            }
        }
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // The two halves apart: URLs made from rules (mostly hits) and the
    // ordinary ones (misses, which try every candidate).
    std::vector<double> fromRules(times.begin(), times.begin() + made), ordinary(times.begin() + made, times.end());
    std::nth_element(fromRules.begin(), fromRules.begin() + made / 2, fromRules.end());
    std::nth_element(ordinary.begin(), ordinary.begin() + ordinary.size() / 2, ordinary.end());
    printf("from_rules_median_us=%.3f ordinary_median_us=%.3f\n", fromRules[made / 2],
           ordinary[ordinary.size() / 2]);
    printf("urls=%zu from_rules=%zu blocked=%zu blocked_from_rules=%zu\n", sample.size(), made,
           blocked, blockedMade);
    printf("match_median_us=%.3f match_p99_us=%.3f match_max_us=%.1f\n", sorted[sorted.size() / 2],
           sorted[sorted.size() * 99 / 100], sorted.back());
    return 0;
}

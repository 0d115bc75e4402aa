// The block-list reader over arbitrary bytes (hosts files, adblock-style
// lists, anything): no crash; a refusal exactly when no list comes back;
// every rule counted is held; and a list put in force decides requests
// made from the same bytes (hosts, paths and pages) without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filters/BlockDecision.h"
#include "filters/BlockListImport.h"
#include "filters/BlockLists.h"
#include "filters/Filter.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "block list: %s\n", what);
        abort();
    }
}

// A text from the input, NUL-free, at most `most` bytes from `at`.
std::string piece(const char* data, size_t size, size_t at, size_t most) {
    std::string out;
    for (size_t k = at; k < size && out.size() < most; ++k)
        if (data[k] && data[k] != '\n') out += data[k];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    ListReport report;
    std::shared_ptr<const CompiledList> list = readList(bytes, size, report);
    check(!list == !report.refusal.empty(), "a list with a refusal, or none without");
    if (!list) {
        check(report.rules == 0, "rules counted for a refused list");
    } else {
        check(report.rules > 0 && report.rules == listRuleCount(*list), "rule count");
    }
    unsigned hours = listExpiresHours(bytes, size);
    check(hours >= 1 && hours <= 14 * 24, "expiry out of range");

    FilterList own;
    try {
        ImportReport imported = importRuleList(bytes, size, own);
        check(imported.format == ListFormat::filterFile || imported.blockList, "no list kept");
        check(!importReportLines(imported).empty(), "no report");
    } catch (const FilterFileError&) {
        check(own.f == nullptr, "rules added before the error");
    }
    if (!list) return 0;

    installLists({ListInForce{"fuzz", list}}, {piece(bytes, size, size / 3, 20)});
    std::string host = piece(bytes, size, 0, 40), path = piece(bytes, size, size / 2, 200);
    std::string page = "http://" + piece(bytes, size, size / 4, 40) + "/";
    const char* dests[] = {nullptr, "script", "document", "empty"};
    for (int k = 0; k < 8; ++k) {
        BlockRequest r;
        r.host = host.c_str();
        r.path = path.c_str();
        r.isConnect = k & 1;
        r.referer = k & 2 ? page.c_str() : nullptr;
        r.secFetchDest = dests[k & 3];
        BlockVerdict v = decideBlock(r);
        check(!v || v.source == BlockVerdict::kList, "an own rule with none in force");
    }
    installLists({}, {});
    return 0;
}

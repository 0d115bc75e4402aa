/*
 * Sorts incoming bytes into own rules or a block list and words the result for the user. Bytes
 * that open with the filter-file header go through parseHff into the caller's FilterList; other
 * bytes go to readList, and the compiled list comes back in the report while the FilterList stays
 * as it was. The file variant only fetches the bytes first and then takes the same path.
 * importReportLines works from the finished report alone.
 */
#include "filters/BlockListImport.h"

#include <cstring>

const char kNotARuleList[] = "Not a Hushnet Filter file, hosts file or adblock-style list";

namespace {

const char kHffHeader[] = "Hushnet Filter File 0\r\n";

bool isFilterFile(const char* data, size_t size) {
    // The closing NUL of the literal is left out, so 23 bytes are compared, line end included: a
    // header that ends in a bare line feed makes no filter file.
    const size_t headerLen = sizeof kHffHeader - 1;
    return size >= headerLen && memcmp(data, kHffHeader, headerLen) == 0;
}

}  // namespace

ListFormat detectListFormat(const char* data, size_t size) {
    if (isFilterFile(data, size)) return ListFormat::filterFile;
    ListReport report;
    // The list is read and compiled in full just to learn its kind, then dropped, so this costs
    // about as much as importing it.
    if (!readList(data, size, report)) return ListFormat::unknown;
    return report.hostsFile ? ListFormat::hostsFile : ListFormat::adblockList;
}

ImportReport importRuleList(const char* data, size_t size, FilterList& list, HffAddedFn fn,
                            HffWindow hwnd, uint32_t user) {
    ImportReport report;
    if (isFilterFile(data, size)) {
        report.format = ListFormat::filterFile;
        HffImportChecks checks;
        HffParse parsed = parseHff(data, size, list, fn, hwnd, user, &checks);
        report.refused = std::move(checks.refused);
        report.added = parsed.added;
        report.present = parsed.present;
        report.complete = parsed.complete;
        return report;
    }
    report.blockList = readList(data, size, report.listReport);
    if (!report.blockList) {
        // These three refusals reach the user in their own words; kListNoRule falls through to the
        // general text below.
        for (const char* refusal : {kListEmpty, kListBinary, kListHtml})
            if (report.listReport.refusal == refusal) throw FilterFileError(refusal);
        throw FilterFileError(kNotARuleList);
    }
    report.format = report.listReport.hostsFile ? ListFormat::hostsFile : ListFormat::adblockList;
    return report;
}

ImportReport importRuleFile(const char* filename, FilterList& list, HffAddedFn fn,
                            HffWindow hwnd, uint32_t user) {
    std::vector<char> bytes;
    try {
        bytes = readFilterFileBytes(filename);
    } catch (const FilterFileError& e) {
        // An empty file: no filter file and no list either.
        if (strcmp(e.what(), kHffMappingFailed) == 0) throw FilterFileError(kListEmpty);
        throw;
    }
    return importRuleList(bytes.data(), bytes.size(), list, fn, hwnd, user);
}

std::vector<std::string> importReportLines(const ImportReport& report) {
    // Indexed by int(report.format), so the texts must keep the order of the ListFormat
    // enumerators.
    static const char* const kFormatText[] = {"Hushnet filter file", "hosts file",
                                              "adblock-style list", "unknown list"};
    std::vector<std::string> lines;
    auto line = [&](const std::string& text, long n) {
        lines.push_back(text + ": " + std::to_string(n));
    };
    lines.push_back(std::string("Read as: ") + kFormatText[int(report.format)]);
    if (report.format == ListFormat::filterFile) {
        line("Rules added", report.added);
        line("Rules already present", report.present);
        // Each reason once, with how many rules it left out.
        for (size_t i = 0; i < report.refused.size(); ++i) {
            const std::string& why = report.refused[i];
            bool seen = false;
            // Looks only at earlier entries, so a reason is printed where it first occurs: refused
            // {A, B, A} gives "2 rules: A", then "1 rule: B".
            for (size_t j = 0; j < i && !seen; ++j) seen = report.refused[j] == why;
            if (seen) continue;
            long n = 0;
            for (const std::string& other : report.refused) n += other == why;
            lines.push_back("Left out " + std::to_string(n) + (n == 1 ? " rule: " : " rules: ") + why);
        }
        if (!report.complete)
            lines.push_back("Reading stopped at a damaged block; the rules after it were not imported");
        return lines;
    }
    line("Rules in the list", long(report.listReport.rules));
    lines.push_back("Kept as a block list: no own rule was added");
    for (unsigned k = 0; k < kListSkipReasons; ++k)
        if (report.listReport.skipped[k])
            line(std::string("Left out, ") + kListSkipReasonText[k], long(report.listReport.skipped[k]));
    return lines;
}

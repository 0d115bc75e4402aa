#include "filters/FilterFile.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filters/RuleKey.h"
#include "filters/RuleTable.h"
#include "platform/ReplaceFile.h"
#include "platform/TextCase.h"

const char kHffCreateFailed[] = "Failed to create file";
const char kHffWriteFailed[] = "Failed to write file";
const char kHffOpenFailed[] = "Failed to open file";
const char kHffMappingFailed[] = "Failed to create file mapping";
const char kHffMapViewFailed[] = "Failed to map file to memory";
const char kHffNotFilterFile[] = "Not a Hushnet Filter file";

namespace {

const char kHeader[] = "Hushnet Filter File 0\r\n";
const unsigned kHeaderLen = sizeof kHeader - 1;  // 23

// A value as found in the file: a pointer into the bytes and a length.
typedef CountedText Counted;

// A keyed line: at least as long as its key and beginning with it.
bool takeValue(const char*& ptr, unsigned& n, const char* key, Counted* value) {
    unsigned len;
    const char* line = nextline(ptr, n, len);
    unsigned keyLen = (unsigned)strlen(key);
    if (len < keyLen || memcmp(line, key, keyLen) != 0) return false;
    value->p = line + keyLen;
    value->len = len - keyLen;
    // A stored rule's text ends at its first NUL byte; compare and copy
    // exactly what the rule will hold, so a file read twice adds nothing.
    const void* nul = memchr(value->p, 0, value->len);
    if (nul) {
        value->len = (unsigned)((const char*)nul - value->p);
        // Spaces now at the end would not survive the next write and read
        // (a line's trailing spaces are not part of it).
        while (value->len && value->p[value->len - 1] == ' ') --value->len;
    }
    return true;
}

}  // namespace

std::vector<char> readFilterFileBytes(const char* filename) {
    FILE* file = fopen(filename, "rb");
    if (!file) throw FilterFileError(kHffOpenFailed);
    // Only a regular file is a filter file: a folder opens on Linux, and a
    // device name such as CON or NUL would read a device on Windows.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        fclose(file);
        throw FilterFileError(kHffOpenFailed);
    }
    if (info.st_size <= 0) {
        fclose(file);
        throw FilterFileError(kHffMappingFailed);
    }
    if ((unsigned long long)info.st_size > 0xFFFFFFFFull) {  // beyond what the reader counts
        fclose(file);
        throw FilterFileError(kHffMapViewFailed);
    }
    std::vector<char> bytes;
    try {
        bytes.resize((size_t)info.st_size);
    } catch (const std::bad_alloc&) {
        fclose(file);
        throw FilterFileError(kHffMapViewFailed);
    }
    size_t got = fread(bytes.data(), 1, bytes.size(), file);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed || got == 0) throw FilterFileError(kHffMapViewFailed);
    bytes.resize(got);  // a file that shrank meanwhile: parse what was there
    return bytes;
}

namespace {

void appendText(std::string& out, const char* key, const char* text) {
    out += "\r\n";
    out += key;
    out += text ? text : "";
}

}  // namespace

const char* nextline(const char*& ptr, unsigned& n, unsigned& i) {
    unsigned len = 0;
    while (len < n && ptr[len] != '\r' && ptr[len] != '\n') ++len;
    unsigned lineEnd = 0;
    if (len < n) lineEnd = (ptr[len] == '\r' && len + 1 < n && ptr[len + 1] == '\n') ? 2 : 1;

    const char* line = ptr;
    ptr += len + lineEnd;
    n -= len + lineEnd;

    while (len && *line == ' ') {
        ++line;
        --len;
    }
    while (len && line[len - 1] == ' ') --len;
    i = len;
    return line;
}

namespace {

// Walks the rule blocks after the header, handing each to `take` (which
// returns whether the rule was new); stops at a malformed block.
template <class Take>
HffParse readBlocks(const char* data, size_t size, Take take) {
    if (size < kHeaderLen || memcmp(data, kHeader, kHeaderLen) != 0)
        throw FilterFileError(kHffNotFilterFile);
    if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;  // the counts are 32 bits

    HffParse result = {0, true, 0};
    const char* ptr = data + kHeaderLen;
    unsigned n = (unsigned)size - kHeaderLen;
    while (n) {
        unsigned len = 0;
        const char* line = nullptr;
        while (n && len == 0) line = nextline(ptr, n, len);
        if (len == 0) break;  // only empty lines were left

        Counted host, exact, start, end;
        if (len != 7 || memcmp(line, "exact=", 6) != 0 ||
            !takeValue(ptr, n, "host=", &host) || !takeValue(ptr, n, "pathExact=", &exact) ||
            !takeValue(ptr, n, "pathStart=", &start) || !takeValue(ptr, n, "pathEnd=", &end)) {
            result.complete = false;
            break;
        }
        PathType type = line[6] == '1' ? EXACT : PARTIAL;
        if (take(type, host, exact, start, end))
            ++result.added;
        else
            ++result.present;
    }
    return result;
}

}  // namespace

HffParse parseHff(const char* data, size_t size, FilterList& propFilters, HffAddedFn fn,
                  HffWindow hwnd, uint32_t user) {
    // Built once: a file of many rules is not checked against every rule
    // held so far, rule by rule.
    RuleSet held;
    if (size >= kHeaderLen && memcmp(data, kHeader, kHeaderLen) == 0) {
        held.reserve(propFilters.count());
        for (const Filter* rule = propFilters.f; rule; rule = rule->next) held.insert(rule);
    }
    return readBlocks(data, size, [&](PathType type, Counted host, Counted exact, Counted start,
                                      Counted end) {
        if (held.contains(type, host, exact, start, end)) return false;
        Filter* rule = propFilters.add(host.p, host.len, type, exact.p, exact.len, start.p,
                                       start.len, end.p, end.len);
        held.insert(rule);
        if (fn) fn(hwnd, user, rule);
        return true;
    });
}

HffParse parseHff(const char* data, size_t size, RuleTable& table) {
    size_t before = table.size();
    // About one rule per 75 bytes of a real list's file; the texts are
    // fewer bytes than the file.
    table.reserve(size / 64, size / 3);
    HffParse result = readBlocks(data, size, [&](PathType type, Counted host, Counted exact,
                                                 Counted start, Counted end) {
        table.append(type, host, exact, start, end);
        return true;
    });
    // Rules the table held or the file repeated are found all at once.
    int repeats = int(table.dropRepeats(before));
    result.added -= repeats;
    result.present += repeats;
    // What adding each new rule at the head in turn gives.
    table.moveToHeadReversed(before);
    return result;
}

HffParse loadHff(RuleTable& table, const char* filename) {
    std::vector<char> bytes = readFilterFileBytes(filename);
    return parseHff(bytes.data(), bytes.size(), table);
}

int loadHff(HffWindow hwnd, FilterList& propFilters, const char* filename, HffAddedFn fn,
            uint32_t user, bool* complete) {
    if (complete) *complete = false;
    std::vector<char> bytes = readFilterFileBytes(filename);
    HffParse result = parseHff(bytes.data(), bytes.size(), propFilters, fn, hwnd, user);
    if (complete) *complete = result.complete;
    return result.added;
}

namespace {

void appendRule(std::string& out, const RuleView& rule) {
    appendText(out, "exact=", rule.pathType == EXACT ? "1" : "0");
    appendText(out, "host=", rule.name);
    appendText(out, "pathExact=", rule.exact);
    appendText(out, "pathStart=", rule.start);
    appendText(out, "pathEnd=", rule.end);
    out += "\r\n";
}

void writeHff(const std::string& bytes, const char* filename) {
    switch (replaceFileContents(filename, bytes.data(), bytes.size())) {
    case ReplaceResult::ok:
        return;
    case ReplaceResult::createFailed:
        throw FilterFileError(kHffCreateFailed);
    case ReplaceResult::writeFailed:
        throw FilterFileError(kHffWriteFailed);
    }
}

}  // namespace

std::string formatHff(const FilterList& list) {
    std::string out(kHeader, kHeaderLen);
    for (const Filter* rule = list.f; rule; rule = rule->next) appendRule(out, viewOf(*rule));
    return out;
}

std::string formatHff(const RuleTable& table) {
    size_t bytes = kHeaderLen;
    for (size_t k = 0; k < table.size(); ++k) {
        RuleView r = table[k];
        bytes += 52 + strlen(r.name) + strlen(r.exact) + strlen(r.start) + strlen(r.end);
    }
    std::string out;
    out.reserve(bytes);
    out.append(kHeader, kHeaderLen);
    for (size_t k = 0; k < table.size(); ++k) appendRule(out, table[k]);
    return out;
}

void saveHff(const RuleTable& table, const char* filename) {
    writeHff(formatHff(table), filename);
}

void saveHff(HffWindow, const FilterList& propFilters, const char* filename) {
    writeHff(formatHff(propFilters), filename);
}

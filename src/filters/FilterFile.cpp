#include "filters/FilterFile.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filters/Ipv6Literal.h"
#include "filters/PublicSuffix.h"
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
template <size_t KeySize>
bool takeValue(const char*& ptr, unsigned& n, const char (&key)[KeySize], Counted* value) {
    unsigned len;
    const char* line = nextline(ptr, n, len);
    const unsigned keyLen = KeySize - 1;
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

namespace {

// Opens a filter file for reading, with the error texts of a mapped
// reader: open (also: not a regular file), mapping (also: an empty file),
// view (too long to count). `size` gets its length.
FILE* openFilterFile(const char* filename, size_t* size) {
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
    *size = (size_t)info.st_size;
    return file;
}

}  // namespace

std::vector<char> readFilterFileBytes(const char* filename) {
    size_t size = 0;
    FILE* file = openFilterFile(filename, &size);
    std::vector<char> bytes;
    try {
        bytes.resize(size);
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

// Reads the rule blocks after the header, handing each to `take` (which
// returns whether the rule was new); stops at a malformed block. The bytes
// may come in pieces, each ending with a line end: a block that a piece
// cuts off is read again with the next one.
template <class Take>
class BlockReader {
public:
    explicit BlockReader(Take take) : take_(take) {}

    // Reads the blocks of one piece; `more`: further pieces follow. Returns
    // how many bytes were read; the rest begins a block that goes on in the
    // next piece. Raises FilterFileError(kHffNotFilterFile) for a bad header.
    size_t feed(const char* data, size_t size, bool more) {
        size_t offset = 0;
        if (!headerSeen_) {
            if (size < kHeaderLen || memcmp(data, kHeader, kHeaderLen) != 0)
                throw FilterFileError(kHffNotFilterFile);
            headerSeen_ = true;
            offset = kHeaderLen;
        }
        if (stopped_) return size;
        if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;  // the counts are 32 bits
        const char* ptr = data + offset;
        unsigned n = (unsigned)(size - offset);
        while (n) {
            const char* block = ptr;
            unsigned len = 0;
            const char* line = nullptr;
            while (n && len == 0) line = nextline(ptr, n, len);
            if (len == 0) break;  // only empty lines were left

            Counted host, exact, start, end;
            if (len != 7 || memcmp(line, "exact=", 6) != 0 ||
                !takeValue(ptr, n, "host=", &host) || !takeValue(ptr, n, "pathExact=", &exact) ||
                !takeValue(ptr, n, "pathStart=", &start) || !takeValue(ptr, n, "pathEnd=", &end)) {
                // Cut off by the end of the piece: read again with the next.
                if (more && n == 0) return size_t(block - data);
                result_.complete = false;
                stopped_ = true;
                break;
            }
            PathType type = line[6] == '1' ? EXACT : PARTIAL;
            if (take_(type, host, exact, start, end))
                ++result_.added;
            else
                ++result_.present;
        }
        return size;
    }

    // Reading stopped at a malformed block: nothing after it counts.
    bool stopped() const { return stopped_; }
    const HffParse& result() const { return result_; }

private:
    Take take_;
    HffParse result_ = {0, true, 0};
    bool headerSeen_ = false;
    bool stopped_ = false;
};

template <class Take>
HffParse readBlocks(const char* data, size_t size, Take take) {
    BlockReader<Take> reader(take);
    reader.feed(data, size, false);
    return reader.result();
}

// The rules just appended to `table` from `before` on, as a reader leaves
// them: the repeats (of rules held or read before) dropped, then the new
// ones moved to the head, the last read first.
void finishTableRead(RuleTable& table, size_t before, HffParse& result) {
    int repeats = int(table.dropRepeats(before));
    result.added -= repeats;
    result.present += repeats;
    table.moveToHeadReversed(before);
}

}  // namespace

HffParse parseHff(const char* data, size_t size, FilterList& propFilters, HffAddedFn fn,
                  HffWindow hwnd, uint32_t user, HffImportChecks* import) {
    // Built once: a file of many rules is not checked against every rule
    // held so far, rule by rule.
    RuleSet held;
    if (size >= kHeaderLen && memcmp(data, kHeader, kHeaderLen) == 0) {
        held.reserve(propFilters.count());
        for (const Filter* rule = propFilters.f; rule; rule = rule->next) held.insert(rule);
    }
    size_t refusedBefore = import ? import->refused.size() : 0;
    HffParse result = readBlocks(data, size, [&](PathType type, Counted host, Counted exact,
                                                 Counted start, Counted end) {
        char literal[kIpv6LiteralSize];
        if (import && canonicalIpv6Literal(host.p, host.len, literal))
            host = {literal, unsigned(strlen(literal))};
        if (import && host.len && host.p[0] == '.') {
            std::string why = publicSuffixRuleRefusal(std::string(host.p, host.len).c_str());
            if (!why.empty()) {
                import->refused.push_back(std::move(why));
                return false;
            }
        }
        if (held.contains(type, host, exact, start, end)) return false;
        Filter* rule = propFilters.add(host.p, host.len, type, exact.p, exact.len, start.p,
                                       start.len, end.p, end.len);
        held.insert(rule);
        if (fn) fn(hwnd, user, rule);
        return true;
    });
    // A rule left out is neither added nor one the list held.
    if (import) result.present -= int(import->refused.size() - refusedBefore);
    return result;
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
    finishTableRead(table, before, result);
    return result;
}

HffParse loadHff(RuleTable& table, const char* filename) {
    size_t size = 0;
    FILE* file = openFilterFile(filename, &size);
    size_t before = table.size();
    table.reserve(size / 64, size / 3);
    auto append = [&](PathType type, Counted host, Counted exact, Counted start, Counted end) {
        table.append(type, host, exact, start, end);
        return true;
    };
    BlockReader<decltype(append)> reader(append);
    // The file is read a piece at a time rather than whole: a long list's
    // file is several times the size of its rules as kept, and fresh
    // memory for all of it costs more than the reading.
    const size_t kPiece = 256 * 1024;
    std::vector<char> piece;
    try {
        piece.resize(size < kPiece ? size : kPiece);
        size_t have = 0, left = size;  // what fstat saw: a file that grows is read that far
        bool any = false;
        for (;;) {
            if (have == piece.size()) piece.resize(piece.size() * 2);  // a line longer than a piece
            size_t want = piece.size() - have < left ? piece.size() - have : left;
            size_t got = fread(piece.data() + have, 1, want, file);
            if (ferror(file)) throw FilterFileError(kHffMapViewFailed);
            have += got;
            left -= got;
            any = any || got != 0;
            bool last = got < want || left == 0;  // a file that shrank meanwhile: what was there
            if (last) {
                if (!any) throw FilterFileError(kHffMapViewFailed);
                reader.feed(piece.data(), have, false);
                break;
            }
            // A piece ends after its last line end, so no line (nor CR LF) is split.
            size_t end = have;
            while (end && piece[end - 1] != '\n') --end;
            if (end == 0) continue;
            size_t used = reader.feed(piece.data(), end, true);
            if (reader.stopped()) break;
            memmove(piece.data(), piece.data() + used, have - used);
            have -= used;
        }
    } catch (const std::bad_alloc&) {
        fclose(file);
        table.truncate(before);
        throw FilterFileError(kHffMapViewFailed);
    } catch (...) {
        fclose(file);
        table.truncate(before);  // nothing half-read
        throw;
    }
    fclose(file);
    HffParse result = reader.result();
    finishTableRead(table, before, result);
    return result;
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

namespace {

char* put(char* at, const char* text, size_t len) {
    memcpy(at, text, len);
    return at + len;
}

template <size_t N>
char* put(char* at, const char (&text)[N]) {
    return put(at, text, N - 1);
}

// What a rule block holds besides its four texts: the keys, the exact
// flag's digit, the line ends and the empty line after the block.
constexpr size_t kBlockFixed = sizeof "\r\nexact=" - 1 + 1 + sizeof "\r\nhost=" - 1 +
                               sizeof "\r\npathExact=" - 1 + sizeof "\r\npathStart=" - 1 +
                               sizeof "\r\npathEnd=" - 1 + sizeof "\r\n" - 1;

// The file of `count` rules, `view(k)` giving the k-th. Measured first and
// written into place: a long list is megabytes of short pieces.
template <typename ViewAt>
std::string formatRules(size_t count, ViewAt view) {
    size_t bytes = kHeaderLen;
    for (size_t k = 0; k < count; ++k) {
        RuleView r = view(k);
        bytes += kBlockFixed + strlen(r.name) + strlen(r.exact) + strlen(r.start) + strlen(r.end);
    }
    std::string out(bytes, '\0');
    char* at = put(&out[0], kHeader, kHeaderLen);
    for (size_t k = 0; k < count; ++k) {
        RuleView r = view(k);
        at = put(at, "\r\nexact=");
        *at++ = r.pathType == EXACT ? '1' : '0';
        at = put(at, "\r\nhost=");
        at = put(at, r.name, strlen(r.name));
        at = put(at, "\r\npathExact=");
        at = put(at, r.exact, strlen(r.exact));
        at = put(at, "\r\npathStart=");
        at = put(at, r.start, strlen(r.start));
        at = put(at, "\r\npathEnd=");
        at = put(at, r.end, strlen(r.end));
        at = put(at, "\r\n");
    }
    return out;
}

}  // namespace

std::string formatHff(const FilterList& list) {
    std::vector<RuleView> rules;
    for (const Filter* rule = list.f; rule; rule = rule->next) rules.push_back(viewOf(*rule));
    return formatRules(rules.size(), [&](size_t k) { return rules[k]; });
}

std::string formatHff(const RuleTable& table) {
    return formatRules(table.size(), [&](size_t k) { return table[k]; });
}

void saveHff(const RuleTable& table, const char* filename) {
    writeHff(formatHff(table), filename);
}

void saveHff(HffWindow, const FilterList& propFilters, const char* filename) {
    writeHff(formatHff(propFilters), filename);
}

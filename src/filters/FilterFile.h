// Filter files (".hff"): a list of rules as plain text, one block of lines
// per rule, after the 23-byte header "Hushnet Filter File 0\r\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "filters/Filter.h"

// The error texts. They are shown to the user as they are.
extern const char kHffCreateFailed[];   // "Failed to create file"
extern const char kHffWriteFailed[];    // "Failed to write file"
extern const char kHffOpenFailed[];     // "Failed to open file"
extern const char kHffMappingFailed[];  // "Failed to create file mapping" (also: empty file)
extern const char kHffMapViewFailed[];  // "Failed to map file to memory"
extern const char kHffNotFilterFile[];  // "Not a Hushnet Filter file"

// What saveHff and loadHff raise: one of the constant texts above.
class FilterFileError : public std::exception {
public:
    explicit FilterFileError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

// Window handle of the caller's page (HWND on Windows); only handed through
// to the callback.
typedef void* HffWindow;
// Called after each rule that loadHff adds. The Filters page's callback puts
// the rule into its list box and tells the sheet that the page has changed.
typedef void (*HffAddedFn)(HffWindow hwnd, uint32_t user, Filter* rule);

// Writes the header and one block per rule, in list order, to `filename`.
// The bytes go to a temporary file beside it that then replaces it, so a
// failed write leaves the previous file as it was. Raises FilterFileError.
void saveHff(HffWindow hwnd, const FilterList& propFilters, const char* filename);

// Reads `filename` and adds each rule that `propFilters` does not hold yet at
// its head, calling `fn` (if given) for each. Returns the number added.
// Reading stops without an error at a malformed block; `complete`, if given,
// is set to false then (true when the whole file was read). Raises
// FilterFileError before adding any rule.
int loadHff(HffWindow hwnd, FilterList& propFilters, const char* filename, HffAddedFn fn,
            uint32_t user, bool* complete = nullptr);

// The parser behind loadHff, over bytes in memory: no file, no state, any
// input. Raises FilterFileError(kHffNotFilterFile) for a bad header.
struct HffParse {
    int added;      // rules added to the list
    bool complete;  // false when reading stopped at a malformed block
    int present;    // rules read that the list already held (or the file repeated)
};
// What an import does beyond the reading of the rules in force: a rule's
// bracketed IPv6 host is stored in its one written form (as requests' hosts
// are matched), and a domain rule for a public suffix is left out, with
// why in `refused` (publicSuffixRuleRefusal's sentence, one per rule). The
// rules in force are read as they are, so that none of the user's is lost.
struct HffImportChecks {
    std::vector<std::string> refused;
};
HffParse parseHff(const char* data, size_t size, FilterList& propFilters,
                  HffAddedFn fn = nullptr, HffWindow hwnd = nullptr, uint32_t user = 0,
                  HffImportChecks* import = nullptr);

// The same over a packed table, without a Filter per rule: the table ends
// up as a FilterList holding its rules would after parseHff.
class RuleTable;
HffParse parseHff(const char* data, size_t size, RuleTable& table);
// readFilterFileBytes and parseHff into a table. Raises FilterFileError.
HffParse loadHff(RuleTable& table, const char* filename);

// The whole file in memory, with the error texts of a mapped reader: open
// (also: not a regular file), mapping (also: an empty file), view, in that
// order. Raises FilterFileError.
std::vector<char> readFilterFileBytes(const char* filename);

// The bytes saveHff writes for `list`, and the same for a table.
std::string formatHff(const FilterList& list);
std::string formatHff(const RuleTable& table);
// saveHff of a table's rules in its order.
void saveHff(const RuleTable& table, const char* filename);

// Line splitter: returns the start of the next line after its leading
// spaces and sets `i` to its length without leading and trailing spaces;
// moves `ptr` and `n` past the line and its line end (CR LF, CR or LF).
const char* nextline(const char*& ptr, unsigned& n, unsigned& i);

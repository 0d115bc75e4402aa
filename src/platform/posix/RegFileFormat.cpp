#include "platform/posix/RegFileFormat.h"

#include <cstdio>

#include "platform/TextCase.h"

namespace regfile {

namespace {

const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE (after its byte order mark) to UTF-8; a lone surrogate becomes
// U+FFFD and an odd last byte is dropped.
std::string utf16leToUtf8(const std::string& bytes, size_t from) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](size_t i) {
        return uint32_t(uint8_t(bytes[i])) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    };
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

std::string decodeText(const std::string& bytes) {
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
        return utf16leToUtf8(bytes, 2);
    if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB &&
        uint8_t(bytes[2]) == 0xBF)
        return bytes.substr(3);
    return bytes;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1 to `maxDigits` hex digits at s[pos...]; false for none or more.
bool readHexNumber(const std::string& s, size_t* pos, size_t maxDigits, uint32_t* value) {
    size_t n = 0;
    uint32_t v = 0;
    while (*pos < s.size() && hexDigit(s[*pos]) >= 0) {
        if (++n > maxDigits) return false;
        v = (v << 4) | uint32_t(hexDigit(s[*pos]));
        ++*pos;
    }
    *value = v;
    return n > 0;
}

bool startsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
    return pos <= s.size() && prefixNoCase(s.data() + pos, s.size() - pos, prefix);
}

bool onlySpaceFrom(const std::string& s, size_t pos) {
    for (; pos < s.size(); ++pos)
        if (!isSpace(s[pos])) return false;
    return true;
}

// A quoted text starting at s[*pos] == '"'. Besides \\ and \" it takes \n,
// which some exporters write for a line break; any other backslash stays.
bool readQuoted(const std::string& s, size_t* pos, std::string* out) {
    out->clear();
    size_t i = *pos + 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < s.size()) {
            char next = s[i + 1];
            if (next == '\\' || next == '"') {
                *out += next;
                i += 2;
                continue;
            }
            if (next == 'n') {
                *out += '\n';
                i += 2;
                continue;
            }
        }
        *out += c;
        ++i;
    }
    return false;
}

// "01,ab,ff": bytes of one or two hex digits; an empty list is no bytes,
// and one trailing comma is tolerated.
bool parseHexBytes(std::string list, std::string* data) {
    data->clear();
    list = trimmed(list);
    if (!list.empty() && list.back() == ',') list.pop_back();
    if (list.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(',', start);
        std::string token =
            trimmed(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        size_t p = 0;
        uint32_t byte = 0;
        if (!readHexNumber(token, &p, 2, &byte) || p != token.size()) return false;
        *data += char(byte);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

class Parser {
public:
    Parser(Tree* tree, std::vector<std::string> lines) : tree(tree), lines(std::move(lines)) {}

    // Lines that had to be left out.
    size_t skipped = 0;

    void run(size_t first) {
        for (i = first; i < lines.size(); ++i) {
            std::string line = trimmed(lines[i]);
            if (line.empty() || line[0] == ';') continue;
            bool read;
            if (line[0] == '[')
                read = section(line);
            else if (line[0] == '"' || line[0] == '@')
                read = value(line);
            else
                read = false;
            if (!read) ++skipped;
        }
    }

private:
    // False for a line that is not a section header it can use.
    bool section(const std::string& line) {
        current = nullptr;
        size_t close = line.rfind(']');
        if (close == std::string::npos || !onlySpaceFrom(line, close + 1)) return false;
        std::string path = line.substr(1, close - 1);
        if (!path.empty() && path[0] == '-') return true;  // a deletion: nothing to keep
        std::vector<std::string> parts;
        if (!splitKeyPath(path, &parts) || parts.empty()) return false;
        current = &tree->make(parts);
        return true;
    }

    // False for a line that is not a value it can read.
    bool value(const std::string& line) {
        size_t pos = 0;
        std::string name;
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, &pos, &name)) {
            return false;
        }
        while (pos < line.size() && isSpace(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != '=') return false;
        ++pos;
        while (pos < line.size() && isSpace(line[pos])) ++pos;

        uint32_t type = 0;
        std::string data;
        if (pos < line.size() && line[pos] == '"') {
            if (!readQuoted(line, &pos, &data) || !onlySpaceFrom(line, pos)) return false;
            data += '\0';
            type = kRegSz;
        } else if (startsWithNoCase(line, pos, "dword:")) {
            pos += 6;
            uint32_t v = 0;
            if (!readHexNumber(line, &pos, 8, &v) || !onlySpaceFrom(line, pos)) return false;
            for (int b = 0; b < 4; ++b) data += char((v >> (8 * b)) & 0xFF);
            type = kRegDword;
        } else if (startsWithNoCase(line, pos, "hex")) {
            pos += 3;
            type = kRegBinary;
            bool typed = pos < line.size() && line[pos] == '(';
            if (typed) {
                ++pos;
                if (!readHexNumber(line, &pos, 8, &type) || pos >= line.size() || line[pos] != ')') {
                    skipContinuation(line);
                    return false;
                }
                ++pos;
            }
            if (pos >= line.size() || line[pos] != ':') {
                skipContinuation(line);
                return false;
            }
            std::string list = joinContinuation(line.substr(pos + 1));
            if (!parseHexBytes(list, &data)) return false;
        } else {
            // "name"=- is a deletion; anything else is not understood.
            return line.compare(pos, std::string::npos, "-") == 0;
        }
        if (current) current->setValue(name, type, std::move(data));
        return true;
    }

    // A byte list goes on while a line ends in a backslash. Joined in place:
    // a long list must cost its length, not its length squared.
    std::string joinContinuation(const std::string& first) {
        std::string list = trimmed(first);
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (i + 1 >= lines.size()) break;
            list += trimmed(lines[++i]);
        }
        return list;
    }

    void skipContinuation(const std::string& line) { joinContinuation(line); }

    Tree* tree;
    std::vector<std::string> lines;
    size_t i = 0;
    Node* current = nullptr;
};

// The reader's escapes: \\, \" and \n. A line break must not reach the
// file as it is: it would end the line in the middle of a value name.
std::string escaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A REG_SZ goes out in quotes when that form reads back to the same bytes:
// one terminator at the end, no other NUL and no line break.
bool writableAsText(const Value& v) {
    if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0') return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i) {
        char c = v.data[i];
        if (c == '\0' || c == '\r' || c == '\n') return false;
    }
    return true;
}

void writeValue(std::string& out, const Value& v) {
    std::string line = v.name.empty() ? "@=" : "\"" + escaped(v.name) + "\"=";
    char buf[32];
    if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t n = 0;
        for (int b = 0; b < 4; ++b) n |= uint32_t(uint8_t(v.data[b])) << (8 * b);
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += line + buf + "\r\n";
        return;
    }
    if (writableAsText(v)) {
        out += line + "\"" + escaped(v.data.substr(0, v.data.size() - 1)) + "\"\r\n";
        return;
    }
    if (v.type == kRegBinary) {
        line += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        line += buf;
    }
    // Wrapped as regedit wraps it: lines of at most 80 characters, each
    // continued one ending in ",\".
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", unsigned(uint8_t(v.data[i])));
        bool last = i + 1 == v.data.size();
        if (line.size() + 3 > 77 && i > 0) {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += buf;
        if (!last) line += ',';
    }
    out += line + "\r\n";
}

void writeNode(std::string& out, const Node& node, const std::string& path, bool isRoot) {
    if (!isRoot || !node.values.empty()) {
        out += "[" + path + "]\r\n";
        // The default value first, as regedit lists it.
        for (const Value& v : node.values)
            if (v.name.empty()) writeValue(out, v);
        for (const Value& v : node.values)
            if (!v.name.empty()) writeValue(out, v);
        out += "\r\n";
    }
    for (const Node& sub : node.subkeys) writeNode(out, sub, path + "\\" + sub.name, false);
}

}  // namespace

bool parse(const std::string& bytes, Tree* tree, size_t* skipped) {
    if (skipped) *skipped = 0;
    tree->roots.clear();
    std::vector<std::string> lines = splitLines(decodeText(bytes));
    size_t first = 0;
    while (first < lines.size() && trimmed(lines[first]).empty()) ++first;
    if (first == lines.size()) return false;
    std::string header = trimmed(lines[first]);
    if (header != kHeader4 && header != kHeader5) return false;
    Parser parser(tree, std::move(lines));
    parser.run(first + 1);
    if (skipped) *skipped = parser.skipped;
    return true;
}

std::string serialise(const Tree& tree) {
    std::string out = std::string(kHeader4) + "\r\n\r\n";
    for (const Node& root : tree.roots) writeNode(out, root, root.name, true);
    return out;
}

}  // namespace regfile

#include "platform/posix/RegFileFormat.h"

#include <cstdio>
#include <functional>
#include <string_view>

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

// The file's text: a view of `bytes` itself, or of `converted` when the
// file is UTF-16 (a store of 18 MB is not copied only to be read).
std::string_view decodeText(const std::string& bytes, std::string* converted) {
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        *converted = utf16leToUtf8(bytes, 2);
        return *converted;
    }
    std::string_view text = bytes;
    if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB &&
        uint8_t(bytes[2]) == 0xBF)
        text.remove_prefix(3);
    return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The lines of a text, split at LF with a CR before it dropped; a text
// ending in a line break has one more, empty, line after it. Views into
// the text: reading a line costs no copy of it.
class Lines {
public:
    explicit Lines(std::string_view text) : text(text) {}
    bool next(std::string_view* line) {
        if (pos > text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
        pos = end + 1;
        return true;
    }

private:
    std::string_view text;
    size_t pos = 0;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1 to `maxDigits` hex digits at s[pos...]; false for none or more.
bool readHexNumber(std::string_view s, size_t* pos, size_t maxDigits, uint32_t* value) {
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

bool startsWithNoCase(std::string_view s, size_t pos, const char* prefix) {
    return pos <= s.size() && prefixNoCase(s.data() + pos, s.size() - pos, prefix);
}

bool onlySpaceFrom(std::string_view s, size_t pos) {
    for (; pos < s.size(); ++pos)
        if (!isSpace(s[pos])) return false;
    return true;
}

// A quoted text starting at s[*pos] == '"'. Besides \\ and \" it takes \n,
// which some exporters write for a line break; any other backslash stays.
bool readQuoted(std::string_view s, size_t* pos, std::string* out) {
    out->clear();
    size_t i = *pos + 1;
    while (i < s.size()) {
        // The run up to the next quote or backslash goes in whole.
        size_t run = i;
        while (run < s.size() && s[run] != '"' && s[run] != '\\') ++run;
        out->append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        char c = s[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (i + 1 < s.size()) {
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
bool parseHexBytes(std::string_view list, std::string* data) {
    data->clear();
    list = trimmed(list);
    if (!list.empty() && list.back() == ',') list.remove_suffix(1);
    if (list.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(',', start);
        std::string_view token =
            trimmed(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        size_t p = 0;
        uint32_t byte = 0;
        if (!readHexNumber(token, &p, 2, &byte) || p != token.size()) return false;
        *data += char(byte);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Whether one component of a key path is a name the registry takes (as
// splitKeyPath checks each).
bool usableKeyName(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

class Parser {
public:
    Parser(Tree* tree, Lines lines) : tree(tree), lines(lines) {}

    // Lines that had to be left out.
    size_t skipped = 0;

    void run() {
        std::string_view raw;
        while (lines.next(&raw)) {
            std::string_view line = trimmed(raw);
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
    bool section(std::string_view line) {
        current = nullptr;
        size_t close = line.rfind(']');
        if (close == std::string_view::npos || !onlySpaceFrom(line, close + 1)) return false;
        std::string_view path = line.substr(1, close - 1);
        if (!path.empty() && path[0] == '-') return true;  // a deletion: nothing to keep
        // Sections of one key's subkeys follow each other (a rule list has
        // thousands): the key they share is found once.
        std::string_view p = path;
        if (!p.empty() && p.back() == '\\') p.remove_suffix(1);
        size_t slash = p.rfind('\\');
        if (parent && slash != std::string_view::npos && p.substr(0, slash) == parentPath) {
            std::string_view leaf = p.substr(slash + 1);
            if (!usableKeyName(leaf) || parentDepth + 1 > kMaxKeyDepth) return false;
            current = &parent->subkey(std::string(leaf));
            return true;
        }
        parent = nullptr;
        std::vector<std::string> parts;
        if (!splitKeyPath(std::string(path), &parts) || parts.empty()) return false;
        if (parts.size() == 1) {
            current = &tree->make(parts);
            return true;
        }
        std::string leaf = std::move(parts.back());
        parts.pop_back();
        parent = &tree->make(parts);
        parentPath.assign(p.data(), slash);
        parentDepth = parts.size();
        current = &parent->subkey(leaf);
        return true;
    }

    // False for a line that is not a value it can read.
    bool value(std::string_view line) {
        size_t pos = 0;
        name.clear();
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
            return line.substr(pos) == "-";
        }
        if (current) current->setValue(name, type, std::move(data));
        return true;
    }

    // A byte list goes on while a line ends in a backslash. Joined in place:
    // a long list must cost its length, not its length squared.
    std::string joinContinuation(std::string_view first) {
        std::string list(trimmed(first));
        std::string_view more;
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (!lines.next(&more)) break;
            list += trimmed(more);
        }
        return list;
    }

    void skipContinuation(std::string_view line) { joinContinuation(line); }

    Tree* tree;
    Lines lines;
    Node* current = nullptr;
    // The key of the last section's parent, while no other key was made
    // since: its subkeys only were added, so it has not moved.
    Node* parent = nullptr;
    std::string parentPath;
    size_t parentDepth = 0;
    std::string name;
};

// The reader's escapes: \\, \" and \n. A line break must not reach the
// file as it is: it would end the line in the middle of a value name.
void appendEscaped(std::string& out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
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
    std::string name = "@=";
    if (!v.name.empty()) {
        name = "\"";
        appendEscaped(name, v.name.data(), v.name.size());
        name += "\"=";
    }
    char buf[32];
    if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t n = 0;
        for (int b = 0; b < 4; ++b) n |= uint32_t(uint8_t(v.data[b])) << (8 * b);
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += name;
        out += buf;
        out += "\r\n";
        return;
    }
    if (writableAsText(v)) {
        out += name;
        out += '"';
        appendEscaped(out, v.data.data(), v.data.size() - 1);
        out += "\"\r\n";
        return;
    }
    std::string line = std::move(name);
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

// The written form, handed on in pieces as it is made.
struct Output {
    std::string text;
    const std::function<bool(const char*, size_t)>* sink;
    bool ok = true;

    // Hands on what is made so far once it is a piece's worth (or at the
    // end); after a failure nothing more.
    void flush(bool last) {
        if (text.size() < kPiece && !last) return;
        if (ok && !text.empty()) ok = (*sink)(text.data(), text.size());
        text.clear();
    }
    static const size_t kPiece = 64 * 1024;
};

// `path` is the key's own path; its subkeys' paths are made in it, one
// after the other, rather than in a new text each.
void writeNode(Output& output, const Node& node, std::string& path, bool isRoot) {
    std::string& out = output.text;
    if (!isRoot || !node.values.empty()) {
        out += '[';
        out += path;
        out += "]\r\n";
        // The default value first, as regedit lists it.
        for (const Value& v : node.values)
            if (v.name.empty()) writeValue(out, v);
        for (const Value& v : node.values)
            if (!v.name.empty()) writeValue(out, v);
        out += "\r\n";
        output.flush(false);
    }
    size_t length = path.size();
    for (const Node& sub : node.subkeys) {
        if (!output.ok) return;
        path += '\\';
        path += sub.name;
        writeNode(output, sub, path, false);
        path.resize(length);
    }
}

}  // namespace

bool parse(const std::string& bytes, Tree* tree, size_t* skipped) {
    if (skipped) *skipped = 0;
    tree->roots.clear();
    std::string converted;
    Lines lines(decodeText(bytes, &converted));
    std::string_view header;
    bool any;
    while ((any = lines.next(&header)) && trimmed(header).empty()) {
    }
    if (!any) return false;
    header = trimmed(header);
    if (header != kHeader4 && header != kHeader5) return false;
    Parser parser(tree, lines);
    parser.run();
    if (skipped) *skipped = parser.skipped;
    return true;
}

bool serialise(const Tree& tree, const std::function<bool(const char*, size_t)>& write) {
    Output output;
    output.sink = &write;
    output.text.reserve(2 * Output::kPiece);
    output.text += kHeader4;
    output.text += "\r\n\r\n";
    for (const Node& root : tree.roots) {
        std::string path = root.name;
        writeNode(output, root, path, true);
    }
    output.flush(true);
    return output.ok;
}

std::string serialise(const Tree& tree) {
    std::string out;
    serialise(tree, [&out](const char* bytes, size_t size) {
        out.append(bytes, size);
        return true;
    });
    return out;
}

}  // namespace regfile

// hushnet config [get NAME | set NAME VALUE]: the settings by their names in
// the settings store, as the Windows property pages keep them.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/linux/Commands.h"
#include "app/linux/Console.h"
#include "filters/FilterStore.h"
#include "platform/Registry.h"
#include "settings/Settings.h"

namespace {

enum class Kind { flag, port, number, via, text };

struct Setting {
    const char* name;  // the value's name in the store
    Kind kind;
    const char* what;
    std::string (*current)();   // the variable, after loading
    std::string (*fallback)();  // what loading gives when nothing is stored
};

std::string num(uint32_t v) { return std::to_string(v); }

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", (unsigned)v);
    return buf;
}

std::string viaName(unsigned v) {
    switch (v) {
    case genuine: return "genuine";
    case override: return "override";
    case noVia: return "noVia";
    default: return num(v);
    }
}

// As loading forms it: with the host name and the built-in port, cut to fit
// a text setting.
std::string defaultViaText() {
    std::string text = std::string("1.0 ") + myname + ":8080 (Hushnet/0.3beta)";
    if (text.size() > kTextSetting - 1) text.resize(kTextSetting - 1);
    return text;
}

const Setting kSettings[] = {
    {"enabled", Kind::flag, "filtering on when the program starts",
     [] { return num(startEnabled); }, [] { return num(1); }},
    {"useProxy", Kind::flag, "send requests through the upstream proxy",
     [] { return num(useprox); }, [] { return num(0); }},
    {"useTunnel", Kind::flag, "send CONNECT (https) to the tunnel host",
     [] { return num(usetun); }, [] { return num(1); }},
    {"proxyHost", Kind::text, "upstream proxy host",
     [] { return std::string(proxname); }, [] { return std::string(kDefaultProxyHost); }},
    {"proxyPort", Kind::port, "upstream proxy port",
     [] { return num(proxport); }, [] { return num(8080); }},
    {"tunnelHost", Kind::text, "tunnel host",
     [] { return std::string(tunname); }, [] { return std::string("127.0.0.1"); }},
    {"tunnelPort", Kind::port, "tunnel port",
     [] { return num(tunport); }, [] { return num(9999); }},
    {"port", Kind::port, "port the proxy listens on (127.0.0.1)",
     [] { return num(myPort); }, [] { return num(8080); }},
    {"anonUserAgent", Kind::flag, "remove User-Agent:",
     [] { return num(anonUserAgent); }, [] { return num(0); }},
    {"anonUA", Kind::flag, "remove UA-* headers",
     [] { return num(anonUA); }, [] { return num(0); }},
    {"anonReferer", Kind::flag, "remove Referer:",
     [] { return num(anonReferer); }, [] { return num(0); }},
    {"anonFrom", Kind::flag, "remove From:",
     [] { return num(anonFrom); }, [] { return num(0); }},
    {"viaType", Kind::via, "Via: header: genuine, override (viaText) or noVia",
     [] { return viaName(viaType); }, [] { return viaName(genuine); }},
    {"viaText", Kind::text, "Via: text sent when viaType is override",
     [] { return std::string(viaText); }, defaultViaText},
    {"gopherImg", Kind::flag, "answer internal-gopher images locally",
     [] { return num(gopherImages); }, [] { return num(0); }},
    {"useLocal", Kind::flag, "look for local copies first",
     [] { return num(useLocal); }, [] { return num(0); }},
    {"localPath", Kind::text, "folder of local copies",
     [] { return std::string(localPath); }, [] { return std::string(); }},
    {"nocache", Kind::flag, "ask caches for a fresh copy",
     [] { return num(nocache); }, [] { return num(0); }},
    {"filterFile", Kind::text, "filter file; empty: rules in the settings store",
     [] { return std::string(filterFile); }, [] { return std::string(kDefaultFilterFile); }},
    {"contextMode", Kind::number, "shell mode bits",
     [] { return hex(contextMode); }, [] { return hex(kDefaultContextMode); }},
    {"autoRetry", Kind::number, "retry connections that timed out",
     [] { return num(autoRetry); }, [] { return num(0); }},
};

const Setting* find(const char* name) {
    for (const Setting& s : kSettings)
        if (strcasecmp(s.name, name) == 0) return &s;
    return nullptr;
}

std::string shown(const std::string& text) {
    std::vector<char> buf(text.size() * 4 + 1);
    console::escapeForTerminal(text.c_str(), buf.data(), (unsigned)buf.size());
    return buf.data();
}

std::string listed(const Setting& s, const std::string& value) {
    return s.kind == Kind::text ? "\"" + shown(value) + "\"" : value;
}

bool allDigits(const char* p, int base) {
    if (!*p) return false;
    for (; *p; ++p) {
        bool ok = base == 16 ? isxdigit((unsigned char)*p) : isdigit((unsigned char)*p);
        if (!ok) return false;
    }
    return true;
}

// A decimal, or 0x-prefixed hexadecimal, 32-bit number.
bool parseNumber(const char* text, uint32_t* out) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (!allDigits(text, base) || strlen(text) > 20) return false;
    unsigned long long v = strtoull(text, nullptr, base);
    if (v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

// Checks `value` for the setting; on success fills the number to store (a
// text is stored as it is). Returns what the setting takes, or null.
const char* check(const Setting& s, const char* value, uint32_t* number) {
    switch (s.kind) {
    case Kind::flag:
        if (strcmp(value, "0") == 0 || strcmp(value, "1") == 0) {
            *number = (uint32_t)(value[0] - '0');
            return nullptr;
        }
        return "0 or 1";
    case Kind::port:
        if (allDigits(value, 10) && strlen(value) <= 5) {
            unsigned long v = strtoul(value, nullptr, 10);
            if (v >= 1 && v <= 65535) {
                *number = (uint32_t)v;
                return nullptr;
            }
        }
        return "a port from 1 to 65535";
    case Kind::number:
        if (parseNumber(value, number)) return nullptr;
        return "a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF)";
    case Kind::via:
        for (unsigned v = genuine; v <= noVia; ++v)
            if (strcasecmp(value, viaName(v).c_str()) == 0 || strcmp(value, num(v).c_str()) == 0) {
                *number = v;
                return nullptr;
            }
        return "0 to 2, or genuine, override or noVia";
    case Kind::text:
        if (strlen(value) <= kTextSetting - 1) return nullptr;
        return "a text of at most 255 characters";
    }
    return "cannot be set";
}

// Every setting listed here, as start-up loads them (the groups in the
// same order), but not the filter rules: only the name of their file is a
// setting, and reading thousands of rules to show it would be wasted.
void loadSettings() {
    loadDebugSettings();
    loadAdvancedSettings();
    loadPrivacySettings();
    loadGeneralSettings();
    loadFilterFileSetting();
}

int unknownName(const char* name, const CommandIo& io) {
    fprintf(io.err, "hushnet: no setting is named \"%s\" (hushnet config lists them)\n",
            shown(name).c_str());
    return kExitFailed;
}

int listAll(const CommandIo& io) {
    loadSettings();
    fprintf(io.out, "Settings in %s\n", reg::storePath());
    fprintf(io.out, "%-14s %-30s %-30s %s\n", "NAME", "VALUE", "DEFAULT", "MEANING");
    for (const Setting& s : kSettings)
        fprintf(io.out, "%-14s %-30s %-30s %s\n", s.name, listed(s, s.current()).c_str(),
                listed(s, s.fallback()).c_str(), s.what);
    return kExitOk;
}

int getOne(const char* name, const CommandIo& io) {
    const Setting* s = find(name);
    if (!s) return unknownName(name, io);
    loadSettings();
    // As stored, for scripts: only what could drive the terminal is escaped.
    std::string value = s->current();
    std::vector<char> raw(value.size() * 4 + 1);
    console::escapeControlBytes(value.c_str(), raw.data(), (unsigned)raw.size());
    fprintf(io.out, "%s\n", raw.data());
    return kExitOk;
}

int setOne(const char* name, const char* value, const CommandIo& io) {
    const Setting* s = find(name);
    if (!s) return unknownName(name, io);
    uint32_t number = 0;
    if (const char* complaint = check(*s, value, &number)) {
        fprintf(io.err, "hushnet: \"%s\" is not a value for %s, which takes %s; nothing was "
                        "changed\n", shown(value).c_str(), s->name, complaint);
        return kExitFailed;
    }
    bool written;
    {
        reg::Batch batch;
        reg::Key key;
        written = key.create(kSettingsKey) &&
                  (s->kind == Kind::text ? key.writeText(s->name, value)
                                         : key.writeDword(s->name, number));
    }
    if (!written || !reg::Batch::lastCommitOk()) {
        fprintf(io.err, "hushnet: %s could not be written to the settings store %s\n", s->name,
                reg::storePath());
        return kExitFailed;
    }
    loadSettings();
    fprintf(io.out, "%s = %s\n", s->name, listed(*s, s->current()).c_str());
    if (strcmp(s->name, "filterFile") == 0)
        fprintf(io.out, "The rules are not moved: from now on they are read from %s. (Export "
                        "them first with hushnet filters export to carry them over.)\n",
                value[0] ? "that file" : "the settings store");
    fprintf(io.out, "A running proxy applies this to its next connection.\n");
    return kExitOk;
}

int usage(const CommandIo& io) {
    fprintf(io.err, "hushnet: usage: hushnet config [get NAME | set NAME VALUE] "
                    "(see hushnet --help)\n");
    return kExitUsage;
}

}  // namespace

int configCommand(int argc, char** argv, const CommandIo& io) {
    if (argc == 0) return listAll(io);
    if (strcmp(argv[0], "get") == 0 && argc == 2) return getOne(argv[1], io);
    if (strcmp(argv[0], "set") == 0 && argc == 3) return setOne(argv[1], argv[2], io);
    return usage(io);
}

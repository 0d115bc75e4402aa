/*
 * Builds the constant table of settings and hands out its rows. Four constexpr helpers fill in the
 * columns that follow from a row's kind, so the kind, the member pointer and the half of
 * SettingValue in use agree; the legacy and via rows have no helper and are written out in full.
 * settingsTable() gives the range to walk, and in() turns a row's member pointer into a pointer
 * into whichever SettingValues the caller passes, the working one or a snapshot.
 */
#include "settings/SettingsTable.h"

namespace {

using G = SettingGroup;
using R = SettingRule;
using V = SettingValues;

// The one builtIn argument fills both builtIn and whenMissing, so the two cannot differ for a
// flag; a rule such as anonymousFallback is what marks a row whose missing value comes from
// elsewhere.
constexpr SettingRow flag(const char* name, G group, int V::*v, uint32_t builtIn,
                          const char* meaning, R rule = R::plain) {
    return {name, SettingKind::flag, group, v, {builtIn, nullptr}, {builtIn, nullptr}, rule,
            meaning};
}

// builtIn has the 32-bit type of SettingValue, but the field is an unsigned short, so a default
// has to stay within 65535.
constexpr SettingRow port(const char* name, G group, unsigned short V::*v, uint32_t builtIn,
                          const char* meaning) {
    return {name, SettingKind::port, group, v, {builtIn, nullptr}, {builtIn, nullptr}, R::plain,
            meaning};
}

// kind must be number or bits, the two that in() resolves through field.number. The two defaults
// are separate: contextMode is 0 until loading, then kDefaultContextMode if nothing is stored.
constexpr SettingRow number(const char* name, SettingKind kind, G group, uint32_t V::*v,
                            uint32_t builtIn, uint32_t whenMissing, const char* meaning) {
    return {name, kind, group, v, {builtIn, nullptr}, {whenMissing, nullptr}, R::plain, meaning};
}

// The parameter type accepts only members of exactly kTextSetting chars. The row keeps the string
// pointers and copies nothing.
constexpr SettingRow text(const char* name, G group, char (V::*v)[kTextSetting],
                          const char* builtIn, const char* whenMissing, const char* meaning,
                          R rule = R::plain) {
    return {name, SettingKind::text, group, v, {0, builtIn}, {0, whenMissing}, rule, meaning};
}

// In the order `hushnet config` lists them; each group's rows in the order
// its page reads and writes them.
constexpr SettingRow kRows[] = {
    flag(nullptr, G::general, &V::enabled, 1, "filtering on now", R::notStored),
    flag("enabled", G::general, &V::startEnabled, 1,
         "filtering on (a running proxy follows a change)"),
    flag("useProxy", G::general, &V::useprox, 0, "send requests through the upstream proxy"),
    flag("useTunnel", G::general, &V::usetun, 0, "send CONNECT (https) to the tunnel host"),
    text("proxyHost", G::general, &V::proxname, kDefaultProxyHost, kDefaultProxyHost,
         "upstream proxy host"),
    port("proxyPort", G::general, &V::proxport, 8080, "upstream proxy port"),
    text("tunnelHost", G::general, &V::tunname, "127.0.0.1", "127.0.0.1", "tunnel host"),
    port("tunnelPort", G::general, &V::tunport, 9999, "tunnel port"),
    port("port", G::general, &V::myPort, kDefaultPort, "port the proxy listens on (127.0.0.1)"),
    flag("systemProxy", G::general, &V::systemProxy, 1,
         "Windows: this user's browsers use Hushnet while it runs"),

    flag("anonUserAgent", G::privacy, &V::anonUserAgent, 0, "remove User-Agent:",
         R::anonymousFallback),
    flag("anonUA", G::privacy, &V::anonUA, 0, "remove UA-* headers", R::anonymousFallback),
    flag("anonReferer", G::privacy, &V::anonReferer, 0, "remove Referer:", R::anonymousFallback),
    flag("anonFrom", G::privacy, &V::anonFrom, 0, "remove From:", R::anonymousFallback),
    {"anonymous", SettingKind::legacy, G::privacy, {}, {0, nullptr}, {0, nullptr},
     R::legacyAnonymous, "older single switch for the four header flags above"},
    {"viaType", SettingKind::via, G::privacy, &V::viaType, {genuine, nullptr},
     {genuine, nullptr}, R::plain, "Via: header: genuine, override (viaText) or noVia"},
    text("viaText", G::privacy, &V::viaText, "", nullptr,
         "Via: text sent when viaType is override", R::genuineViaDefault),

    flag("gopherImg", G::advanced, &V::gopherImages, 0, "answer internal-gopher images locally"),
    flag("useLocal", G::advanced, &V::useLocal, 0, "look for local copies first"),
    text("localPath", G::advanced, &V::localPath, "", "", "folder of local copies"),
    flag("nocache", G::advanced, &V::nocache, 0, "ask caches for a fresh copy"),

    text("filterFile", G::filters, &V::filterFile, "", kDefaultFilterFile,
         "filter file; empty: rules in the settings store", R::filterStore),

    number("contextMode", SettingKind::bits, G::debug, &V::contextMode, 0, kDefaultContextMode,
           "shell mode bits"),
    number("autoRetry", SettingKind::number, G::debug, &V::autoRetry, 0, 0,
           "retry connections that timed out"),
};

}  // namespace

SettingVariable SettingRow::in(SettingValues& values) const {
    // Starts as null, which is what a legacy row returns; check the kind before dereferencing.
    SettingVariable v{nullptr};
    switch (kind) {
    case SettingKind::flag: v.flag = &(values.*field.flag); break;
    case SettingKind::port: v.port = &(values.*field.port); break;
    case SettingKind::number:
    case SettingKind::bits: v.number = &(values.*field.number); break;
    case SettingKind::via: v.via = &(values.*field.via); break;
    // The array decays to its first char, so the size is lost: a caller has to keep to
    // kTextSetting itself.
    case SettingKind::text: v.text = values.*field.text; break;
    // The field holds a null member pointer here, which must not be applied to an object.
    case SettingKind::legacy: break;
    }
    return v;
}

// The division counts the rows, so an added row needs no change here; last points one past the
// final row.
SettingsTableRange settingsTable() { return {kRows, kRows + sizeof kRows / sizeof kRows[0]}; }

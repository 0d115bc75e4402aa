/*
 * Turns the texts of one request into what the lists are matched against: a lower-cased URL,
 * offsets into it, hashes and a type bit. ListRequest::set builds the URL through setUrl, works
 * out the type with requestTypeOf and takes the page from Referer or Origin. setPageOf feeds the
 * page text kept by another object through the same setUrl, so a page and a request are cut into
 * tokens and names alike. The registrable domains wait for their first use, and flags cleared on
 * each refill keep them from outliving the host they came from.
 */
#include "filters/ListRequest.h"

#include <algorithm>
#include <cstring>

#include "filters/ListRule.h"
#include "filters/PublicSuffix.h"
#include "platform/TextCase.h"

// FNV-1a over the bytes as they stand: letter case changes the result, so text must be lower-cased
// before it is hashed. The cast to uint8_t keeps a byte above 127 from being sign-extended into
// the upper bits.
uint64_t listTextHash(const char* text, size_t len) {
    uint64_t h = 14695981039346656037ull;
    for (size_t k = 0; k < len; ++k) h = (h ^ uint8_t(text[k])) * 1099511628211ull;
    return h;
}

namespace {

struct TypeName {
    const char* name;
    uint16_t type;
};

// Sec-Fetch-Dest values. "empty" is what fetch() and XMLHttpRequest send.
const TypeName kDestTypes[] = {
    {"document", kTypeDocument},   {"iframe", kTypeSubdocument}, {"frame", kTypeSubdocument},
    {"script", kTypeScript},       {"worker", kTypeScript},      {"sharedworker", kTypeScript},
    {"serviceworker", kTypeScript}, {"audioworklet", kTypeScript}, {"paintworklet", kTypeScript},
    {"style", kTypeStylesheet},    {"image", kTypeImage},        {"font", kTypeFont},
    {"audio", kTypeMedia},         {"video", kTypeMedia},        {"track", kTypeMedia},
    {"empty", kTypeXhr},           {"object", kTypeObject},      {"embed", kTypeObject},
    {"websocket", kTypeWebsocket}, {"report", kTypeOther},       {"manifest", kTypeOther},
    {"xslt", kTypeOther},
};

// Path endings that only one type of request loads.
const TypeName kExtensionTypes[] = {
    {"js", kTypeScript},    {"mjs", kTypeScript},   {"css", kTypeStylesheet},
    {"png", kTypeImage},    {"gif", kTypeImage},    {"jpg", kTypeImage},
    {"jpeg", kTypeImage},   {"webp", kTypeImage},   {"avif", kTypeImage},
    {"svg", kTypeImage},    {"ico", kTypeImage},    {"bmp", kTypeImage},
    {"woff", kTypeFont},    {"woff2", kTypeFont},   {"ttf", kTypeFont},
    {"otf", kTypeFont},     {"eot", kTypeFont},     {"mp4", kTypeMedia},
    {"webm", kTypeMedia},   {"mp3", kTypeMedia},    {"ogg", kTypeMedia},
    {"m4a", kTypeMedia},    {"wav", kTypeMedia},    {"m3u8", kTypeMedia},
};

uint16_t lookUp(const TypeName* table, size_t count, const char* text, size_t len) {
    for (size_t k = 0; k < count; ++k)
        if (strlen(table[k].name) == len && equalsNoCase(table[k].name, text, len)) return table[k].type;
    return 0;
}

// The first media type of Accept when it alone says what is asked for:
// browsers send "text/css,*/*" for style sheets, "image/..." first for
// images; "*/*" and text/html (a page or a frame) leave it open.
uint16_t typeOfAccept(const char* accept) {
    while (*accept == ' ') ++accept;
    size_t len = strcspn(accept, ",;");
    while (len && accept[len - 1] == ' ') --len;
    if (len == 8 && equalsNoCase(accept, "text/css", 8)) return kTypeStylesheet;
    if (prefixNoCase(accept, len, "image/")) return kTypeImage;
    if (prefixNoCase(accept, len, "video/") || prefixNoCase(accept, len, "audio/")) return kTypeMedia;
    if (prefixNoCase(accept, len, "font/")) return kTypeFont;
    return 0;
}

uint16_t typeOfExtension(const char* path) {
    size_t end = strcspn(path, "?#");
    // Only the last path segment counts, and its last dot: "lib/app.min.js?v=1.2" gives "js",
    // while "v1.js/run" has no extension.
    size_t slash = end;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    const char* dot = nullptr;
    for (size_t k = slash; k < end; ++k)
        if (path[k] == '.') dot = path + k;
    if (!dot) return 0;
    return lookUp(kExtensionTypes, sizeof kExtensionTypes / sizeof *kExtensionTypes, dot + 1,
                  size_t(path + end - dot - 1));
}

// The host part of a URL's authority (what follows "://"): where it begins,
// past any user name and password, and in `len` its length with the port.
const char* authorityHost(const char* authority, size_t* len) {
    size_t n = strcspn(authority, "/?#");
    const char* at = static_cast<const char*>(memchr(authority, '@', n));
    if (!at) {
        *len = n;
        return authority;
    }
    *len = n - size_t(at + 1 - authority);
    return at + 1;
}

std::string domainOf(const std::string& host) {
    std::string domain = registrableDomain(host.c_str());
    return domain.empty() ? host : domain;
}

}  // namespace

uint16_t requestTypeOf(const char* secFetchDest, const char* accept, const char* path) {
    if (secFetchDest && *secFetchDest) {
        uint16_t t = lookUp(kDestTypes, sizeof kDestTypes / sizeof *kDestTypes, secFetchDest,
                            strlen(secFetchDest));
        // A destination missing from the table still counts as an answer: it becomes kTypeOther,
        // and neither Accept nor the path is asked.
        return t ? t : uint16_t(kTypeOther);
    }
    if (accept && *accept)
        if (uint16_t t = typeOfAccept(accept)) return t;
    return path ? typeOfExtension(path) : 0;
}

std::string urlHost(const char* url) {
    if (!url) return std::string();
    const char* sep = strstr(url, "://");
    if (!sep) return std::string();
    size_t len;
    const char* host = authorityHost(sep + 3, &len);
    size_t nameLen = len;
    // The colons inside an IPv6 literal are not a port mark, so the name runs through the bracket:
    // "[::1]:8080" gives "[::1]".
    if (len && host[0] == '[') {
        const char* close = static_cast<const char*>(memchr(host, ']', len));
        nameLen = close ? size_t(close - host) + 1 : len;
    } else if (const char* colon = static_cast<const char*>(memchr(host, ':', len))) {
        nameLen = size_t(colon - host);
    }
    std::string out(host, nameLen);
    for (char& c : out) c = lowerAscii(c);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

void ListRequest::setUrl(const char* scheme, const char* host, size_t hostLen, const char* path) {
    urlCase.assign(scheme);
    hostBegin = urlCase.size();
    urlCase.append(host, hostLen);
    while (urlCase.size() > hostBegin && urlCase.back() == '.') urlCase.pop_back();
    hostEnd = urlCase.size();
    urlCase += '/';
    if (path) urlCase += path;
    url = urlCase;
    for (char& c : url) c = lowerAscii(c);
    // Host names have no letter case, so the host is lower case in urlCase too; only the path
    // keeps its case. Lower-casing changes no length, so the offsets fit both strings.
    for (size_t k = hostBegin; k < hostEnd; ++k) urlCase[k] = url[k];

    tokens.clear();
    // Dots, hyphens and underscores end a token here although isListSeparator does not count them:
    // "ads.example.com/x.js" yields ads, example, com, x and js.
    for (size_t k = 0; k < url.size();) {
        if (!isListTokenByte(url[k])) {
            ++k;
            continue;
        }
        size_t b = k;
        while (k < url.size() && isListTokenByte(url[k])) ++k;
        tokens.push_back(Token{listTextHash(url.data() + b, k - b), uint32_t(b)});
    }
    std::sort(tokens.begin(), tokens.end());

    nameStarts.clear();
    nameHashes.clear();
    // Each name runs to the end of the host: "ads.example.com" at 7 gives starts 7, 11 and 19, for
    // itself, "example.com" and "com".
    for (size_t k = hostBegin; k < hostEnd; ++k) {
        if (k == hostBegin || url[k - 1] == '.') {
            nameStarts.push_back(k);
            nameHashes.push_back(listTextHash(url.data() + k, hostEnd - k));
        }
    }
    haveRequestDomain_ = false;
}

void ListRequest::set(const BlockRequest& request) {
    isConnect = request.isConnect;
    const char* host = request.host ? request.host : "";
    // A CONNECT shows no path, so its URL ends at the slash after the host and its type stays
    // unknown.
    setUrl(isConnect ? "https://" : "http://", host, strlen(host), isConnect ? "" : request.path);
    type = isConnect ? 0 : requestTypeOf(request.secFetchDest, request.accept, request.path);
    pageUrl.clear();
    pageHost.clear();
    // Origin serves only when Referer is absent or empty. An Origin of "null" has no host, which
    // leaves the request without a page.
    const char* page = request.referer && *request.referer ? request.referer : request.origin;
    if (page) {
        pageHost = urlHost(page);
        if (!pageHost.empty()) pageUrl.assign(page, strcspn(page, "#"));
    }
    havePageDomain_ = false;
}

bool ListRequest::setPageOf(const ListRequest& request) {
    if (!request.hasPage()) return false;
    const char* page = request.pageUrl.c_str();
    const char* sep = strstr(page, "://");
    size_t len;
    const char* host = authorityHost(sep + 3, &len);
    const char* colon = static_cast<const char*>(memchr(host, ':', len));
    // A port after a plain name is dropped, as urlHost does.
    size_t nameLen = colon && host[0] != '[' ? size_t(colon - host) : len;
    const char* path = host + len;
    if (*path == '/') ++path;
    std::string scheme(page, size_t(sep + 3 - page));
    setUrl(scheme.c_str(), host, nameLen, path);
    isConnect = false;
    type = kTypeDocument;
    pageUrl.clear();
    pageHost.clear();
    // setUrl resets only the request's domain; whoever changes pageHost must clear this flag as
    // well.
    havePageDomain_ = false;
    return true;
}

const std::string& ListRequest::requestDomain() const {
    if (!haveRequestDomain_) {
        requestDomain_ = domainOf(url.substr(hostBegin, hostEnd - hostBegin));
        haveRequestDomain_ = true;
    }
    return requestDomain_;
}

const std::string& ListRequest::pageDomain() const {
    if (!havePageDomain_) {
        pageDomain_ = domainOf(pageHost);
        havePageDomain_ = true;
    }
    return pageDomain_;
}

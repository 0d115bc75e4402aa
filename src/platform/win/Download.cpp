#include "platform/Download.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace plat {

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

std::string header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::string();
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, &text[0], &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::string();
    text.resize(size / sizeof(wchar_t));
    return narrow(text);
}

std::string failure(const char* what) {
    DWORD code = GetLastError();
    switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name is unknown";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "the server could not be reached";
    case ERROR_WINHTTP_TIMEOUT: return "the server did not answer in time";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was broken off";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate was not accepted";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "redirected from https to an address that is not https";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address is not http or https";
    case ERROR_WINHTTP_INVALID_URL: return "the address is not valid";
    default: break;
    }
    return std::string(what) + " failed (WinHTTP error " + std::to_string(code) + ")";
}

// The address a Location header names, taken from the address it came
// from: absolute, scheme-relative ("//host/x"), host-relative ("/x") or
// relative to the current folder ("x").
std::string resolveLocation(const std::string& from, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    size_t schemeEnd = from.find("://");
    if (schemeEnd == std::string::npos) return location;
    if (location.compare(0, 2, "//") == 0) return from.substr(0, schemeEnd + 1) + location;
    size_t pathStart = from.find('/', schemeEnd + 3);
    std::string origin = pathStart == std::string::npos ? from : from.substr(0, pathStart);
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string path = pathStart == std::string::npos ? "/" : from.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

bool isHttps(const std::string& url) { return url.compare(0, 8, "https://") == 0; }

const unsigned kMaxRedirects = 5;

// One request; a redirect comes back with `location` set and no body.
DownloadResult fetchOnce(HINTERNET session, const std::string& address, const DownloadRequest& request,
                         std::string* location) {
    DownloadResult result;
    std::wstring url = wide(address);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = (DWORD)-1;
    parts.dwUrlPathLength = (DWORD)-1;
    parts.dwExtraInfoLength = (DWORD)-1;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        result.error = "the address is not a valid http or https address";
        return result;
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle connection;
    connection.h = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    if (!connection.h) {
        result.error = failure("connecting");
        return result;
    }
    Handle req;
    req.h = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES,
                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!req.h) {
        result.error = failure("opening the request");
        return result;
    }
    // Redirects are followed here, not by WinHTTP: the count and the
    // https-only rule are then the same wherever the program runs.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    std::wstring extra;
    if (!request.etag.empty()) extra += L"If-None-Match: " + wide(request.etag) + L"\r\n";
    if (!request.lastModified.empty())
        extra += L"If-Modified-Since: " + wide(request.lastModified) + L"\r\n";
    if (!WinHttpSendRequest(req.h, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                            extra.empty() ? 0 : (DWORD)-1L, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr)) {
        result.error = failure("the request");
        return result;
    }
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    result.status = long(status);
    result.contentType = header(req.h, WINHTTP_QUERY_CONTENT_TYPE);
    if (status == 304) {
        result.outcome = DownloadResult::notModified;
        return result;
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        *location = header(req.h, WINHTTP_QUERY_LOCATION);
        if (location->empty()) result.error = "a redirect without an address";
        return result;
    }
    if (status != 200) {
        result.error = "the server answered " + std::to_string(status);
        return result;
    }
    result.etag = header(req.h, WINHTTP_QUERY_ETAG);
    result.lastModified = header(req.h, WINHTTP_QUERY_LAST_MODIFIED);
    std::string length = header(req.h, WINHTTP_QUERY_CONTENT_LENGTH);
    const std::string tooLarge = "the file is larger than " + std::to_string(request.maxBytes >> 20) + " MB";
    if (!length.empty() && strtoull(length.c_str(), nullptr, 10) > request.maxBytes) {
        result.error = tooLarge;
        return result;
    }
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(req.h, chunk.data(), (DWORD)chunk.size(), &got)) {
            result.body.clear();
            result.error = failure("reading the file");
            return result;
        }
        if (got == 0) break;
        if (result.body.size() + got > request.maxBytes) {
            result.body.clear();
            result.error = tooLarge;
            return result;
        }
        result.body.append(chunk.data(), got);
    }
    // A body cut short may end without an error: compare with the length
    // the server announced.
    if (!length.empty() && strtoull(length.c_str(), nullptr, 10) != result.body.size()) {
        result.body.clear();
        result.error = "the connection was broken off during the download";
        return result;
    }
    result.outcome = DownloadResult::ok;
    return result;
}

}  // namespace

DownloadResult download(const DownloadRequest& request) {
    DownloadResult result;
    // Never the system's proxy setting: it may name this very program.
    Handle session;
    if (request.proxyHost.empty()) {
        session.h = WinHttpOpen(L"Hushnet", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
        std::wstring proxy = wide(request.proxyHost + ":" + std::to_string(request.proxyPort));
        session.h = WinHttpOpen(L"Hushnet", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session.h) {
        result.error = failure("starting WinHTTP");
        return result;
    }
    WinHttpSetTimeouts(session.h, 30000, 30000, 30000, 60000);
    std::string address = request.url;
    for (unsigned redirects = 0;; ++redirects) {
        std::string location;
        result = fetchOnce(session.h, address, request, &location);
        if (location.empty()) return result;
        if (redirects == kMaxRedirects) {
            result.error = "more than 5 redirects";
            return result;
        }
        std::string next = resolveLocation(address, location);
        if (isHttps(address) && !isHttps(next)) {
            result.error = "redirected from https to an address that is not https";
            return result;
        }
        address = next;
    }
}

}  // namespace plat

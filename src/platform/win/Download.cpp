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

}  // namespace

DownloadResult download(const DownloadRequest& request) {
    DownloadResult result;
    std::wstring url = wide(request.url);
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

    // Never the system's proxy setting: it may name this very program.
    Handle session;
    if (request.proxyHost.empty()) {
        session.h = WinHttpOpen(L"Hushnet", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
        std::wstring proxy =
            wide(request.proxyHost + ":" + std::to_string(request.proxyPort));
        session.h = WinHttpOpen(L"Hushnet", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                L"<local>", 0);
    }
    if (!session.h) {
        result.error = failure("starting WinHTTP");
        return result;
    }
    WinHttpSetTimeouts(session.h, 30000, 30000, 30000, 60000);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = 5;
    WinHttpSetOption(session.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);

    Handle connection;
    connection.h = WinHttpConnect(session.h, host.c_str(), parts.nPort, 0);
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
    if (status >= 300 && status < 400) {
        result.error = "more than 5 redirects, or a redirect that is not allowed";
        return result;
    }
    if (status != 200) {
        result.error = "the server answered " + std::to_string(status);
        return result;
    }
    result.etag = header(req.h, WINHTTP_QUERY_ETAG);
    result.lastModified = header(req.h, WINHTTP_QUERY_LAST_MODIFIED);
    std::string length = header(req.h, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && strtoull(length.c_str(), nullptr, 10) > request.maxBytes) {
        result.error = "the file is larger than " + std::to_string(request.maxBytes >> 20) + " MB";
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
            result.error = "the file is larger than " + std::to_string(request.maxBytes >> 20) + " MB";
            return result;
        }
        result.body.append(chunk.data(), got);
    }
    // WinHTTP ends a body cut short without an error: compare with the
    // length the server announced.
    if (!length.empty() && strtoull(length.c_str(), nullptr, 10) != result.body.size()) {
        result.body.clear();
        result.error = "the connection was broken off during the download";
        return result;
    }
    result.outcome = DownloadResult::ok;
    return result;
}

}  // namespace plat

/*
 * Fetches one http or https address with libcurl into a DownloadResult, blocking until the
 * transfer ends. download() sets up a handle and passes a Transfer on its own stack to both
 * callbacks: takeBody gathers the body up to the caller's limit, takeHeader keeps the validators.
 * The request's etag and lastModified go out as conditions, so a server can answer 304 instead of
 * sending the body again. The outcome is settled only after the transfer, from libcurl's code and
 * the HTTP status together.
 */
#include "platform/Download.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/TextCase.h"

namespace plat {

namespace {

struct Transfer {
    DownloadResult* result;
    size_t maxBytes;
    bool tooLong = false;
};

size_t takeBody(char* data, size_t one, size_t n, void* arg) {
    Transfer* t = static_cast<Transfer*>(arg);
    size_t size = one * n;
    // The bytes counted are those after content decoding, so a small compressed answer that
    // expands past maxBytes is stopped here even when its announced length was acceptable. A body
    // of exactly maxBytes still fits.
    if (t->result->body.size() + size > t->maxBytes) {
        t->tooLong = true;
        return 0;  // ends the transfer
    }
    t->result->body.append(data, size);
    return size;
}

std::string trimmed(const char* b, const char* e) {
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
    return std::string(b, e);
}

// The validators of the last answer only: a redirect's own headers come
// first and are forgotten at the next status line.
size_t takeHeader(char* data, size_t one, size_t n, void* arg) {
    Transfer* t = static_cast<Transfer*>(arg);
    size_t size = one * n;
    const char* end = data + size;
    if (size >= 5 && memcmp(data, "HTTP/", 5) == 0) {
        t->result->etag.clear();
        t->result->lastModified.clear();
        return size;
    }
    const char* colon = static_cast<const char*>(memchr(data, ':', size));
    // A line without a colon, such as the blank one that ends the headers, is passed over by
    // returning its full size: a different count would abort the transfer.
    if (!colon) return size;
    std::string name(data, size_t(colon - data));
    if (equalsNoCase(name.c_str(), "ETag"))
        t->result->etag = trimmed(colon + 1, end);
    else if (equalsNoCase(name.c_str(), "Last-Modified"))
        t->result->lastModified = trimmed(colon + 1, end);
    return size;
}

void initOnce() {
    // curl_global_init has to come before other libcurl use; call_once makes threads that start
    // their first download together wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

DownloadResult download(const DownloadRequest& request) {
    initOnce();
    DownloadResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "the download library could not start";
        return result;
    }
    Transfer transfer{&result, request.maxBytes};
    char errorText[CURL_ERROR_SIZE] = "";
    bool https = strncmp(request.url.c_str(), "https://", 8) == 0;
    std::string proxy;
    if (!request.proxyHost.empty())
        proxy = "http://" + request.proxyHost + ":" + std::to_string(request.proxyPort);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Up to 5 redirects; from https only to https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    // An empty proxy is a direct connection, whatever http_proxy says.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not go well with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending ends the download after a minute.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)request.maxBytes);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can decode
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Hushnet");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // A certificate file named the OpenSSL way replaces the system's
    // authorities (a machine with its own, or a test's).
    if (const char* authorities = getenv("SSL_CERT_FILE"); authorities && *authorities)
        curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);

    struct curl_slist* headers = nullptr;
    if (!request.etag.empty())
        headers = curl_slist_append(headers, ("If-None-Match: " + request.etag).c_str());
    if (!request.lastModified.empty())
        headers = curl_slist_append(headers, ("If-Modified-Since: " + request.lastModified).c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The text belongs to the handle, so it is copied before curl_easy_cleanup.
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.contentType = type;

    // Tested first, because takeBody's short count comes back as a plain write error that would
    // hide the reason. The shift gives whole megabytes, rounded down: 20971520 becomes 20.
    if (transfer.tooLong || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "the file is larger than " + std::to_string(request.maxBytes >> 20) + " MB";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && result.status >= 300 && result.status < 400) {
        // The 3xx status shows that an answer arrived and its redirect was refused; a request
        // address with an unsupported scheme has no status and gets the general error below.
        result.error = "redirected from https to an address that is not https";
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
        result.error = "more than 5 redirects";
    } else if (code != CURLE_OK) {
        result.error = *errorText ? errorText : curl_easy_strerror(code);
    } else if (result.status == 304) {
        result.outcome = DownloadResult::notModified;
    } else if (result.status == 200) {
        result.outcome = DownloadResult::ok;
    } else {
        result.error = "the server answered " + std::to_string(result.status);
    }
    // Drops a partial body or a server's error page, so bytes are returned only with a 200.
    if (result.outcome != DownloadResult::ok) result.body.clear();
    // libcurl keeps just a pointer to this list, so it has to last until the transfer is over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace plat

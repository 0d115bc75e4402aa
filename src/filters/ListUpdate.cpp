/*
 * Refreshes one subscribed list by getting its source, comparing it with the stored copy, parsing
 * it if it differs, and replacing the copy only after the parse succeeds. Local files and
 * downloads both go through fetch and end in one DownloadResult, so refreshList handles them
 * alike. The Subscription carries the state between runs: times, validators, rule count and last
 * error. readListCopy turns the stored copy back into rules without touching the source.
 */
#include "filters/ListUpdate.h"

#include <cstdio>
#include <cstring>

#include "platform/Download.h"
#include "platform/Paths.h"
#include "platform/ReplaceFile.h"
#include "platform/TextCase.h"

namespace {

// A web page where a list was expected (a login portal, an error page
// answered with 200): its first character, after a byte-order mark and
// blank space, opens a tag. No list or hosts file starts so.
bool looksLikeHtml(const std::string& body, const std::string& contentType) {
    if (startsWithNoCase(contentType.c_str(), "text/html")) return true;
    // With a body shorter than three bytes, compare looks at what is there and reports a mismatch,
    // so no length check is needed.
    size_t i = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
        ++i;
    return i < body.size() && body[i] == '<';
}

// True means either a new body or "not modified"; the caller must look at the outcome to tell them
// apart.
bool fetch(const Subscription& list, const UpstreamProxy& proxy, bool conditional,
           plat::DownloadResult& got) {
    // A file has no validators, so `conditional` plays no part here; refreshList finds an
    // unchanged file by comparing bytes.
    if (!isAddressSource(list.source)) {
        got.outcome = plat::DownloadResult::failed;
        if (readWholeFile(list.source, got.body, got.error)) got.outcome = plat::DownloadResult::ok;
        return got.outcome == plat::DownloadResult::ok;
    }
    plat::DownloadRequest request;
    request.url = list.source;
    if (conditional && list.lastUpdated) {
        request.etag = list.etag;
        request.lastModified = list.lastModified;
    }
    request.proxyHost = proxy.host;
    request.proxyPort = proxy.port;
    request.maxBytes = kMaxListBytes;
    got = plat::download(request);
    // "Not modified" has to leave here, because its body is not a list and the empty check below
    // would turn it into a failure.
    if (got.outcome != plat::DownloadResult::ok) return got.outcome == plat::DownloadResult::notModified;
    if (got.body.empty()) {
        got.error = "the download is empty";
    } else if (looksLikeHtml(got.body, got.contentType)) {
        got.error = "the address gives a web page, not a list";
    } else {
        return true;
    }
    // The outcome was still ok from the transfer, so a rejected body has to be marked failed.
    got.outcome = plat::DownloadResult::failed;
    return false;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& data, std::string& error) {
    if (!plat::isRegularFile(path.c_str())) {
        // The probe only picks the message: a path that opens but is no regular file exists, one
        // that doesn't open is missing or unreadable.
        FILE* probe = fopen(path.c_str(), "rb");
        if (probe) fclose(probe);
        error = probe ? "not a file" : "no such file, or it cannot be read";
        return false;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "the file cannot be opened";
        return false;
    }
    int64_t length = plat::fileLength(f);
    if (length < 0 || uint64_t(length) > kMaxListBytes) {
        fclose(f);
        error = length < 0 ? "the file cannot be read" : "the file is larger than 50 MB";
        return false;
    }
    data.resize(size_t(length));
    // An empty file skips fread, since there is no byte to point at, and counts as a successful
    // read of nothing.
    size_t got = length ? fread(&data[0], 1, data.size(), f) : 0;
    bool ok = got == data.size() && !ferror(f);
    fclose(f);
    if (!ok) {
        data.clear();
        error = "the file cannot be read";
    }
    return ok;
}

// `error` is written through without a check, so it must not be null.
std::shared_ptr<const CompiledList> readListCopy(const Subscription& list, std::string* error) {
    std::string data;
    if (!readWholeFile(copyPath(list), data, *error)) return nullptr;
    ListReport report;
    auto compiled = readList(data.data(), data.size(), report);
    if (!compiled) *error = report.refusal;
    return compiled;
}

// The unconditional retry passes false, which rules out a second retry, so the recursion is at
// most one level deep.
ListRefresh refreshList(Subscription& list, const UpstreamProxy& proxy, int64_t now,
                        bool conditional) {
    ListRefresh result;
    plat::DownloadResult got;
    bool fetched = fetch(list, proxy, conditional, got);
    std::string error = got.error;
    std::string copy, unused;
    // A zero lastUpdated means no copy was ever stored; an unreadable copy is treated the same
    // way, and its error is dropped.
    bool haveCopy = list.lastUpdated && readWholeFile(copyPath(list), copy, unused);
    // "Not modified" for a copy that is gone: asked again, for the file.
    if (fetched && got.outcome == plat::DownloadResult::notModified && !haveCopy && conditional)
        return refreshList(list, proxy, now, false);
    // The same bytes again (a file, or a server without validators): the
    // copy and its rules stay.
    if (fetched && got.outcome == plat::DownloadResult::ok && haveCopy && got.body == copy) {
        // Changing the outcome sends identical bytes through the branch below, which skips the
        // parse and the write. Validators the server left out keep their old values.
        got.outcome = plat::DownloadResult::notModified;
        if (!got.etag.empty()) list.etag = got.etag;
        if (!got.lastModified.empty()) list.lastModified = got.lastModified;
    }
    if (fetched && got.outcome == plat::DownloadResult::notModified) {
        // The copy stays; it is good for as long as it says.
        unsigned hours = listExpiresHours(copy.data(), copy.size());
        list.lastUpdated = now;
        // Times are in seconds: a list that expires after 24 hours is next due at now + 86400.
        list.nextUpdate = now + int64_t(hours) * 3600;
        list.lastError.clear();
        result.ok = true;
        return result;
    }
    if (fetched) {
        result.list = readList(got.body.data(), got.body.size(), result.report);
        if (!result.list) {
            error = result.report.refusal.empty() ? "not a list" : result.report.refusal;
        } else {
            std::string folder = listsFolder();
            std::string path = copyPath(list);
            if (!plat::makeFolder(folder.c_str()) ||
                replaceFileContents(path.c_str(), got.body.data(), got.body.size()) !=
                    ReplaceResult::ok) {
                error = "the copy could not be written to " + path;
                // Rules that never reached the disk are not handed out, so the caller stays with
                // those of the old copy.
                result.list.reset();
            } else {
                list.lastUpdated = now;
                list.nextUpdate = now + int64_t(listExpiresHours(got.body.data(), got.body.size())) * 3600;
                list.etag = got.etag;
                list.lastModified = got.lastModified;
                list.lastError.clear();
                list.rules = result.report.rules;
                result.ok = result.changed = true;
                return result;
            }
        }
    }
    // Failures from fetching, parsing and writing all end here. lastUpdated, the validators and
    // the rule count stay as they were, since they still describe the copy on disk.
    list.lastError = error.empty() ? std::string("the update failed") : error;
    list.nextUpdate = now + kRetryAfterFailureSeconds;
    return result;
}

/*
 * Decides what a blocked request is answered with and builds the page that explains the block. The
 * request's headers choose between page and image; for a page, the verdict supplies the reason,
 * and the fixed top and bottom texts enclose it. The address and rule texts come from outside, so
 * they pass through the escaping step before they join the markup.
 */
#include "proxy/BlockedAnswer.h"

#include <cstring>

#include "platform/TextCase.h"
#include "proxy/LocalAnswers.h"
#include "proxy/SmallAnswer.h"

namespace {

// The look of the help pages (data/help), cut to what this page uses.
const char kPageTop[] =
    "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
    "<title>Blocked by Hushnet</title>\r\n<style>\r\n"
    "body { font-family: Tahoma, Verdana, \"MS Sans Serif\", Arial, sans-serif; font-size: 10pt;\r\n"
    "       margin: 0; color: #000; background: #fff; line-height: 1.4; }\r\n"
    ".top { background: #12357a; color: #fff; padding: 10px 18px; }\r\n"
    ".top h1 { font-size: 17pt; margin: 0; }\r\n"
    ".top p { margin: 2px 0 0; color: #cfd8ee; }\r\n"
    ".body { padding: 6px 18px 24px; max-width: 48em; }\r\n"
    "h2 { font-size: 13pt; border-bottom: 1px solid #c0c0c0; margin: 1.4em 0 0.4em; }\r\n"
    "code, pre { font-family: \"Courier New\", Courier, monospace; font-size: 9.5pt; }\r\n"
    "pre { background: #f4f4f4; border: 1px solid #d0d0d0; padding: 6px 10px;\r\n"
    "      white-space: pre-wrap; word-break: break-all; }\r\n"
    "</style>\r\n</head>\r\n<body>\r\n"
    "<div class=\"top\">\r\n  <h1>Blocked by Hushnet</h1>\r\n"
    "  <p>A personal web-privacy proxy</p>\r\n</div>\r\n<div class=\"body\">\r\n";

// Closes the div, body and html elements that kPageTop opens, so it has to be the last piece of
// the page.
const char kHowToAllow[] =
    "<h2>To allow this site</h2>\r\n"
    "<p>On Windows, open Hushnet's properties (right-click its icon in the notification\r\n"
    "area, then <b>Hushnet Properties...</b>): remove your rule on the <b>Filters</b> page, or add the\r\n"
    "site to the allowed sites on the <b>Lists</b> page. To switch blocking off for a while,\r\n"
    "untick <b>Enable</b> in the icon's menu.</p>\r\n"
    "<p>On Linux, <code>hushnet filters list</code> shows your rules and\r\n"
    "<code>hushnet filters remove N</code> removes one; <code>hushnet allow add HOST</code>\r\n"
    "allows a site; <code>hushnet config set enabled 0</code> switches\r\n"
    "blocking off.</p>\r\n"
    "<p>Then load the page again.</p>\r\n"
    "</div>\r\n</body>\r\n</html>\r\n";

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

bool isPageLoad(const BlockRequest& request) {
    // A header that is present and not blank decides alone: "iframe" gives false even when Accept
    // begins with text/html. A missing or blank one leaves the choice to Accept.
    if (request.secFetchDest && *skipBlanks(request.secFetchDest))
        return startsWithNoCase(skipBlanks(request.secFetchDest), "document");
    return request.accept && startsWithNoCase(skipBlanks(request.accept), "text/html");
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". A null text gives an empty string.
std::string escapeHtml(const char* text) {
    std::string out;
    if (!text) return out;
    // Read as unsigned, since with a signed char the bytes from 0x80 up would be negative, fall
    // below 0x20 and turn into '?'. This way UTF-8 sequences pass through unchanged. Tabs and line
    // breaks do become '?'.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += (*p < 0x20 || *p == 0x7f) ? '?' : char(*p); break;
        }
    }
    return out;
}

std::string blockedPage(const char* url, const BlockVerdict& verdict) {
    std::string page = kPageTop;
    page += "<p>Hushnet did not fetch this address:</p>\r\n<pre id=\"address\">";
    page += escapeHtml(url);
    page += "</pre>\r\n<p id=\"rule\">";
    // A list match names both rule and list. Any other source is taken as the user's own filter,
    // with the rule quoted only if its text is known, which avoids an empty code element.
    if (verdict.source == BlockVerdict::kList) {
        page += "It matches the rule <code>";
        page += escapeHtml(verdict.rule.c_str());
        page += "</code> of the block list <b>";
        page += escapeHtml(verdict.list.c_str());
        page += "</b>.";
    } else if (!verdict.rule.empty()) {
        page += "It matches your own filter rule <code>";
        page += escapeHtml(verdict.rule.c_str());
        page += "</code>.";
    } else {
        page += "It matches one of your own filter rules.";
    }
    page += "</p>\r\n";
    page += kHowToAllow;
    return page;
}

void sendBlockedAnswer(Socket& s, const char* url, const BlockRequest& request,
                       const BlockVerdict& verdict) {
    // The image goes out without the address or the rule, so only a page load reveals why
    // something was blocked.
    if (!isPageLoad(request)) {
        sendTransparentGif(s);
        return;
    }
    // Not kept: once the user allows the site, loading the page again must
    // ask for it.
    sendSmallAnswer(s, "403 Forbidden", "text/html; charset=utf-8", blockedPage(url, verdict),
                    "no-store");
}

// What the browser gets for a blocked request: a page load gets a short
// page saying what was blocked and by which rule; anything else (an image,
// a script, a frame's content) the transparent image, which leaves the
// page around it as it was laid out.
#pragma once

#include <string>

#include "filters/BlockVerdict.h"

class Socket;

// A page load: Sec-Fetch-Dest "document", or without that header an Accept
// that begins with text/html (what browsers send for a page and nothing
// else).
bool isPageLoad(const BlockRequest& request);

// Text with &, <, >, " and ' written as character references and control
// bytes as '?', for any text of a request put into a page.
std::string escapeHtml(const char* text);

// The page for a blocked page load of `url`. It holds no link and no form:
// any web page can make the browser ask for a blocked address, so nothing
// on the page may change a setting.
std::string blockedPage(const char* url, const BlockVerdict& verdict);

// Sends the page for a page load, the transparent image for the rest.
void sendBlockedAnswer(Socket& s, const char* url, const BlockRequest& request,
                       const BlockVerdict& verdict);

// What the Filters page does with the text of its host field, so that a URL
// typed or pasted there ends up as a host and a path.
#pragma once

#include <string>

// The field's text has just changed: a leading run of "/" and "http:/"
// (case-sensitive, as often as they occur) is dropped, and when the rest
// holds a "/", the part after the first one is a path that belongs in the
// path field. A leading "*." becomes "." (a domain rule, as the list shows
// it). The selection moves with the text.
struct HostFieldSplit {
    bool stripped;    // a leading "/" or "http:/" was dropped
    bool hasPath;     // the rest held a "/"
    std::string host;  // what the field keeps: the text before that "/", or the whole rest
    std::string path;  // the text after it (hasPath only)
    int selStart, selEnd;  // the field's selection afterwards, within `host`
};
HostFieldSplit splitHostField(const std::string& text, int selStart, int selEnd);

// "/" typed with the selection [selStart, selEnd): true when the field is to
// be emptied (the selection reaches the end of the text and what comes
// before it is empty or the beginning of "http:", so a URL's scheme is being
// typed); false when the selected text goes and the focus moves on to the
// path field. The "/" itself is never kept.
bool slashEmptiesHostField(const std::string& text, int selStart, int selEnd);

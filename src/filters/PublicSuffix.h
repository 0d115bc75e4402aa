// Public suffixes: the names under which anyone can register their own
// ("com", "co.uk", "github.io"), from the Public Suffix List built into the
// program. A rule for a whole suffix would block or allow every site under
// it, and the site a request belongs to is its registrable domain (the
// suffix and one label more).
//
// Names are compared without regard to letter case, one trailing dot is
// ignored, and a name the list does not know ends in a suffix of one label
// (the list's default rule "*"). Both calls are safe from any thread.
#pragma once

#include <string>

// `name` is a public suffix itself: "com", "co.uk", "anything.ck" and the
// root "." (or "") are; "example.com" and "www.ck" are not. A leading dot
// (a domain rule's ".com") is ignored too.
bool isPublicSuffix(const char* name);

// The registrable domain `host` belongs to, in lower case:
// "a.b.example.co.uk" -> "example.co.uk". Empty for an IP literal and for a
// name that is a public suffix or has an empty label where the domain
// would be.
std::string registrableDomain(const char* host);

// Why a rule with host `host` is refused, or "" when it is not: a domain
// rule (".com", ".co.uk", ".") for a public suffix would block every site
// under it. The text is a sentence for a message box or standard error;
// every way a rule is added (typed, imported, merged) refuses with it.
std::string publicSuffixRuleRefusal(const char* host);

#include "filters/PublicSuffix.h"

#include "filters/PublicSuffixRules.h"
#include "platform/TextCase.h"

#include <cstring>
#include <string_view>

namespace {

// The kinds of rule the list has for `name` (0 for none), from the table
// the build wrote: read-only, so any thread may look.
unsigned char kindsOf(std::string_view name) {
    const size_t mask = kPublicSuffixSlotCount - 1;
    for (size_t at = publicSuffixHash(name.data(), name.size()) & mask;; at = (at + 1) & mask) {
        unsigned slot = kPublicSuffixSlots[at];
        if (slot == 0) return 0;
        const PublicSuffixRule& rule = kPublicSuffixRules[slot - 1];
        if (strncmp(rule.name, name.data(), name.size()) == 0 && rule.name[name.size()] == 0)
            return rule.kinds;
    }
}

// A name in lower case without its trailing dot; host names are at most
// 253 bytes, so one on the stack serves every real one.
class LowerName {
public:
    explicit LowerName(const char* text) {
        size_t len = strlen(text);
        if (len > 0 && text[len - 1] == '.') --len;
        if (len > sizeof small_) {
            large_.assign(text, len);
            for (char& c : large_) c = lowerAscii(c);
            view_ = large_;
            return;
        }
        for (size_t i = 0; i < len; ++i) small_[i] = lowerAscii(text[i]);
        view_ = std::string_view(small_, len);
    }
    std::string_view view() const { return view_; }

private:
    char small_[256];
    std::string large_;
    std::string_view view_;
};

// The part of `name` after its first label ("b.c" of "a.b.c"; empty for
// a single label).
std::string_view parentOf(std::string_view name) {
    size_t dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// The length of the public suffix that ends `name` (lower case, no trailing
// dot, not empty): the longest rule that matches, unless an exception rule
// matches, which wins; a name no rule matches has its last label as its
// suffix.
size_t publicSuffixLength(std::string_view name) {
    size_t longest = 0;
    for (std::string_view tail = name; !tail.empty(); tail = parentOf(tail)) {
        unsigned char own = kindsOf(tail);
        if (own & PublicSuffixKind::Exception) return parentOf(tail).size();
        if (longest != 0) continue;
        std::string_view parent = parentOf(tail);
        if ((own & PublicSuffixKind::Plain) ||
            (!parent.empty() && (kindsOf(parent) & PublicSuffixKind::Wildcard)))
            longest = tail.size();
    }
    if (longest != 0) return longest;
    size_t lastDot = name.rfind('.');
    return lastDot == std::string_view::npos ? name.size() : name.size() - lastDot - 1;
}

bool isIpLiteral(std::string_view name) {
    // IPv6 literals carry colons (bracketed or not); an IPv4 address ends
    // in digits, which no top-level domain does.
    if (name.find(':') != std::string_view::npos || (!name.empty() && name.front() == '[')) return true;
    size_t lastDot = name.rfind('.');
    std::string_view last = lastDot == std::string_view::npos ? name : name.substr(lastDot + 1);
    if (last.empty()) return false;
    for (char c : last)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool isPublicSuffix(const char* name) {
    if (*name == '.') ++name;
    LowerName lower(name);
    std::string_view view = lower.view();
    if (view.empty()) return true;
    return publicSuffixLength(view) == view.size();
}

std::string registrableDomain(const char* host) {
    LowerName lower(host);
    std::string_view view = lower.view();
    if (view.empty() || isIpLiteral(view)) return std::string();
    size_t suffix = publicSuffixLength(view);
    if (suffix == 0 || suffix >= view.size()) return std::string();
    // The label before the suffix, which must not be empty ("..com").
    std::string_view before = view.substr(0, view.size() - suffix - 1);
    size_t start = before.rfind('.');
    start = start == std::string_view::npos ? 0 : start + 1;
    if (start == before.size()) return std::string();
    return std::string(view.substr(start));
}

std::string publicSuffixRuleRefusal(const char* host) {
    if (host[0] != '.' || !isPublicSuffix(host)) return std::string();
    std::string suffix = host + 1;
    if (!suffix.empty() && suffix.back() == '.') suffix.pop_back();
    std::string why = "A domain rule for ." + suffix + " would block every site";
    if (!suffix.empty())
        why += " under " + suffix + ", a public suffix (a name under which anyone can register a site)";
    // An example under the same suffix, unless that would be one too (*.ck).
    std::string example = ".example." + suffix;
    if (suffix.empty() || isPublicSuffix(example.c_str())) example = ".example.com";
    return why + ". Name a site's own domain instead, as in " + example + ".";
}

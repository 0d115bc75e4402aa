#!/usr/bin/env python3
"""Writes the C++ table of the Public Suffix List that the program is built
with, so that no build needs the list file at run time.

  gen-public-suffix.py LIST.dat OUT.cpp

Each rule of the list becomes one row: its name (a wildcard rule "*.ck"
without its "*.", an exception rule "!www.ck" without its "!") and its kind.
Names with letters outside ASCII are written in both forms: as the list
has them (UTF-8) and as host names reach the proxy (punycode, "xn--").
"""
import sys

KINDS = {"plain": "PublicSuffixKind::Plain",
         "wildcard": "PublicSuffixKind::Wildcard",
         "exception": "PublicSuffixKind::Exception"}


def ascii_form(name):
    """The name with every non-ASCII label in its punycode form."""
    labels = []
    for label in name.split("."):
        if label.isascii():
            labels.append(label)
        else:
            labels.append("xn--" + label.encode("punycode").decode("ascii"))
    return ".".join(labels)


def rules_of(text):
    rules = {}
    for line in text.splitlines():
        # A rule is the line's first word; comments begin with "//".
        words = line.split()
        if not words or words[0].startswith("//"):
            continue
        rule = words[0].lower()
        if rule.startswith("!"):
            kind, name = "exception", rule[1:]
        elif rule.startswith("*."):
            kind, name = "wildcard", rule[2:]
        else:
            kind, name = "plain", rule
        if not name or "*" in name or "!" in name or name.startswith(".") or name.endswith("."):
            sys.exit(f"gen-public-suffix: rule not understood: {rule!r}")
        for form in {name, ascii_form(name)}:
            rules.setdefault(form, set()).add(kind)
    return rules


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        if 0x20 <= byte < 0x7f and byte not in (0x22, 0x5c, 0x3f):
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        rules = rules_of(f.read())
    if len(rules) < 1000:
        sys.exit(f"gen-public-suffix: only {len(rules)} rules in {source}")
    rows = []
    for name in sorted(rules):
        kinds = " | ".join(KINDS[k] for k in sorted(rules[name]))
        rows.append(f"    {{{c_string(name)}, {kinds}}},")
    with open(target, "w", encoding="ascii") as f:
        f.write("// Written by tools/gen-public-suffix.py from the Public Suffix List;\n")
        f.write("// do not edit.\n")
        f.write('#include "filters/PublicSuffixRules.h"\n\n')
        f.write("const PublicSuffixRule kPublicSuffixRules[] = {\n")
        f.write("\n".join(rows))
        f.write("\n};\n")
        f.write("const size_t kPublicSuffixRuleCount = sizeof kPublicSuffixRules / sizeof kPublicSuffixRules[0];\n")


if __name__ == "__main__":
    main()

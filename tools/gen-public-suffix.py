#!/usr/bin/env python3
"""Writes the C++ table of the Public Suffix List that the program is built
with, so that no build needs the list file at run time.

  gen-public-suffix.py LIST.dat OUT.cpp

Each rule of the list becomes one row: its name (a wildcard rule "*.ck"
without its "*.", an exception rule "!www.ck" without its "!") and its kind.
Names with letters outside ASCII are written in both forms: as the list
has them (UTF-8) and as host names reach the proxy (punycode, "xn--").
A hash table of the names follows, so that the program looks a name up
without building anything when it starts.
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


def fnv1a(data):
    """The hash PublicSuffixRules.h computes (32-bit FNV-1a)."""
    h = 2166136261
    for byte in data:
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


def hash_slots(names):
    """An open-addressing table, linear probing: slot k holds a row's index
    plus one, 0 when empty. At most a third full, so probes stay short."""
    if len(names) >= 0xFFFF:
        sys.exit("gen-public-suffix: too many rules for 16-bit slots")
    size = 1
    while size < 3 * len(names):
        size *= 2
    slots = [0] * size
    for index, name in enumerate(names):
        at = fnv1a(name.encode("utf-8")) & (size - 1)
        while slots[at]:
            at = (at + 1) & (size - 1)
        slots[at] = index + 1
    return slots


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
    names = sorted(rules)
    rows = []
    for name in names:
        kinds = " | ".join(KINDS[k] for k in sorted(rules[name]))
        rows.append(f"    {{{c_string(name)}, {kinds}}},")
    slots = hash_slots(names)
    with open(target, "w", encoding="ascii") as f:
        f.write("// Written by tools/gen-public-suffix.py from the Public Suffix List;\n")
        f.write("// do not edit.\n")
        f.write('#include "filters/PublicSuffixRules.h"\n\n')
        f.write("const PublicSuffixRule kPublicSuffixRules[] = {\n")
        f.write("\n".join(rows))
        f.write("\n};\n")
        f.write("const size_t kPublicSuffixRuleCount = sizeof kPublicSuffixRules / sizeof kPublicSuffixRules[0];\n\n")
        f.write("const uint16_t kPublicSuffixSlots[] = {\n")
        for at in range(0, len(slots), 16):
            f.write("    " + ", ".join(str(v) for v in slots[at:at + 16]) + ",\n")
        f.write("};\n")
        f.write("const size_t kPublicSuffixSlotCount = %d;\n" % len(slots))


if __name__ == "__main__":
    main()

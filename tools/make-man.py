#!/usr/bin/env python3
"""Writes the manual page hushnet(1) from the program's own --help text, so
the two never say different things:

    hushnet --help | tools/make-man.py "$(hushnet --version)" > hushnet.1

The help text has a first line "hushnet - what it is", then sections: a
heading ending in ':' at the start of a line, its lines indented by two
spaces. In "Usage:" each command starts at column 2 and its description at
column 31, continued on lines indented to column 31.
"""

import re
import sys

DESCRIPTION_COLUMN = 31


def roff(text):
    """Plain text made safe for roff: backslashes, minus signs, and a line
    start that would read as a request."""
    text = text.replace('\\', '\\e').replace('-', '\\-')
    return '\\&' + text if text[:1] in ('.', "'") else text


def command(text):
    """A command of the synopsis: its words bold, the words to replace
    (HOST, FILE.hff) italic."""
    words = []
    for word in text.split():
        font = 'I' if re.fullmatch(r'[A-Z][A-Z.a-z]*', word) and word[:2].isupper() else 'B'
        words.append('\\f%s%s\\fR' % (font, roff(word)))
    return ' '.join(words)


def usage_entries(lines):
    """(command, description) pairs of the Usage section."""
    entries = []
    for line in lines:
        if not line.strip():
            continue
        if line.startswith(' ' * DESCRIPTION_COLUMN):
            if not entries:
                raise ValueError('a description comes before any command: %r' % line)
            entries[-1][1].append(line.strip())
            continue
        if not line.startswith('  ') or line[2:3] == ' ':
            raise ValueError('not a command line: %r' % line)
        head = line[2:DESCRIPTION_COLUMN].rstrip()
        rest = line[DESCRIPTION_COLUMN:].strip() if len(line) > DESCRIPTION_COLUMN else ''
        if len(line) > DESCRIPTION_COLUMN and line[DESCRIPTION_COLUMN - 1] != ' ':
            head, rest = line[2:].rstrip(), ''  # a command as long as the column
        entries.append((head, [rest] if rest else []))
    return entries


def paragraphs(lines):
    out, para = [], []
    for line in lines + ['']:
        if line.strip():
            para.append(roff(line.strip()))
        elif para:
            out.append(para)
            para = []
    return out


def man_page(help_text, version):
    lines = help_text.rstrip('\n').split('\n')
    name, sep, what = lines[0].partition(' - ')
    if not sep:
        raise ValueError('the first line is not "NAME - what it is": %r' % lines[0])
    sections, current = [], None
    for line in lines[1:]:
        if re.fullmatch(r'\S.*:', line):
            current = (line[:-1], [])
            sections.append(current)
        elif current is not None:
            current[1].append(line)
        elif line.strip():
            raise ValueError('text before the first heading: %r' % line)

    out = ['.TH %s 1 "" "%s" "User Commands"' % (name.upper(), roff(version.strip())),
           '.SH NAME', '%s \\- %s' % (roff(name), roff(what))]
    for heading, body in sections:
        if heading == 'Usage':
            out.append('.SH SYNOPSIS')
            for cmd, description in usage_entries(body):
                out += ['.TP', command(cmd)] + [roff(d) for d in description]
            continue
        out.append('.SH ' + roff(heading.upper()))
        for k, para in enumerate(paragraphs(body)):
            if k:
                out.append('.PP')
            out += para
    return '\n'.join(out) + '\n'


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: hushnet --help | make-man.py VERSION_LINE > hushnet.1')
    try:
        sys.stdout.write(man_page(sys.stdin.read(), sys.argv[1]))
    except ValueError as e:
        sys.exit('make-man: the help text is not laid out as expected: %s' % e)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Copies the help pages for one edition of the program:
    tools/select-help.py SOURCE_DIR DEST_DIR windows|linux
A page may hold parts for one edition only, between <!--windows--> and
<!--/windows--> or <!--linux--> and <!--/linux-->: the copy keeps the parts
of its edition (without the markers) and drops the other's, so each
program's help speaks of the program the reader runs. Other files are
copied as they are. Files no longer in SOURCE_DIR are removed from DEST_DIR."""

import os
import re
import shutil
import sys

EDITIONS = ('windows', 'linux')


def select(text, edition):
    for name in EDITIONS:
        block = re.compile(r'<!--%s-->(.*?)<!--/%s-->' % (name, name), re.S)
        text = block.sub((lambda m: m.group(1)) if name == edition else '', text)
    left = re.search(r'<!--/?(%s)-->' % '|'.join(EDITIONS), text)
    if left:
        raise ValueError('unpaired edition marker %r' % left.group(0))
    return text


def main(source, dest, edition):
    if edition not in EDITIONS:
        sys.exit('select-help: edition must be one of %s' % ', '.join(EDITIONS))
    wanted = set()
    for root, _, files in os.walk(source):
        for name in files:
            src = os.path.join(root, name)
            rel = os.path.relpath(src, source)
            out = os.path.join(dest, rel)
            wanted.add(rel)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            if name.lower().endswith(('.html', '.htm')):
                with open(src, encoding='utf-8') as f:
                    try:
                        text = select(f.read(), edition)
                    except ValueError as e:
                        sys.exit('select-help: %s: %s' % (src, e))
                with open(out, 'w', encoding='utf-8', newline='') as f:
                    f.write(text)
            else:
                shutil.copyfile(src, out)
    for root, _, files in os.walk(dest):
        for name in files:
            path = os.path.join(root, name)
            if os.path.relpath(path, dest) not in wanted:
                os.remove(path)


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])

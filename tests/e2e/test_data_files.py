"""The data files that ship beside the program: help pages and gopher images.

Checks the copies the build put beside HUSHNET_BIN (falling back to the
source tree's data/ folder when run without a build), so a missing copy
step shows up as well as a broken page.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
from html.parser import HTMLParser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def data_dir(name):
    binary = os.environ.get('HUSHNET_BIN')
    if binary:
        return os.path.join(os.path.dirname(os.path.abspath(binary)), name)
    return os.path.join(ROOT, 'data', name)


HELP = data_dir('help')
WINDOWS = os.environ.get('HUSHNET_TARGET') == 'windows'
BUILT = bool(os.environ.get('HUSHNET_BIN'))
IMAGES = data_dir('images')

# Topic anchors that the property pages' context help opens
# (page file -> anchors), and the page files the Help buttons open.
TOPICS = {
    'filters/filters.html': ['auto.filterslist', 'auto.new', 'auto.delete', 'auto.copy',
                             'auto.save', 'auto.merge', 'auto.host', 'auto.path',
                             'auto.exact', 'auto.partial'],
    'lists/lists.html': ['auto.lists', 'auto.listsadd', 'auto.listsremove', 'auto.listsupdate',
                         'auto.allowed'],
    'general/general.html': ['auto.enabled', 'auto.port', 'auto.startenabled',
                             'auto.proxy', 'auto.tunnel'] + (['auto.systemproxy'] if WINDOWS else []),
    'privacy/privacy.html': ['auto.hidebrowser', 'auto.viainformation'],
    'advanced/advanced.html': ['auto.gopherimages', 'auto.localcopy', 'auto.nocache'],
    'properties/properties.html': [],
}

GOPHER_KINDS = ['menu', 'text', 'binary', 'image', 'sound', 'movie', 'telnet',
                'index', 'unknown']


class Page(HTMLParser):
    VOID = {'meta', 'br', 'img', 'hr', 'input', 'link'}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.links, self.sources, self.stack, self.errors = [], [], [], [], []
        self.script = ''
        self._in_script = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if 'id' in a:
            self.ids.append(a['id'])
        if tag == 'a' and 'href' in a:
            self.links.append(a['href'])
        for key in ('src',):
            if key in a:
                self.sources.append(a[key])
        if tag == 'link' and 'href' in a:
            self.sources.append(a['href'])
        if tag == 'script':
            self._in_script = True
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag == 'script':
            self._in_script = False
        if not self.stack or self.stack[-1] != tag:
            self.errors.append('unexpected </%s> at line %d' % (tag, self.getpos()[0]))
            if tag in self.stack:
                while self.stack.pop() != tag:
                    pass
            return
        self.stack.pop()

    def handle_data(self, data):
        if self._in_script:
            self.script += data


def parse(path):
    with open(path, 'rb') as f:
        raw = f.read()
    p = Page()
    p.feed(raw.decode('ascii'))   # served without a charset: keep it ASCII
    p.close()
    return p


def help_pages():
    pages = ['Hushnet.html'] + list(TOPICS)
    return [(name, os.path.join(HELP, *name.split('/'))) for name in pages]


class HelpPagesTest(unittest.TestCase):
    def test_pages_exist_and_are_well_formed_ascii(self):
        for name, path in help_pages():
            with self.subTest(page=name):
                self.assertTrue(os.path.isfile(path), path)
                page = parse(path)
                self.assertEqual(page.errors, [])
                self.assertEqual(page.stack, [], 'unclosed elements')
                self.assertEqual(len(page.ids), len(set(page.ids)), 'duplicate ids')

    def test_every_context_help_topic_has_its_anchor(self):
        for name, anchors in TOPICS.items():
            ids = set(parse(os.path.join(HELP, *name.split('/'))).ids)
            for anchor in anchors:
                with self.subTest(page=name, topic=anchor):
                    self.assertIn(anchor, ids)

    def test_each_program_has_the_help_of_its_own_edition(self):
        if not BUILT:
            self.skipTest('the source pages hold both editions')
        for name, path in help_pages():
            with open(path, encoding='utf-8') as f:
                text = f.read()
            with self.subTest(page=name):
                self.assertNotRegex(text, r'<!--/?(windows|linux)-->')
                if WINDOWS:
                    self.assertNotIn('hushnet filters', text)
                    self.assertNotIn('Linux:', text)
                else:
                    self.assertNotIn('hushnet.exe', text)
                    self.assertNotIn('tray', text)
        with open(os.path.join(HELP, 'Hushnet.html'), encoding='utf-8') as f:
            main = f.read()
        # Both tell how to point a browser at the PAC file, and cover domain
        # rules and block lists.
        for words in ('/hushnet.pac', 'domain rule', 'Block lists'):
            self.assertIn(words, main)
        self.assertIn('gsettings' if not WINDOWS else 'Use Hushnet for', main)

    def test_topic_script_reads_the_query(self):
        # Context help opens page.html?auto.port.html; the page itself has
        # to find the element named by the query.
        for name, path in help_pages():
            with self.subTest(page=name):
                script = parse(path).script
                self.assertIn('location.search', script)
                self.assertIn('getElementById', script)
                self.assertIn('scrollIntoView', script)

    def test_links_stay_inside_the_help_and_resolve(self):
        self.check_links(HELP, [name for name, _ in help_pages()])

    def test_links_resolve_in_both_editions(self):
        # Each edition drops the other's parts: a link or a topic that only
        # the other edition has is broken in this one.
        for edition in ('windows', 'linux'):
            with tempfile.TemporaryDirectory() as out:
                subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'select-help.py'),
                                os.path.join(ROOT, 'data', 'help'), out, edition], check=True)
                pages = sorted(os.path.relpath(os.path.join(root, f), out).replace(os.sep, '/')
                               for root, _, files in os.walk(out) for f in files
                               if f.endswith('.html'))
                with self.subTest(edition=edition):
                    self.check_links(out, pages)

    def check_links(self, folder, pages):
        for name in pages:
            page = parse(os.path.join(folder, *name.split('/')))
            self.assertEqual(page.sources, [], '%s loads outside resources' % name)
            base = os.path.dirname(name)
            for href in page.links:
                with self.subTest(page=name, link=href):
                    self.assertNotRegex(href, r'^[a-z]+:', 'absolute link')
                    m = re.match(r'([^?#]*)(?:[?#](.*))?$', href)
                    target = m.group(1) or os.path.basename(name)
                    fragment = m.group(2) or ''
                    rel = os.path.normpath(os.path.join(base, target))
                    self.assertFalse(rel.startswith('..'), 'leaves the help folder')
                    full = os.path.join(folder, rel)
                    self.assertTrue(os.path.isfile(full), rel)
                    # a topic in the link (?topic.html or #topic) must exist there
                    topic = re.sub(r'\.html?$', '', fragment)
                    if topic:
                        self.assertIn(topic, parse(full).ids)


def heading_anchor(title):
    """The anchor a Markdown renderer gives a heading, as GitHub makes it."""
    title = re.sub(r'[`*_]', '', title.strip().lower())
    return re.sub(r'[^a-z0-9 -]', '', title).replace(' ', '-')


class ReadmeTest(unittest.TestCase):
    def test_pictures_files_and_section_links_exist(self):
        with open(os.path.join(ROOT, 'README.md'), encoding='utf-8') as f:
            text = f.read()
        prose = re.sub(r'```.*?```', '', text, flags=re.S)
        anchors = {heading_anchor(h) for h in re.findall(r'^#+ (.*)$', prose, re.M)}
        targets = re.findall(r'\]\(([^)\s]+)\)', prose)
        self.assertIn('docs/setup-options.png', targets)
        for target in targets:
            with self.subTest(link=target):
                if target.startswith('#'):
                    self.assertIn(target[1:], anchors)
                elif not re.match(r'^[a-z]+:', target):
                    self.assertTrue(os.path.isfile(os.path.join(ROOT, target)), target)

def gif_pixels(data):
    """Decode a single-image GIF; returns (width, height, pixel list)."""
    if data[:6] not in (b'GIF87a', b'GIF89a'):
        raise ValueError('not a GIF')
    w, h, flags = struct.unpack('<HHB', data[6:11])
    pos = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    while data[pos] == 0x21:                       # extensions
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    if data[pos] != 0x2C:
        raise ValueError('no image')
    iw, ih, iflags = struct.unpack('<4xHHB', data[pos + 1:pos + 10])
    pos += 10
    if iflags & 0x80:
        pos += 3 << ((iflags & 7) + 1)
    min_size = data[pos]
    pos += 1
    stream = bytearray()
    while data[pos]:
        stream += data[pos + 1:pos + 1 + data[pos]]
        pos += data[pos] + 1
    if data[pos + 1:pos + 2] != b'\x3B':
        raise ValueError('no trailer')
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    bits = int.from_bytes(stream, 'little')
    nbits = len(stream) * 8
    at, size, table, prev, out = 0, min_size + 1, None, None, []
    while True:
        if at + size > nbits:
            raise ValueError('truncated data')
        code = (bits >> at) & ((1 << size) - 1)
        at += size
        if code == clear:
            table = [[i] for i in range(clear)] + [None, None]
            size, prev = min_size + 1, None
            continue
        if code == eoi:
            break
        if table is None:
            raise ValueError('no clear code first')
        if code < len(table) and table[code] is not None:
            entry = table[code]
            if prev is not None:
                table.append(prev + entry[:1])
        elif prev is not None and code == len(table):
            entry = prev + prev[:1]
            table.append(entry)
        else:
            raise ValueError('bad code %d' % code)
        out += entry
        prev = entry
        if len(table) == (1 << size) and size < 12:
            size += 1
    return iw, ih, out


class GopherImagesTest(unittest.TestCase):
    def test_every_kind_is_a_complete_gif(self):
        for kind in GOPHER_KINDS:
            with self.subTest(kind=kind):
                path = os.path.join(IMAGES, 'internal-gopher-%s.gif' % kind)
                with open(path, 'rb') as f:
                    w, h, pixels = gif_pixels(f.read())
                self.assertEqual((w, h), (16, 16))
                self.assertEqual(len(pixels), w * h)
                self.assertGreater(len(set(pixels)), 2, 'a blank picture')


class GeneratedArtworkTest(unittest.TestCase):
    def test_committed_icons_and_images_match_the_generator(self):
        # Editing tools/make-icons.py without regenerating would ship stale art.
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'make-icons.py'),
                            '--out', out], check=True)
            for name in sorted(os.listdir(out)):
                folder = (os.path.join(ROOT, 'data', 'images') if name.endswith('.gif')
                          else os.path.join(ROOT, 'src', 'app', 'win', 'icons'))
                with self.subTest(file=name):
                    with open(os.path.join(out, name), 'rb') as a, \
                            open(os.path.join(folder, name), 'rb') as b:
                        self.assertEqual(a.read(), b.read())


if __name__ == '__main__':
    unittest.main()

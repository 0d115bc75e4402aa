"""Hostile input, as tables: paths that try to leave the help, images and
local-copy folders, over-long lines and header blocks, huge or negative
body lengths, request smuggling, binary garbage. Each gets its error page
or its specified answer, nothing unchecked reaches a server, and no file
outside the allowed folders is ever opened (watched with inotify on the
files planted beside and above them)."""

import ctypes
import ctypes.util
import os
import random
import struct
import unittest

from harness import Origin, Proxy, error_page, require_binary, split_response

MAIN = b'<html><body>main help page</body></html>\n'
PAGE = b'<html><body>a help page</body></html>\n'
ICON = b'GIF89a icon'
COPY = b'a local copy\n'
SECRET = b'SECRET-BYTES-OUTSIDE-THE-ALLOWED-FOLDERS\n'
SECRETS = ('secret.txt', 'help.txt', 'outside/secret.txt', 'outside/internal-gopher-x.gif',
           'copiesx/page.html')
FILES = dict({'help/Hushnet.html': MAIN, 'help/page.html': PAGE,
              'images/internal-gopher-menu.gif': ICON, 'copies/page.html': COPY,
              'copies/sub/page.html': COPY},
             **{name: SECRET for name in SECRETS})

IN_OPEN = 0x20
IN_ACCESS = 0x01


class OpenWatch:
    """Reports every open of a file in the watched folders (Linux inotify)."""

    def __init__(self, folders):
        self.fd = -1
        path = ctypes.util.find_library('c')
        self.libc = ctypes.CDLL(path, use_errno=True) if path else None
        if not self.libc or not hasattr(self.libc, 'inotify_init1'):
            return
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        self.names = {}
        for folder in folders:
            wd = self.libc.inotify_add_watch(self.fd, folder.encode(), IN_OPEN | IN_ACCESS)
            if wd >= 0:
                self.names[wd] = folder

    def opened(self):
        """The paths opened or read since the last call."""
        seen = []
        if self.fd < 0:
            return seen
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            off = 0
            while off < len(data):
                wd, mask, _, length = struct.unpack_from('iIII', data, off)
                name = data[off + 16:off + 16 + length].rstrip(b'\0').decode('latin-1')
                seen.append(os.path.join(self.names.get(wd, '?'), name))
                off += 16 + length

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)


def get(url, version=b' HTTP/1.0'):
    return b'GET ' + url + version + b'\r\nHost: h\r\n\r\n'


class HostileInputTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin()
        cls.addClassCleanup(cls.origin.close)
        cls.proxy = Proxy({'gopherImg': 1, 'useLocal': 1, 'localPath': 'copies', 'viaType': 2}, files=FILES)
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)
        d = cls.proxy.dir
        cls.watch = OpenWatch([d, os.path.join(d, 'outside'), os.path.join(d, 'copiesx')])
        cls.addClassCleanup(cls.watch.close)
        cls.o = b'http://127.0.0.1:%d' % cls.origin.port

    def setUp(self):
        self.watch.opened()   # whatever came before this test

    def tearDown(self):
        planted = {os.path.join(self.proxy.dir, *name.split('/')) for name in SECRETS}
        touched = sorted(set(self.watch.opened()) & planted)
        self.assertEqual(touched, [], 'files outside the allowed folders were opened')

    def body(self, answer):
        status, headers, body = split_response(answer)
        self.assertEqual(status, 'HTTP/1.0 200 OK', answer[:200])
        return body

    def fetched(self, answer):
        """The origin's own answer: the request was not answered locally."""
        return answer.endswith(b'\r\n\r\nhello\n')

    def test_paths_toward_the_help_folder(self):
        rows = [
            b'/../secret.txt', b'/..', b'/../', b'/./../secret.txt', b'/page.html/../../secret.txt',
            b'/..\\secret.txt', b'/\\..\\secret.txt', b'/a\\..\\..\\secret.txt', b'//secret.txt',
            b'/.//../secret.txt', b'/%2e%2e/secret.txt', b'/%2e%2e%2fsecret.txt', b'/..%2fsecret.txt',
            b'/%252e%252e/secret.txt', b'/..%5csecret.txt', b'/%c0%ae%c0%ae/secret.txt',
            b'/c:secret.txt', b'/page.html:stream', b'/secret.txt%00.html',
            b'/' + b'../' * 400 + b'secret.txt', b'/' + b'a' * 2000, b'/' + b'a/' * 600 + b'page.html',
            b'/..' + b'/' * 50 + b'secret.txt', b'/CON', b'/aux.html', b'/COM1',
        ]
        for path in rows:
            with self.subTest(path=path[:60]):
                self.assertEqual(self.body(self.proxy.request(get(path))), MAIN)
        # A path of the form /scheme:/rest is a full URL written as a path;
        # as a URL it is no http:// request.
        self.assertEqual(self.proxy.request(get(b'/C:/secret.txt')),
                         error_page('Only "http://" proxy requests supported'))
        # What is inside the help folder is served; a NUL byte ends the URL
        # where a C string ends, so what follows it names nothing.
        self.assertEqual(self.body(self.proxy.request(get(b'/page.html'))), PAGE)
        self.assertEqual(self.body(self.proxy.request(get(b'/page.html\0/../../secret.txt'))), PAGE)
        self.assertEqual(self.body(self.proxy.request(get(b'/page.html?../../secret.txt'))), PAGE)

    def test_paths_toward_the_images_and_local_copy_folders(self):
        o = self.o
        local = [
            (o + b'/icons/internal-gopher-menu', ICON),
            (o + b'/a/b/page.html', COPY),
        ]
        for url, content in local:
            with self.subTest(url=url[-40:]):
                self.assertEqual(self.body(self.proxy.request(get(url))), content)
        # Each of these names a file outside the folders (or none): not a
        # local answer, so the request goes to the server.
        forwarded = [
            b'/x/internal-gopher-../../secret', b'/x/internal-gopher-..%2f..%2fsecret',
            b'/x/internal-gopher-a\\..\\..\\outside\\internal-gopher-x', b'/internal-gopher-:secret',
            b'/x/internal-gopher-' + b'm' * 1100,
            b'/..%2fsecret.txt', b'/x/..\\secret.txt', b'/x/c:secret.txt', b'/x/..', b'/x/%2e%2e%2fsecret.txt',
            b'/sub/..', b'/secret.txt', b'/x/page.html%00', b'/' + b'p' * 1100 + b'.html',
            b'/x/..\\copiesx\\page.html',
        ]
        for path in forwarded:
            with self.subTest(path=path[:60]):
                answer = self.proxy.request(get(o + path))
                self.assertTrue(self.fetched(answer), answer[:200])

    def test_over_long_lines_and_blocks(self):
        o = self.o
        before = self.origin.connections
        rows = [
            get(o + b'/' + b'a' * 70000),
            get(b'/' + b'a' * 70000),
            b'GET ' + o + b'/ HTTP/1.0\r\nX-Long: ' + b'b' * 70000 + b'\r\n\r\n',
            b'GET ' + o + b'/ HTTP/1.0\r\n' + (b'X-More: ' + b'd' * 1000 + b'\r\n') * 300 + b'\r\n',
            b'CONNECT 127.0.0.1:443 HTTP/1.0\r\n' + (b'X: ' + b'e' * 1000 + b'\r\n') * 300 + b'\r\n',
            b'G' * 200000 + b'\r\n',
        ]
        for request in rows:
            with self.subTest(size=len(request), start=request[:20]):
                self.assertEqual(self.proxy.request(request), error_page('Request too long'))
        self.assertEqual(self.origin.connections, before, 'a server heard of an over-long request')

    def test_body_lengths_and_smuggling(self):
        o = self.o
        post = b'POST ' + o + b'/p HTTP/1.0\r\n'
        bad_length = [
            b'Content-Length: 99999999999999999999\r\n', b'Content-Length: 1000000000000000000\r\n',
            b'Content-Length: -1\r\n', b'Content-Length: +5\r\n', b'Content-Length: 0x10\r\n',
            b'Content-Length: 5 5\r\n', b'Content-Length:\r\n', b'Content-Length: 5\r\nContent-Length: 6\r\n',
            b'Content-Length: 5\r\n 6\r\n',
            b'Content-Length: 5,5\r\n',
        ]
        transfer_encoding = [
            b'Transfer-Encoding: chunked\r\n', b'transfer-encoding: chunked\r\n',
            b'Transfer-Encoding: chunked\r\nContent-Length: 5\r\n',
            b'Content-Length: 5\r\nTransfer-Encoding: identity\r\n', b'TRANSFER-ENCODING:\tgzip, chunked\r\n',
        ]
        # A blank before the colon: a name no server may read as the one meant.
        # A control byte in a value, or a bare CR that one parser reads as a
        # line end and the next as a blank.
        invalid_line = [b'Content-Length: 5\r\ncontent-length : 50\r\n', b'Transfer-Encoding : chunked\r\n',
                        b'Content-Length: 5\x00\r\n', b'X: a\rContent-Length: 5\r\n']
        before = self.origin.connections
        for headers in invalid_line:
            with self.subTest(headers=headers):
                self.assertEqual(self.proxy.request(post + headers + b'\r\nhello'),
                                 error_page('Invalid header line'))
        for headers in bad_length:
            with self.subTest(headers=headers):
                self.assertEqual(self.proxy.request(post + headers + b'\r\nhello'),
                                 error_page('Invalid Content-Length'))
        for headers in transfer_encoding:
            with self.subTest(headers=headers):
                self.assertEqual(self.proxy.request(post + headers + b'\r\n5\r\nhello\r\n0\r\n\r\n'),
                                 error_page('Unsupported Transfer-Encoding'))
        self.assertEqual(self.origin.connections, before, 'a server heard of a badly framed request')

        # What is accepted reaches the server exactly as framed: one body of
        # the one length, and no second request behind it.
        accepted = [
            (b'Content-Length: 5\r\nContent-Length: 5\r\n', b'hello' + b'GET /smuggled HTTP/1.0\r\n\r\n',
             b'Content-Length: 5\r\n\r\nhello'),
            (b'Content-Length:  000005 \r\n', b'helloEXTRA', b'Content-Length:  000005 \r\n\r\nhello'),
        ]
        with Origin(handler=Origin.framed_then_quiet) as exact:
            post = b'POST http://127.0.0.1:%d/p HTTP/1.0\r\n' % exact.port
            for headers, sent, expected_tail in accepted:
                with self.subTest(headers=headers):
                    n = len(exact.wait(0))
                    answer = self.proxy.request(post + headers + b'\r\n' + sent)
                    self.assertTrue(self.fetched(answer), answer[:200])
                    got = exact.wait(n + 1)[n]
                    self.assertEqual(got, b'POST /p HTTP/1.0\r\n' + expected_tail)

        # A valid length that the browser does not send in full: aborted.
        post = b'POST ' + o + b'/p HTTP/1.0\r\n'
        answer = self.proxy.request(post + b'Content-Length: 999999999999999999\r\n\r\npartial', shut=True)
        self.assertEqual(answer, b'')   # the browser had shut its side: nothing more reaches it

    def test_binary_garbage(self):
        rng = random.Random(8)
        for i in range(60):
            junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000)))
            with self.subTest(case=i):
                answer = self.proxy.request(junk, shut=True)
                # Either the page for what it read, or (a browser that shut
                # its side) nothing; never any file's bytes.
                self.assertTrue(answer == b'' or answer.startswith(b'HTTP/1.0 400 Hushnet Detected Error\r\n')
                                or answer.startswith(b'HTTP/1.0 200 OK\r\n'), answer[:100])
                self.assertNotIn(SECRET, answer)
        rows = [
            (b'\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03' + bytes(range(40)) + b'\r\n\r\n',
             'Only "http://" proxy requests supported'),
            (b'\x00\x00\x00\x00\r\n\r\n', 'Invalid request (no path)'),
            (b'\xff\xfe GET / HTTP/1.0\r\n\r\n', 'Invalid HTTP version'),
            (b'GET \xff\xfe\xfd HTTP/1.0\r\n\r\n', 'Only "http://" proxy requests supported'),
            # The version token ends at a NUL byte, as a C string does.
            (b'GET ' + self.o + b'/ HTTP/1.0\x00junk\r\n\r\n', 'fetched'),
            (b'GET ' + self.o + b'/ HTTP/\xff.1\r\n\r\n', 'Invalid HTTP version'),
            (b'GET ' + self.o + b'/ HTTP/9999999999999999999.0\r\n\r\n', 'Unknown HTTP version'),
            (b'CONNECT \x00:443 HTTP/1.0\r\n\r\n', None),
            (b'CONNECT ::::: HTTP/1.0\r\n\r\n', 'Invalid port'),
            (b'CONNECT host:99999 HTTP/1.0\r\n\r\n', 'Invalid port'),
            (b'GET http://[::1]:0x50/ HTTP/1.0\r\n\r\n', 'Invalid port'),
        ]
        for request, message in rows:
            with self.subTest(request=request[:30]):
                answer = self.proxy.request(request)
                if message == 'fetched':
                    self.assertTrue(self.fetched(answer), answer[:200])
                elif message is None:
                    self.assertTrue(answer.startswith(b'HTTP/1.0 400 Hushnet Detected Error\r\n'), answer[:200])
                else:
                    self.assertTrue(answer.startswith(error_page(message)[:-len(b'</body></html>\r\n')]),
                                    answer[:200])
        # Still serving.
        self.assertTrue(self.fetched(self.proxy.request(get(self.o + b'/alive'))))


if __name__ == '__main__':
    unittest.main()

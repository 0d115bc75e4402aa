"""Answers the proxy gives itself: help pages, internal-gopher images, local
copies, and the transparent image for blocked requests. Each proxy here
runs as a copy of the program in a folder of its own, with its own help/
and images/ files."""

import os
import unittest

from harness import (GIF, WINDOWS, Origin, Proxy, error_page, native_path, require_binary,
                     split_response)

MAIN = b'<html><body>main page</body></html>\n'
FILTERS = b'<html><body>filters page</body></html>\n'
JPEG = b'\xff\xd8\xff\xe0 not really a jpeg \xff\xd9'
SECRET = b'secret outside the help folder\n'
MENU_GIF = b'GIF89a menu icon bytes'

HELP_FILES = {
    'help/Hushnet.html': MAIN,
    'help/filters/filters.html': FILTERS,
    'help/data.JPG': JPEG,
    'help/readme': b'plain words\n',
    'help/sub': None,
    'other.txt': SECRET,
}


def body_of(testcase, answer, ctype):
    status, headers, body = split_response(answer)
    testcase.assertEqual(status, 'HTTP/1.0 200 OK', answer[:200])
    testcase.assertEqual(headers.get('content-type'), ctype)
    testcase.assertEqual(int(headers.get('content-length')), len(body))
    return body


def get(url):
    return b'GET %s HTTP/1.0\r\nHost: h\r\n\r\n' % url.encode()


class HelpPagesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.proxy = Proxy(files=HELP_FILES)
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def test_pages_and_fallbacks(self):
        rows = [
            ('/', MAIN, 'text/html'),                  # the folder itself: main page
            ('/Hushnet.html', MAIN, 'text/html'),
            ('/filters/filters.html?auto.new.html', FILTERS, 'text/html'),
            ('/missing.html', MAIN, 'text/html'),
            ('/data.JPG', JPEG, 'image/jpeg'),
            ('/readme', b'plain words\n', 'text/plain'),
            ('/sub', MAIN, 'text/html'),               # a folder is no page
            ('/../other.txt', MAIN, 'text/html'),
            ('/filters/../../other.txt', MAIN, 'text/html'),
            ('/a/b:c', MAIN, 'text/html'),
            ('//x', MAIN, 'text/html'),
            ('/\\other.txt', MAIN, 'text/html'),
            ('/CON', MAIN, 'text/html'),               # a device on Windows
            ('/nul.html', MAIN, 'text/html'),
            ('/' + 'x' * 1500, MAIN, 'text/html'),     # too long for a path
        ]
        for url, content, ctype in rows:
            with self.subTest(url=url[:40]):
                self.assertEqual(body_of(self, self.proxy.request(get(url)), ctype), content)

    def test_requests_for_this_proxys_own_address_are_help_requests(self):
        p = self.proxy.port
        rows = [
            ('http://127.0.0.1:%d/filters/filters.html' % p, FILTERS),
            ('http://localhost:%d/' % p, MAIN),
            # One URL nesting our own address many times is still one answer.
            ('http://127.0.0.1:%d/' % p + 'http://127.0.0.1:%d/' % p * 50 + 'x', MAIN),
            ('/http://127.0.0.1:%d/http://127.0.0.1:%d/x' % (p, p), MAIN),
        ]
        for url, content in rows:
            with self.subTest(url=url[:60]):
                self.assertEqual(body_of(self, self.proxy.request(get(url)), 'text/html'), content)

    def test_no_main_page_is_file_not_found(self):
        with Proxy(files={'help/other.html': b'x'}) as proxy:
            self.assertEqual(proxy.request(get('/missing.html')), error_page('File not found'))
            self.assertEqual(body_of(self, proxy.request(get('/other.html')), 'text/html'), b'x')


class GopherImagesAndLocalCopiesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin()
        cls.addClassCleanup(cls.origin.close)
        files = {'images/internal-gopher-menu.gif': MENU_GIF,
                 'copies/page.html': b'local page\n', 'copies/data.JPG': JPEG,
                 'copies/readme': b'local words\n', 'copies/sub': None}
        cls.gopher = Proxy({'gopherImg': 1}, files=files)
        cls.local = Proxy({'useLocal': 1, 'localPath': 'copies'}, files=files)   # relative
        for proxy in (cls.gopher, cls.local):
            proxy.start()
            cls.addClassCleanup(proxy.stop)

    def url(self, path):
        return 'http://127.0.0.1:%d/%s' % (self.origin.port, path)

    def assertFetched(self, proxy, path):
        before = len(self.origin.wait(0))
        answer = proxy.request(get(self.url(path)))
        self.assertEqual(split_response(answer)[2], b'hello\n', answer[:200])
        self.assertEqual(len(self.origin.wait(before + 1)), before + 1)

    def assertLocal(self, proxy, path, content, ctype):
        before = self.origin.connections
        self.assertEqual(body_of(self, proxy.request(get(self.url(path))), ctype), content)
        self.assertEqual(self.origin.connections, before, 'the server was asked too')

    def test_internal_gopher_images(self):
        for proxy in (self.gopher, self.local):   # useLocal alone also serves them
            self.assertLocal(proxy, 'icons/internal-gopher-menu', MENU_GIF, 'image/gif')
        self.assertFetched(self.gopher, 'internal-gopher-menu.gif')     # a dot after the prefix
        self.assertFetched(self.gopher, 'icons/internal-gopher-text')  # no such image
        self.assertFetched(self.gopher, 'a/page.html')                 # local copies are off

    def test_local_copies(self):
        self.assertLocal(self.local, 'a/b/page.html', b'local page\n', 'text/html')
        self.assertLocal(self.local, 'data.JPG', JPEG, 'image/jpeg')
        self.assertLocal(self.local, 'x/readme', b'local words\n', 'text/plain')
        for path in ('a/missing.html', 'page.html?x=1', 'sub', 'x/..\\copies\\page.html',
                     'x/c:page.html'):
            with self.subTest(path=path):
                self.assertFetched(self.local, path)

    def test_absolute_local_path(self):
        with Proxy(files={'elsewhere/page.html': b'absolute\n'}) as holder:
            folder = native_path(os.path.join(holder.dir, 'elsewhere'))
            with Proxy({'useLocal': 1, 'localPath': folder}) as proxy:
                self.assertLocal(proxy, 'q/page.html', b'absolute\n', 'text/html')


class BlockedRequestsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin()
        cls.addClassCleanup(cls.origin.close)
        rules = [('127.0.0.1', True, 'banner.gif', '', ''),
                 ('127.0.0.1', False, '', 'ads/', ''),
                 ('127.0.0.1', False, '', 'img/', '.gif')]
        cls.enabled = Proxy({'viaType': 2}, filters=rules)
        cls.disabled = Proxy({'viaType': 2, 'enabled': 0}, filters=rules)
        for proxy in (cls.enabled, cls.disabled):
            proxy.start()
            cls.addClassCleanup(proxy.stop)

    def test_blocked_requests_get_the_transparent_gif(self):
        o = self.origin.port
        head = b'HTTP/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: image/gif\r\n\r\n'
        for path in ('banner.gif', 'ads/page.html', 'ads/', 'img/a/b.gif'):
            with self.subTest(path=path):
                answer = self.enabled.request(get('http://127.0.0.1:%d/%s' % (o, path)))
                self.assertEqual(answer, head + GIF)
        self.assertEqual(self.origin.connections, 0)

    def test_what_the_rules_do_not_match_is_fetched(self):
        o = self.origin.port
        for proxy, path in ((self.enabled, 'banner.gif?1'), (self.enabled, 'Banner.gif'),
                            (self.enabled, 'img/b.gif?x'), (self.enabled, 'x/ads/'),
                            (self.disabled, 'banner.gif'), (self.disabled, 'ads/page.html')):
            with self.subTest(path=path, enabled=proxy is self.enabled):
                before = len(self.origin.wait(0))
                answer = proxy.request(get('http://127.0.0.1:%d/%s' % (o, path)))
                self.assertTrue(answer.endswith(b'hello\n'), answer[:200])
                self.assertEqual(len(self.origin.wait(before + 1)), before + 1)

    def test_curl_sees_a_gif(self):
        result = self.enabled.curl('-i', 'http://127.0.0.1:%d/ads/banner.html' % self.origin.port)
        self.assertTrue(result.stdout.endswith(GIF), result.stdout)


if __name__ == '__main__':
    unittest.main()

"""Block-list subscriptions on Linux: `hushnet lists` and `hushnet allow`
against list servers started here (http, and https with a certificate
authority made for the test), and the running proxy updating an expired
list by itself at start.

Every address is 127.0.0.1; no test names a real list's address. Native
build only (the Windows program has its Lists page).
"""

import http.server
import os
import re
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import Proxy

LIST = b'! Title: Test list\n! Expires: 2 days\n||ads.test^\n@@||ads.test/ok\nexample.com##.banner\n'
NEWER = LIST + b'||track.test^\n'


class ListServer:
    """An http(s) server on 127.0.0.1 answering each path from `routes`:
    path -> (status, headers, body), 'cut' for a body that stops halfway, or
    'huge' for one announced over 50 MB, 'endless' for one of no length that
    goes beyond 50 MB.
    It honours If-None-Match for an ETag it gave, and records each request's
    path and headers."""

    def __init__(self, cert=None):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, dict(self.headers)))
                route = server.routes.get(self.path.split('?')[0], (404, {}, b'not here\n'))
                if route == 'huge':
                    # Announced over 50 MB: refused before the body comes.
                    self.send_response(200)
                    self.send_header('Content-Length', str(50 * 2**20 + 1))
                    self.end_headers()
                    self.wfile.write(LIST)
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if route == 'endless':
                    # No length: over 50 MB until the client gives up.
                    self.send_response(200)
                    self.send_header('Connection', 'close')
                    self.end_headers()
                    try:
                        for _ in range(52):
                            self.wfile.write(b'||a.test^\n' * (2**20 // 10 + 1))
                    except OSError:
                        pass
                    return
                if route == 'cut':
                    self.send_response(200)
                    self.send_header('Content-Length', '1000')
                    self.end_headers()
                    self.wfile.write(LIST[:20])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                status, headers, body = route
                etag = headers.get('ETag')
                if etag and self.headers.get('If-None-Match') == etag:
                    status, body = 304, b''
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if status != 304:
                    self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.scheme = 'http'
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*cert)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            self.scheme = 'https'
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return '%s://127.0.0.1:%d%s' % (self.scheme, self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_authority(folder):
    """A certificate authority and a server certificate for 127.0.0.1 that
    it signed: (ca.pem, (cert.pem, key.pem))."""
    def openssl(*args):
        subprocess.run(['openssl'] + list(args), check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=Hushnet test CA',
            '-keyout', 'ca.key', '-out', 'ca.pem')
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1',
            '-keyout', 'server.key', '-out', 'server.csr')
    with open(os.path.join(folder, 'ext.cnf'), 'w') as f:
        f.write('subjectAltName=IP:127.0.0.1\n')
    openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
            '-days', '1', '-extfile', 'ext.cnf', '-out', 'server.pem')
    return (os.path.join(folder, 'ca.pem'),
            (os.path.join(folder, 'server.pem'), os.path.join(folder, 'server.key')))


@unittest.skipIf(harness.WINDOWS, 'the Windows program has its Lists page')
class ListCommands(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)
        self.dir = tempfile.mkdtemp(prefix='hushnet-lists-')
        self.store = os.path.join(self.dir, 'registry.reg')
        self.copies = os.path.join(self.dir, 'lists')
        self.env = dict(os.environ, HUSHNET_REGISTRY=self.store)
        self.server = self.serve()

    def tearDown(self):
        subprocess.run(['rm', '-rf', self.dir])

    def serve(self, cert=None):
        server = ListServer(cert)
        self.addCleanup(server.close)
        server.routes['/list.txt'] = (200, {'ETag': '"v1"'}, LIST)
        return server

    def hushnet(self, *args, rc=0):
        r = subprocess.run([harness.BIN] + list(args), capture_output=True, text=True, timeout=60,
                           env=self.env)
        if rc is not None:
            self.assertEqual(rc, r.returncode, r.stdout + r.stderr)
        return r

    def copy_of(self, name):
        with open(os.path.join(self.copies, name), 'rb') as f:
            return f.read()

    def store_bytes(self):
        try:
            with open(self.store, 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None

    def test_a_list_is_added_updated_when_it_changes_and_asked_for_conditionally(self):
        url = self.server.url('/list.txt')
        out = self.hushnet('lists', 'add', url, 'test').stdout
        self.assertIn('Added: 1  test, 2 rules', out)
        self.assertEqual(LIST, self.copy_of('test.txt'))
        shown = self.hushnet('lists').stdout
        self.assertIn('  1  test  2 rules  updated 2', shown)
        self.assertIn(url, shown)
        self.assertIn('Already there: 1  test', self.hushnet('lists', 'add', url).stdout)

        # The same file again: asked with its ETag, answered 304, copy kept.
        self.assertIn('Unchanged: test', self.hushnet('lists', 'update').stdout)
        self.assertEqual('"v1"', self.server.requests[-1][1].get('If-None-Match'))

        # The list changes on the server: the new copy replaces the old whole.
        self.server.routes['/list.txt'] = (200, {'ETag': '"v2"'}, NEWER)
        self.assertIn('Updated: test, 3 rules', self.hushnet('lists', 'update', 'test').stdout)
        self.assertEqual(NEWER, self.copy_of('test.txt'))

        # A file source: read again on each update, a new copy only when it changed.
        own = os.path.join(self.dir, 'own.txt')
        with open(own, 'wb') as f:
            f.write(b'0.0.0.0 ads.example\n')
        self.assertIn('Added: 2  own, 1 rule (a hosts file)', self.hushnet('lists', 'add', own).stdout)
        self.assertIn('Unchanged: own, 1 rule', self.hushnet('lists', 'update', 'own').stdout)
        with open(own, 'ab') as f:
            f.write(b'0.0.0.0 more.example\n')
        self.assertIn('Updated: own, 2 rules', self.hushnet('lists', 'update', '2').stdout)
        self.hushnet('lists', 'remove', 'own')

        self.assertIn('Removed: 1  test', self.hushnet('lists', 'remove', '1').stdout)
        self.assertFalse(os.path.exists(os.path.join(self.copies, 'test.txt')))
        self.assertIn('No block lists.', self.hushnet('lists').stdout)

    def test_a_failed_update_keeps_the_last_good_copy_and_shows_why(self):
        self.hushnet('lists', 'add', self.server.url('/list.txt'), 'test')
        cases = [
            ((404, {}, b'gone\n'), 'the server answered 404'),
            ((200, {'Content-Type': 'text/html'}, b'<!doctype html><p>Sign in</p>'), 'web page'),
            ((200, {}, b'  <html><body>portal</body></html>'), 'web page'),
            ((200, {}, b''), 'empty'),
            ('cut', ''),
            ('huge', 'larger than 50 MB'),
            ('endless', 'larger than 50 MB'),
            ((200, {}, b'! only comments\n! here\n'), ''),
        ]
        for route, why in cases:
            with self.subTest(why=why or route):
                self.server.routes['/list.txt'] = route
                r = self.hushnet('lists', 'update', rc=1)
                self.assertIn('the last good copy stays', r.stderr)
                self.assertIn(why, r.stderr)
                self.assertEqual(LIST, self.copy_of('test.txt'))
                shown = self.hushnet('lists').stdout
                self.assertIn('2 rules', shown)
                self.assertIn('last error: ', shown)
                self.assertIn(why, shown)
        # A good answer clears the error.
        self.server.routes['/list.txt'] = (200, {}, NEWER)
        self.hushnet('lists', 'update')
        self.assertNotIn('last error', self.hushnet('lists').stdout)

    def test_bad_sources_are_refused_and_change_nothing(self):
        folder = os.path.join(self.dir, 'folder')
        os.mkdir(folder)
        no_rules = os.path.join(self.dir, 'comments.txt')
        with open(no_rules, 'wb') as f:
            f.write(b'! Title: nothing\n\n! at all\n')
        unreadable = os.path.join(self.dir, 'secret.txt')
        with open(unreadable, 'wb') as f:
            f.write(LIST)
        os.chmod(unreadable, 0)
        self.server.routes['/page'] = (200, {'Content-Type': 'text/html; charset=utf-8'}, b'<html></html>')
        self.server.routes['/empty'] = (200, {}, b'')
        self.server.routes['/cut'] = 'cut'
        self.hushnet('allow', 'add', 'kept.example')  # something stored already
        before = self.store_bytes()
        cases = [
            os.path.join(self.dir, 'missing.txt'), folder, no_rules, self.server.url('/nothing'),
            self.server.url('/page'), self.server.url('/empty'), self.server.url('/cut'),
            'http://127.0.0.1:%d/list.txt' % harness.unused_port(), 'easylistt',
            'ftp://127.0.0.1/list.txt', 'file://' + no_rules,
        ]
        if os.geteuid() != 0:
            cases.append(unreadable)
        for source in cases:
            with self.subTest(source=source):
                r = self.hushnet('lists', 'add', source, rc=1)
                self.assertIn('no list was added', r.stderr)
                self.assertEqual(before, self.store_bytes())
                self.assertEqual([], os.listdir(self.copies) if os.path.isdir(self.copies) else [])

    def test_redirects_are_followed_up_to_five_and_never_from_https_to_http(self):
        for n in range(1, 7):
            target = '/list.txt' if n == 1 else '/hop%d' % (n - 1)
            self.server.routes['/hop%d' % n] = (302, {'Location': target}, b'')
        self.assertIn('2 rules', self.hushnet('lists', 'add', self.server.url('/hop5'), 'five').stdout)
        r = self.hushnet('lists', 'add', self.server.url('/hop6'), 'six', rc=1)
        self.assertIn('redirect', r.stderr)

        authority, cert = make_authority(self.dir)
        self.env['SSL_CERT_FILE'] = authority
        secure = self.serve(cert)
        self.assertIn('Added: 2  secure, 2 rules',
                      self.hushnet('lists', 'add', secure.url('/list.txt'), 'secure').stdout)
        secure.routes['/down'] = (301, {'Location': self.server.url('/list.txt')}, b'')
        plain_before = len(self.server.requests)
        r = self.hushnet('lists', 'add', secure.url('/down'), 'down', rc=1)
        self.assertIn('not https', r.stderr)
        self.assertEqual(plain_before, len(self.server.requests))
        # Without the test's authority the certificate is refused.
        del self.env['SSL_CERT_FILE']
        r = self.hushnet('lists', 'update', 'secure', rc=1)
        self.assertIn('certificate', r.stderr.lower())

    def test_downloads_go_through_the_upstream_proxy_when_it_is_on(self):
        # The list server doubles as the upstream proxy: it sees the
        # absolute address a proxy is sent.
        with open(self.store, 'w', newline='') as f:
            f.write(harness.regedit4({'useProxy': 1, 'proxyHost': '127.0.0.1',
                                      'proxyPort': self.server.port}))
        self.server.routes['http://no..such.host/list.txt'] = (200, {}, LIST)
        self.hushnet('lists', 'add', 'http://no..such.host/list.txt', 'via')
        self.assertEqual('http://no..such.host/list.txt', self.server.requests[-1][0])

    def test_allowed_sites_and_the_commands_errors(self):
        self.assertIn('Allowed: ads.example.com', self.hushnet('allow', 'add', '*.Ads.Example.COM.').stdout)
        self.assertIn('ads.example.com', self.hushnet('allow').stdout)
        cases = [
            (['allow', 'add', 'ads.example.com'], 1, 'allowed already'),
            (['allow', 'add', 'http://x.example/'], 1, 'not a host name'),
            (['allow', 'remove', 'other.example'], 1, 'not an allowed site'),
            (['allow', 'list'], 2, 'usage'),
            (['lists', 'remove', '1'], 1, 'there are no block lists'),
            (['lists', 'update', 'nothing'], 1, 'no block lists'),
            (['lists', 'add'], 2, 'usage'),
            (['lists', 'frobnicate'], 2, 'usage'),
        ]
        for args, rc, text in cases:
            with self.subTest(args=args):
                self.assertIn(text, self.hushnet(*args, rc=rc).stderr)
        self.hushnet('lists', 'add', self.server.url('/list.txt'), 'one')
        cases = [
            (['lists', 'add', self.server.url('/list.txt') + '?2', 'ONE'], 'named "ONE" already'),
            (['lists', 'add', self.server.url('/list.txt') + '?3', '42'], 'must not be a number'),
            (['lists', 'remove', '2'], 'no list is named or numbered "2"'),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertIn(text, self.hushnet(*args, rc=1).stderr)
        self.assertIn('No longer allowed', self.hushnet('allow', 'remove', 'ADS.example.com').stdout)


@unittest.skipIf(harness.WINDOWS, 'the Windows program has its Lists page')
class ListsWhileRunning(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)

    def test_the_running_proxy_follows_a_list_and_an_allowed_site_within_a_second(self):
        server = ListServer()
        self.addCleanup(server.close)
        server.routes['/list.txt'] = (200, {}, b'! Title: paths\n/ads/banner.\n')
        origin = harness.Origin()
        self.addCleanup(origin.close)
        proxy = Proxy()
        proxy.start()
        self.addCleanup(proxy.stop)
        env = dict(os.environ, HUSHNET_REGISTRY=os.path.join(proxy.dir, 'registry.reg'))

        def hushnet(*args):
            subprocess.run([harness.BIN] + list(args), capture_output=True, timeout=60, env=env,
                           check=True)

        def fetched(path):
            before = len(origin.received)
            harness.raw_exchange(proxy.port, b'GET http://127.0.0.1:%d%s HTTP/1.0\r\n\r\n'
                                 % (origin.port, path.encode()))
            time.sleep(0.1)
            return len(origin.received) > before

        def eventually(check, what):
            deadline = time.time() + 5
            while not check():
                if time.time() > deadline:
                    raise AssertionError('%s did not happen:\n%s' % (what, proxy.stderr()))
                time.sleep(0.2)

        self.assertTrue(fetched('/ads/banner.gif'))
        hushnet('lists', 'add', server.url('/list.txt'), 'paths')
        eventually(lambda: not fetched('/ads/banner.gif'), 'the list blocking')
        self.assertTrue(fetched('/news/banner.gif'))
        hushnet('allow', 'add', '127.0.0.1')
        eventually(lambda: fetched('/ads/banner.gif'), 'the allowed site passing')
        hushnet('allow', 'remove', '127.0.0.1')
        eventually(lambda: not fetched('/ads/banner.gif'), 'the list blocking again')
        hushnet('lists', 'remove', 'paths')
        eventually(lambda: fetched('/ads/banner.gif'), 'the removed list no longer blocking')

    def test_an_expired_copy_is_updated_at_start_in_the_background(self):
        server = ListServer()
        self.addCleanup(server.close)
        server.routes['/list.txt'] = (200, {}, LIST)
        proxy = ProxyOnItsStore()
        with open(proxy.store, 'w', newline='') as f:
            f.write(harness.regedit4(proxy.settings))

        def hushnet(*args):
            return subprocess.run([harness.BIN] + list(args), capture_output=True, text=True,
                                  timeout=60, env=proxy.store_env(), check=True).stdout

        hushnet('lists', 'add', server.url('/list.txt'), 'test')
        # The copy expired, as one some days old has.
        with open(proxy.store) as f:
            text = re.sub(r'"next"="\d+"', '"next"="1"', f.read())
        with open(proxy.store, 'w', newline='') as f:
            f.write(text)
        server.routes['/list.txt'] = (200, {}, NEWER)
        proxy.start()
        self.addCleanup(proxy.stop)
        deadline = time.time() + 10
        while '3 rules' not in hushnet('lists') and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn('3 rules', hushnet('lists'), proxy.stderr())
        with open(os.path.join(proxy.dir, 'lists', 'test.txt'), 'rb') as f:
            self.assertEqual(NEWER, f.read())


class ProxyOnItsStore(Proxy):
    """The program started on the settings store the test has prepared in
    its folder (lists included), rather than on one written at start."""

    def __init__(self):
        super().__init__()
        self.store = os.path.join(self.dir, 'registry.reg')

    def store_env(self):
        return dict(os.environ, HUSHNET_REGISTRY=self.store)

    def _start_native(self):
        self.proc = subprocess.Popen([self.program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=self.store_env())


if __name__ == '__main__':
    unittest.main()

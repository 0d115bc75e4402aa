"""An ordinary request from browser to origin and back: the rewritten
request line and head as the server receives them, request bodies, large
responses, a browser that gives up, and the error pages."""

import hashlib
import http.client
import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (BIN, TIMEOUT, UNKNOWN_HOST, WINDOWS, Origin, Proxy, error_page,
                     myname, read_head, read_to_end, require_binary, simple_response,
                     split_response, unused_port)


def start_proxy(testcase_class, **settings):
    proxy = Proxy(settings)
    proxy.start()
    testcase_class.addClassCleanup(proxy.stop)
    return proxy


def start_origin(testcase_class, **kw):
    origin = Origin(**kw)
    testcase_class.addClassCleanup(origin.close)
    return origin


class RequestLineTest(unittest.TestCase):
    """The request line is rebuilt, always as HTTP/1.0; the path only for a
    direct request, the full URL for the upstream proxy."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = start_origin(cls)
        cls.upstream = start_origin(cls)    # plays the upstream proxy
        cls.direct = start_proxy(cls, viaType=2)
        cls.via_proxy = start_proxy(cls, viaType=2, useProxy=1, proxyHost='127.0.0.1',
                                    proxyPort=cls.upstream.port)

    def sent(self, proxy, server, request):
        before = len(server.wait(0))
        answer = proxy.request(request)
        self.assertTrue(answer.startswith(b'HTTP/1.0 200 OK'), answer[:200])
        got = server.wait(before + 1)
        self.assertEqual(len(got), before + 1, 'the server got no request')
        return got[before]

    def test_direct_requests_carry_the_path(self):
        o = '127.0.0.1:%d' % self.origin.port
        rows = [
            # Host names what the URL names, whatever the browser wrote.
            ('GET http://%s/a.html HTTP/1.1\r\nHost: h\r\n\r\n', b'GET /a.html HTTP/1.0\r\nHost: %s\r\n\r\n'),
            ('POST http://%s/cgi?x=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc',
             b'POST /cgi?x=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc'),
            ('get http://%s/ HTTP/1.0\r\n\r\n', b'get / HTTP/1.0\r\n\r\n'),
            ('GET http://%s HTTP/1.0\r\n\r\n', b'GET / HTTP/1.0\r\n\r\n'),
            ('GET /http://%s/a HTTP/1.0\r\n\r\n', b'GET /a HTTP/1.0\r\n\r\n'),
            ('GET /http:/%s/a HTTP/1.0\r\n\r\n', b'GET /a HTTP/1.0\r\n\r\n'),
            ('GET HTTP://%s/Q?a=b&c HTTP/1.9\r\n\r\n', b'GET /Q?a=b&c HTTP/1.0\r\n\r\n'),
            ('GET http://%s/a\r\n', b'GET /a\r\n\r\n'),   # HTTP/0.9: no version, no headers
            ('GET http://%s/a HTTP/0.9\r\n', b'GET /a\r\n\r\n'),
        ]
        for request, expected in rows:
            with self.subTest(request=request):
                self.assertEqual(self.sent(self.direct, self.origin, (request % o).encode()),
                                 expected.replace(b'%s', o.encode()))

    def test_requests_through_the_upstream_proxy_carry_the_url(self):
        rows = [
            (b'GET http://example.invalid/a.html HTTP/1.1\r\n\r\n',
             b'GET http://example.invalid/a.html HTTP/1.0\r\n\r\n'),
            (b'POST http://example.invalid:8000/cgi?x=1 HTTP/1.0\r\nContent-Length: 2\r\n\r\nab',
             b'POST http://example.invalid:8000/cgi?x=1 HTTP/1.0\r\nContent-Length: 2\r\n\r\nab'),
            (b'GET http://example.invalid:80/ HTTP/1.0\r\n\r\n', b'GET http://example.invalid/ HTTP/1.0\r\n\r\n'),
            (b'GET http://example.invalid/a\r\n', b'GET http://example.invalid/a\r\n\r\n'),
            (b'GET ftp://example.invalid/f HTTP/1.0\r\n\r\n', b'GET ftp://example.invalid/f HTTP/1.0\r\n\r\n'),
            (b'GET http://localhost:%d/x HTTP/1.0\r\n\r\n' % self.origin.port,
             b'GET http://localhost:%d/x HTTP/1.0\r\n\r\n' % self.origin.port),
        ]
        for request, expected in rows:
            with self.subTest(request=request):
                self.assertEqual(self.sent(self.via_proxy, self.upstream, request), expected)

    def test_127_0_0_1_never_goes_through_the_upstream_proxy(self):
        request = b'GET http://127.0.0.1:%d/x HTTP/1.0\r\n\r\n' % self.origin.port
        self.assertEqual(self.sent(self.via_proxy, self.origin, request), b'GET /x HTTP/1.0\r\n\r\n')

    def test_curl_and_http_client(self):
        url = 'http://127.0.0.1:%d/c?q=1' % self.origin.port
        before = len(self.origin.wait(0))
        result = self.direct.curl(url)
        self.assertEqual(result.stdout, b'hello\n', result.stderr)
        got = self.origin.wait(before + 1)[before]
        self.assertTrue(got.startswith(b'GET /c?q=1 HTTP/1.0\r\n'), got)
        self.assertNotIn(b'Proxy-Connection', got)

        conn = http.client.HTTPConnection('127.0.0.1', self.direct.port, timeout=TIMEOUT)
        conn.request('GET', url, headers={'Connection': 'keep-alive'})
        response = conn.getresponse()
        self.assertEqual((response.status, response.read()), (200, b'hello\n'))
        conn.close()
        got = self.origin.wait(before + 2)[before + 1]
        self.assertTrue(got.startswith(b'GET /c?q=1 HTTP/1.0\r\n'), got)
        self.assertNotIn(b'keep-alive', got.lower())


class HeaderRulesTest(unittest.TestCase):
    """Connection headers always go; identifying headers as the flags say."""

    BLOCK = (b'Host: h\r\nConnection: keep-alive\r\nProxy-Connection: keep-alive\r\n'
             b'User-Agent: ua\r\nUA-CPU: x86\r\nUA-Color: 8\r\nReferer: r\r\nFrom: f\r\n'
             b'Accept: */*\r\n\r\n')

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = start_origin(cls)
        base = {'viaType': 2}
        cls.proxies = {
            'none': start_proxy(cls, **base),
            'userAgent': start_proxy(cls, anonUserAgent=1, **base),
            'all': start_proxy(cls, anonUserAgent=1, anonUA=1, anonReferer=1, anonFrom=1, **base),
        }

    def head_sent(self, proxy, block):
        before = len(self.origin.wait(0))
        answer = proxy.request(b'GET http://127.0.0.1:%d/ HTTP/1.1\r\n' % self.origin.port + block)
        self.assertTrue(answer.startswith(b'HTTP/1.0 200'), answer[:200])
        return self.origin.wait(before + 1)[before]

    def test_headers_per_flag(self):
        host = b'Host: 127.0.0.1:%d\r\n' % self.origin.port   # the URL's, not the browser's h
        rows = {
            'none': host + b'User-Agent: ua\r\nUA-CPU: x86\r\nUA-Color: 8\r\nReferer: r\r\n'
                    b'From: f\r\nAccept: */*\r\n\r\n',
            'userAgent': host + b'UA-CPU: x86\r\nUA-Color: 8\r\nReferer: r\r\nFrom: f\r\n'
                         b'Accept: */*\r\n\r\n',
            'all': host + b'Accept: */*\r\n\r\n',
        }
        for name, expected in rows.items():
            with self.subTest(flags=name):
                self.assertEqual(self.head_sent(self.proxies[name], self.BLOCK),
                                 b'GET / HTTP/1.0\r\n' + expected)

    def test_names_are_matched_in_any_letter_case(self):
        got = self.head_sent(self.proxies['all'],
                             b'user-agent: a\r\nCONNECTION: close\r\nua-x: 1\r\nREFERER: r\r\n'
                             b'from: f\r\nX-Other: kept\r\n\r\n')
        self.assertEqual(got, b'GET / HTTP/1.0\r\nX-Other: kept\r\n\r\n')

    def test_curl_identity_is_hidden(self):
        proxy = self.proxies['all']
        before = len(self.origin.wait(0))
        result = proxy.curl('-A', 'SecretAgent/1', '-e', 'http://secret.example/', '-H', 'From: me@secret',
                            'http://127.0.0.1:%d/x' % self.origin.port)
        self.assertEqual(result.stdout, b'hello\n', result.stderr)
        got = self.origin.wait(before + 1)[before]
        self.assertTrue(got.startswith(b'GET /x HTTP/1.0\r\n'))
        for secret in (b'SecretAgent', b'secret.example', b'me@secret', b'Proxy-Connection'):
            self.assertNotIn(secret, got)


class ViaAndNoCacheTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = start_origin(cls)
        cls.genuine = start_proxy(cls, viaType=0)
        cls.override = start_proxy(cls, viaType=1, viaText='my cache 1.0', nocache=1)
        cls.novia = start_proxy(cls, viaType=2)

    def head_sent(self, proxy, request):
        before = len(self.origin.wait(0))
        answer = proxy.request(request)
        self.assertTrue(answer.startswith(b'HTTP/1.0 200'), answer[:200])
        return self.origin.wait(before + 1)[before]

    def get(self, extra=b'', version=b' HTTP/1.0'):
        return b'GET http://127.0.0.1:%d/v%s\r\n%s\r\n' % (self.origin.port, version, extra)

    def host(self):
        return b'Host: 127.0.0.1:%d\r\n' % self.origin.port

    def test_genuine_via(self):
        ours = ('1.0 %s:%d (Hushnet/0.3beta)' % (myname(), self.genuine.port)).encode()
        self.assertEqual(self.head_sent(self.genuine, self.get(b'Host: h\r\n')),
                         b'GET /v HTTP/1.0\r\n' + self.host() + b'Via: ' + ours + b'\r\n\r\n')
        self.assertEqual(self.head_sent(self.genuine, self.get(b'Via: 1.1 cache\r\nHost: h\r\n')),
                         b'GET /v HTTP/1.0\r\nVia: 1.1 cache, ' + ours + b'\r\n' + self.host() + b'\r\n')
        self.assertEqual(self.head_sent(self.genuine, self.get(b'via: 1.1 a\r\nVIA: 1.0 b\r\n')),
                         b'GET /v HTTP/1.0\r\nvia: 1.1 a\r\nVIA: 1.0 b, ' + ours + b'\r\n\r\n')

    def test_override_via_with_no_cache_lines(self):
        self.assertEqual(self.head_sent(self.override, self.get(b'Host: h\r\n')),
                         b'GET /v HTTP/1.0\r\n' + self.host() + b'Pragma: no-cache\r\nCache-control: max-age=0\r\n'
                         b'Via: my cache 1.0\r\n\r\n')
        # HTTP/0.9: the request line, the no-cache lines, Via and the empty line.
        self.assertEqual(self.head_sent(self.override, b'GET http://127.0.0.1:%d/a\r\n' % self.origin.port),
                         b'GET /a\r\nPragma: no-cache\r\nCache-control: max-age=0\r\nVia: my cache 1.0\r\n\r\n')

    def test_no_via_passes_the_browsers_line_unchanged(self):
        self.assertEqual(self.head_sent(self.novia, self.get(b'Via: 1.1 cache\r\n')),
                         b'GET /v HTTP/1.0\r\nVia: 1.1 cache\r\n\r\n')
        self.assertEqual(self.head_sent(self.novia, self.get()), b'GET /v HTTP/1.0\r\n\r\n')


def sha(data):
    return hashlib.sha256(data).hexdigest()


class BodyTest(unittest.TestCase):
    """Request bodies as Content-Length frames them; malformed framing is
    refused before anything reaches the server."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = start_origin(cls)
        cls.proxy = start_proxy(cls, viaType=2)

    def post(self, body, name=b'Content-Length'):
        """The request as the browser sends it and its head as the server
        should receive it."""
        head = b'%s: %d\r\n\r\n' % (name, len(body))
        return (b'POST http://127.0.0.1:%d/p HTTP/1.0\r\n' % self.origin.port + head,
                b'POST /p HTTP/1.0\r\n' + head)

    def test_body_sent_with_the_headers(self):
        body = b'a=1&b=2'
        request, expected = self.post(body)
        before = len(self.origin.wait(0))
        self.assertTrue(self.proxy.request(request + body).startswith(b'HTTP/1.0 200'))
        self.assertEqual(self.origin.wait(before + 1)[before], expected + body)

    def test_lowercase_content_length_keeps_its_body(self):
        body = b'x' * 5000
        request, expected = self.post(body, name=b'content-length')
        before = len(self.origin.wait(0))
        self.assertTrue(self.proxy.request(request + body).startswith(b'HTTP/1.0 200'))
        self.assertEqual(self.origin.wait(before + 1)[before], expected + body)

    def test_body_streamed_in_pieces(self):
        body = os.urandom(600 * 1024)
        request, expected = self.post(body)
        before = len(self.origin.wait(0))
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
            s.sendall(request)
            for i in range(0, len(body), 200 * 1024):
                time.sleep(0.1)
                s.sendall(body[i:i + 200 * 1024])
            answer = read_to_end(s)
        self.assertTrue(answer.startswith(b'HTTP/1.0 200'), answer[:200])
        got = self.origin.wait(before + 1)[before]
        self.assertEqual(sha(got), sha(expected + body))

    def test_real_clients_post(self):
        # The origin records a connection once it has closed it, which can
        # be after the client has its answer: wait for that record.
        before = len(self.origin.wait(0))
        result = self.proxy.curl('-H', 'Expect:', '--data-binary', 'q=' + 'z' * 3000,
                                 'http://127.0.0.1:%d/form' % self.origin.port)
        self.assertEqual(result.stdout, b'hello\n', result.stderr)
        self.assertTrue(self.origin.wait(before + 1)[before].endswith(b'\r\n\r\nq=' + b'z' * 3000))

        conn = http.client.HTTPConnection('127.0.0.1', self.proxy.port, timeout=TIMEOUT)
        conn.request('POST', 'http://127.0.0.1:%d/hc' % self.origin.port, body=b'{"k": 1}',
                     headers={'Content-Type': 'application/json'})
        self.assertEqual(conn.getresponse().read(), b'hello\n')
        conn.close()
        self.assertTrue(self.origin.wait(before + 2)[before + 1].endswith(b'\r\n\r\n{"k": 1}'))

    def test_browser_leaving_half_way_is_aborted(self):
        with Origin(handler=Origin.until_close) as origin:
            head = b'POST http://127.0.0.1:%d/p HTTP/1.0\r\nContent-Length: 1000\r\n\r\n' % origin.port
            # The browser stops sending (its side is shut) with 600 bytes
            # to go. Having read its end of stream the proxy treats the
            # connection as finished: no page reaches it and nothing more
            # is relayed.
            answer = self.proxy.request(head + b'y' * 400, shut=True)
            self.assertEqual(answer, b'')
            # The server saw the head, the incomplete body, then the close.
            self.assertEqual(origin.request(), b'POST /p HTTP/1.0\r\nContent-Length: 1000\r\n\r\n' + b'y' * 400)

    def test_bad_framing_sends_nothing_upstream(self):
        rows = [
            (b'Content-Length: 1\r\nContent-Length: 2\r\n', 'Invalid Content-Length'),
            (b'Content-Length: 12abc\r\n', 'Invalid Content-Length'),
            (b'Content-Length: -1\r\n', 'Invalid Content-Length'),
            (b'Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n', 'Unsupported Transfer-Encoding'),
            (b'transfer-encoding: chunked\r\nContent-Length: 3\r\n', 'Unsupported Transfer-Encoding'),
        ]
        with Origin() as origin:
            for headers, message in rows:
                with self.subTest(headers=headers):
                    request = (b'POST http://127.0.0.1:%d/p HTTP/1.1\r\n%s\r\n3\r\nabc\r\n0\r\n\r\n'
                               % (origin.port, headers))
                    self.assertEqual(self.proxy.request(request), error_page(message))
            self.assertEqual(origin.connections, 0)


class ResponseRelayTest(unittest.TestCase):
    """Responses pass byte for byte until the server closes."""

    BIG = os.urandom(6 * 1024 * 1024 + 123)

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.proxy = start_proxy(cls, viaType=2)

    @staticmethod
    def small_pieces(conn, origin):
        # Sent in pieces smaller than any relay chunk, and without a
        # Content-Length: the end of the response is the close.
        origin_request = read_head(conn)
        conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n')
        big = ResponseRelayTest.BIG
        for i in range(0, len(big), 1500):
            conn.sendall(big[i:i + 1500])
        return origin_request

    def test_multi_megabyte_response_arrives_unchanged(self):
        with Origin(handler=self.small_pieces) as origin:
            url = 'http://127.0.0.1:%d/big.bin' % origin.port
            with tempfile.TemporaryDirectory() as d:
                out = os.path.join(d, 'big.bin')
                result = self.proxy.curl('-o', out, url, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, 'rb') as f:
                    self.assertEqual(sha(f.read()), sha(self.BIG))

            conn = http.client.HTTPConnection('127.0.0.1', self.proxy.port, timeout=60)
            conn.request('GET', url)
            response = conn.getresponse()
            self.assertEqual(response.status, 200)
            self.assertEqual(sha(response.read()), sha(self.BIG))
            conn.close()

    def test_stray_bytes_after_the_request_are_dropped(self):
        body = b'z' * 300000
        with Origin(response=simple_response(body)) as origin:
            request = b'GET http://127.0.0.1:%d/ HTTP/1.0\r\n\r\n\r\n\r\n' % origin.port
            status, headers, got = split_response(self.proxy.request(request))
            self.assertEqual((status, got), ('HTTP/1.0 200 OK', body))
            self.assertEqual(origin.request(), b'GET / HTTP/1.0\r\n\r\n')

    def test_browser_closing_mid_download_stops_the_server_side(self):
        stopped = threading.Event()

        def endless(conn, origin):
            read_head(conn)
            chunk = b'e' * 65536
            try:
                conn.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
                for _ in range(100000):     # ~6.5 GB: far more than any buffer
                    conn.sendall(chunk)
            except OSError:
                stopped.set()
            return b''

        with Origin(handler=endless) as origin:
            with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
                s.sendall(b'GET http://127.0.0.1:%d/endless HTTP/1.0\r\n\r\n' % origin.port)
                got = 0
                while got < 2 * 1024 * 1024:
                    got += len(s.recv(65536))
            self.assertTrue(stopped.wait(TIMEOUT), 'the server connection stayed open')


class ErrorPagesTest(unittest.TestCase):
    """Every failure is an error page, and ends only that connection."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = start_origin(cls)
        cls.proxy = start_proxy(cls, viaType=2)

    def assertPage(self, answer, message, description=None):
        if description is None or not WINDOWS:
            self.assertEqual(answer, error_page(message, description))
        else:
            # The Windows build explains codes with the system's own texts.
            self.assertTrue(answer.startswith(error_page(message)[:-len(b'</body></html>\r\n')]), answer)

    def test_request_line_errors(self):
        with Origin() as origin:
            o = origin.port
            rows = [
                (b'\r\n', 'Invalid request (no path)'),
                (b'GET\r\n', 'Invalid request (no path)'),
                (b'GET http://127.0.0.1:%d/ HTTP/2.0\r\n\r\n' % o, 'Unknown HTTP version'),
                (b'GET http://127.0.0.1:%d/ HTTP/0.8\r\n\r\n' % o, 'Unknown HTTP version'),
                (b'GET http://127.0.0.1:%d/ HTTP/1\r\n\r\n' % o, 'Invalid HTTP version'),
                (b'GET http://127.0.0.1:%d/ HTTP/1.0x\r\n\r\n' % o, 'Invalid HTTP version'),
                (b'GET http://127.0.0.1:%d/ FTP/1.0\r\n\r\n' % o, 'Invalid HTTP version'),
                (b'GET ftp://127.0.0.1:%d/ HTTP/1.0\r\n\r\n' % o, 'Only "http://" proxy requests supported'),
                (b'GET http://127.0.0.1:8a/ HTTP/1.0\r\n\r\n', 'Invalid port'),
                (b'GET http://127.0.0.1:65536/ HTTP/1.0\r\n\r\n', 'Invalid port'),
                (b'GET http://127.0.0.1:%d/ HTTP/1.0\r\n\r\n' % (65536 + o), 'Invalid port'),
                (b'GET http://127.0.0.1:4294967376/ HTTP/1.0\r\n\r\n', 'Invalid port'),
            ]
            for request, message in rows:
                with self.subTest(request=request):
                    self.assertPage(self.proxy.request(request), message)
            self.assertEqual(origin.connections, 0)

    def test_connection_ending_before_a_request_line(self):
        # The browser shuts its sending side and reads: a connection that
        # sent nothing just ends, a line begun is an unfinished request.
        for data, expected in ((b'', b''), (b'GET http://127.0.0.1/', error_page('Request incomplete'))):
            with self.subTest(data=data):
                self.assertEqual(self.proxy.request(data, shut=True), expected)

    def test_unknown_host_and_refused_connection(self):
        self.assertPage(self.proxy.request(b'GET http://%s/ HTTP/1.0\r\n\r\n' % UNKNOWN_HOST.encode()),
                        'Unknown host', 'Host not found (WSAHOST_NOT_FOUND)')
        port = unused_port()
        self.assertPage(self.proxy.request(b'GET http://127.0.0.1:%d/ HTTP/1.0\r\n\r\n' % port),
                        'Hushnet could not connect to host',
                        'Connection refused (WSAECONNREFUSED)')
        result = self.proxy.curl('-i', 'http://%s/' % UNKNOWN_HOST)
        self.assertTrue(result.stdout.startswith(b'HTTP/1.0 400 Hushnet Detected Error\r\n'), result.stdout)

    def test_unknown_proxy_host(self):
        with Proxy({'useProxy': 1, 'proxyHost': UNKNOWN_HOST, 'proxyPort': 3128}) as proxy:
            self.assertPage(proxy.request(b'GET http://example.invalid/ HTTP/1.0\r\n\r\n'),
                            'Unknown proxy host')

    def test_oversized_requests_reach_no_server(self):
        with Origin() as origin:
            o = origin.port
            rows = [
                b'GET http://127.0.0.1:%d/%s HTTP/1.0\r\n\r\n' % (o, b'a' * 70000),
                b'GET http://127.0.0.1:%d/ HTTP/1.0\r\nX-Long: %s\r\n\r\n' % (o, b'b' * 70000),
                # 300 lines of 1 KB: each line fits, the block does not.
                b'GET http://127.0.0.1:%d/ HTTP/1.0\r\n' % o + (b'X-Many: ' + b'c' * 1000 + b'\r\n') * 300
                + b'\r\n',
            ]
            for request in rows:
                with self.subTest(size=len(request)):
                    self.assertPage(self.proxy.request(request), 'Request too long')
            self.assertEqual(origin.connections, 0)
            # The process lives on and serves the next request.
            answer = self.proxy.request(b'GET http://127.0.0.1:%d/ok HTTP/1.0\r\n\r\n' % o)
            self.assertTrue(answer.startswith(b'HTTP/1.0 200 OK'))

    def test_a_hundred_hostile_connections_leave_the_proxy_serving(self):
        junk = [b'\x00' * 100 + b'\r\n', b'GET \x00\xff http://\r\n', b'GET http://:/ HTTP/1.0\r\n\r\n',
                b'GET http://x..y@:/ HTTP/1.0\r\n\r\n', b'GET /../../../../etc/passwd HTTP/1.0\r\n\r\n',
                b'CONNECT\r\n', b'GET http://a:99999999999999999999/ HTTP/1.0\r\n\r\n',
                b'POST http://127.0.0.1:1/ HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n']
        for i in range(100):
            answer = self.proxy.request(junk[i % len(junk)])
            self.assertTrue(answer.startswith(b'HTTP/1.0 '), answer[:100])
            self.assertNotIn(b'root:', answer)
        answer = self.proxy.request(b'GET http://127.0.0.1:%d/alive HTTP/1.0\r\n\r\n' % self.origin.port)
        self.assertTrue(answer.startswith(b'HTTP/1.0 200 OK'))


class SlowServersTest(unittest.TestCase):
    """Past the threads that serve at once before new connections queue,
    connections whose servers are all slow still each get a thread: none
    waits for another to finish."""

    SLOW = 40  # well past the 16 threads of a program that may use one processor

    def setUp(self):
        require_binary(self)
        if WINDOWS:
            self.skipTest('the processor set is chosen for the native program')
        self.release = threading.Event()
        self.arrived = 0
        self.lock = threading.Condition()

    def held_until_released(self, conn, origin):
        data = read_head(conn)
        if b' /fast ' not in data:
            with self.lock:
                self.arrived += 1
                self.lock.notify_all()
            self.release.wait(TIMEOUT)
        conn.sendall(simple_response(b'done\n'))
        return data

    def test_every_slow_connection_reaches_its_server_and_others_still_pass(self):
        origin = Origin(handler=self.held_until_released, backlog=64)
        self.addCleanup(origin.close)
        self.addCleanup(self.release.set)
        # The program started on one processor: the fewest threads before
        # connections queue.
        everywhere = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {min(everywhere)})
        try:
            proxy = Proxy()
            proxy.start()
        finally:
            os.sched_setaffinity(0, everywhere)
        self.addCleanup(proxy.stop)
        browsers = []
        for i in range(self.SLOW):
            s = socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT)
            self.addCleanup(s.close)
            s.sendall(b'GET http://127.0.0.1:%d/slow/%d HTTP/1.0\r\n\r\n' % (origin.port, i))
            browsers.append(s)
        with self.lock:
            self.lock.wait_for(lambda: self.arrived == self.SLOW, TIMEOUT)
            self.assertEqual(self.arrived, self.SLOW, 'requests that reached the server while all wait')
        answer = proxy.request(b'GET http://127.0.0.1:%d/fast HTTP/1.0\r\n\r\n' % origin.port)
        self.assertTrue(answer.endswith(b'done\n'), answer[:200])
        self.release.set()
        for s in browsers:
            self.assertTrue(read_to_end(s).endswith(b'done\n'))


class HistoryTest(unittest.TestCase):
    """The URLs the proxy fetches or blocks are its history (standard output
    of the Linux program); local answers and rejected requests are not."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        if WINDOWS:
            raise unittest.SkipTest('the Windows history is drawn in the status window')

    def test_history_lines(self):
        with Origin() as origin, Proxy({'viaType': 2},
                                       filters=[('ads.invalid', True, 'b.gif', '', '')]) as proxy:
            o = origin.port
            proxy.request(b'GET /http://127.0.0.1:%d/one HTTP/1.0\r\n\r\n' % o)
            proxy.request(b'GET http://ads.invalid/b.gif HTTP/1.0\r\n\r\n')
            proxy.request(b'GET / HTTP/1.0\r\n\r\n')
            proxy.request(b'GET ftp://x/ HTTP/1.0\r\n\r\n')
            proxy.request(b'GET http://x/ HTTP/2.0\r\n\r\n')
            proxy.request(b'GET http://127.0.0.1:%d/\x1b[31m HTTP/1.0\r\n\r\n' % o)
            self.assertTrue(proxy.wait_history('http://127.0.0.1:%d/\\x1b[31m' % o))
            # The blocked request is marked with what blocked it.
            blocked = proxy.wait_blocked('http://ads.invalid/b.gif')
            self.assertTrue(blocked)
            self.assertEqual(proxy.history(), ['http://127.0.0.1:%d/one' % o, blocked,
                                               'http://127.0.0.1:%d/\\x1b[31m' % o])


if __name__ == '__main__':
    unittest.main()

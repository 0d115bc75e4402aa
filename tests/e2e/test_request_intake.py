"""Request heads as a recording origin (or tunnel host) receives them: header
lines that a server could read differently from this proxy are refused with
nothing sent, folded lines arrive joined, repeated equal lengths arrive as
one; heads cut off before their empty line, or not delivered in time, go
nowhere."""

import socket
import time
import unittest

from harness import (TIMEOUT, Origin, Proxy, error_page, raw_exchange, read_to_end,
                     require_binary, simple_response)

HEAD_LIMIT_MS = 1500


def exchange(port, data, shut=True):
    """Sends `data`, by default shutting the sending side, and reads the answer."""
    return raw_exchange(port, data, shut=shut)


class HeaderLineTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin(handler=Origin.framed_then_quiet)
        cls.addClassCleanup(cls.origin.close)
        cls.proxy = Proxy({'viaType': 2})
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def send(self, block, body=b''):
        """What the origin received for a POST with this header block, or
        the page when the origin heard nothing."""
        before = self.origin.connections
        finished = len(self.origin.wait(0))
        request = b'POST http://127.0.0.1:%d/p HTTP/1.1\r\n' % self.origin.port + block + b'\r\n' + body
        answer = self.proxy.request(request)
        if answer == simple_response():
            return self.origin.wait(finished + 1)[finished]
        self.assertEqual(self.origin.connections, before, 'a server heard of a refused request')
        return answer

    def test_header_lines_as_every_server_reads_them(self):
        smuggled = b'GET /smuggled HTTP/1.1\r\nHost: o\r\n\r\n'
        rows = [
            # Names that are no token, or a blank before the colon.
            (b'Content-Length : 35\r\n', smuggled, 'Invalid header line'),
            (b'Content-Length\t: 35\r\n', smuggled, 'Invalid header line'),
            (b'Transfer-Encoding\0: chunked\r\nContent-Length: 40\r\n', b'x' * 40, 'Invalid header line'),
            (b'Transfer Encoding: chunked\r\nContent-Length: 40\r\n', b'x' * 40, 'Invalid header line'),
            (b'X\0Y: z\r\n', b'', 'Invalid header line'),
            (b'X Y: z\r\n', b'', 'Invalid header line'),
            (b'Host : O\r\n', b'', 'Invalid header line'),
            (b'Host: h\r\nno colon\r\n', b'', 'Invalid header line'),
            (b' Content-Length: 35\r\n', smuggled, 'Invalid header line'),
            # Folded lines are joined to their header before it is judged.
            (b'X-A: 1\r\n Content-Length: 35\r\n', smuggled,
             b'POST /p HTTP/1.0\r\nX-A: 1 Content-Length: 35\r\n\r\n'),
            (b'X-H: h\r\n\t folded\r\n', b'', b'POST /p HTTP/1.0\r\nX-H: h folded\r\n\r\n'),
            (b'Content-Length: 5\r\n 5\r\n', b'hello', 'Invalid Content-Length'),
            # Lengths and encodings.
            (b'Content-Length: 5\r\nContent-Length: 5\r\n', b'hello' + smuggled,
             b'POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello'),
            (b'Content-Length: 5\r\nContent-Length: 6\r\n', b'hello!', 'Invalid Content-Length'),
            (b'transfer-ENCODING: chunked\r\n', b'0\r\n\r\n', b'POST /p HTTP/1.0\r\nContent-Length: 0\r\n\r\n'),
            (b'Transfer-Encoding: gzip, chunked\r\n', b'0\r\n\r\n', 'Unsupported Transfer-Encoding'),
            # Line ends as browsers and older clients write them stay accepted.
            (b'X-H: h\nContent-Length: 2\n', b'ok', b'POST /p HTTP/1.0\r\nX-H: h\r\nContent-Length: 2\r\n\r\nok'),
        ]
        for block, body, expected in rows:
            with self.subTest(block=block):
                got = self.send(block, body)
                if isinstance(expected, str):
                    self.assertEqual(got, error_page(expected))
                else:
                    self.assertEqual(got, expected)

    def test_header_values_host_lines_and_the_urls_host(self):
        o = b'127.0.0.1:%d' % self.origin.port
        host = b'POST /p HTTP/1.0\r\nHost: ' + o + b'\r\n'
        rows = [
            # A control byte in a value (the tab aside), or a bare CR that one
            # parser reads as a line end and the next as a blank.
            (b'X: a\0b\r\n', 'Invalid header line'),
            (b'X: a\x01\r\n', 'Invalid header line'),
            (b'X: a\x7f\r\n', 'Invalid header line'),
            (b'X: a\x1b[0m\r\n', 'Invalid header line'),
            (b'X: 1\r\n \x08 folded\r\n', 'Invalid header line'),
            (b'X: a\rContent-Length: 5\r\n', 'Invalid header line'),
            (b'X: a\r\n\rContent-Length: 5\r\n', 'Invalid header line'),
            (b'X: a\tb \xe9\r\n', b'POST /p HTTP/1.0\r\nX: a\tb \xe9\r\n\r\n'),
            (b'X: a\r\r\n', b'POST /p HTTP/1.0\r\nX: a\r\n\r\n'),   # CR CR LF: one line end
            # Host: one name, and the URL's whatever the browser wrote.
            (b'Host: a.example\r\nHost: b.example\r\n', 'Conflicting Host headers'),
            (b'Host: a.example\r\nX: 1\r\nhost:  A.EXAMPLE\r\n', host + b'X: 1\r\n\r\n'),
            (b'Host: other.example\r\n', host + b'\r\n'),
            (b'X: 1\r\nHost: ' + o + b'\r\n', b'POST /p HTTP/1.0\r\nX: 1\r\nHost: ' + o + b'\r\n\r\n'),
        ]
        for block, expected in rows:
            with self.subTest(block=block):
                got = self.send(block)
                self.assertEqual(got, error_page(expected) if isinstance(expected, str) else expected)
        # A bare CR in the request line would cut its version off and turn
        # it into HTTP/0.9 with no header lines: refused.
        for line in (b'POST http://%s/p\rHTTP/1.1\r\n' % o, b'GET http://%s/\r HTTP/1.1\r\n' % o):
            with self.subTest(line=line):
                before = self.origin.connections
                self.assertEqual(self.proxy.request(line + b'Host: h\r\n\r\n'), error_page('Invalid request line'))
                self.assertEqual(self.origin.connections, before)
        # Through an upstream proxy the URL names the host too.
        with Origin(handler=Origin.framed_then_quiet) as upstream, \
                Proxy({'viaType': 2, 'useProxy': 1, 'proxyHost': '127.0.0.1', 'proxyPort': upstream.port}) as proxy:
            self.assertEqual(proxy.request(b'GET http://user:pw@site.example:8080/x HTTP/1.1\r\nHost: evil.example\r\n\r\n'),
                             simple_response())
            self.assertEqual(upstream.request(),
                             b'GET http://user:pw@site.example:8080/x HTTP/1.0\r\nHost: site.example:8080\r\n\r\n')

    def test_connect_head_to_the_tunnel_host(self):
        with Origin(handler=Origin.until_close) as tunnel, \
                Proxy({'useTunnel': 1, 'tunnelHost': '127.0.0.1', 'tunnelPort': tunnel.port}) as proxy:
            line = b'CONNECT secure.example:443 HTTP/1.1\r\n'
            # What a browser sends goes on byte for byte.
            browser = line + b'Host: secure.example:443\r\nProxy-Connection: keep-alive\r\nUser-Agent: u\r\n\r\n'
            self.assertEqual(exchange(proxy.port, browser + b'data'), b'')
            self.assertEqual(tunnel.wait(1)[0], browser + b'data')
            self.assertEqual(exchange(proxy.port, line + b'Host: s\r\n  folded\r\n\r\n'), b'')
            self.assertEqual(tunnel.wait(2)[1], line + b'Host: s folded\r\n\r\n')
            for block, message in [(b'Host : s\r\n', 'Invalid header line'),
                                   (b'Content-Length: 1\r\nContent-Length: 2\r\n', 'Invalid Content-Length'),
                                   (b'Transfer-Encoding: chunked\r\n', 'Unsupported Transfer-Encoding'),
                                   (b'Host: s\r\nHost: t\r\n', 'Conflicting Host headers'),
                                   (b'X: \x00\r\n', 'Invalid header line')]:
                with self.subTest(block=block):
                    self.assertEqual(exchange(proxy.port, line + block + b'\r\n'), error_page(message))
            self.assertEqual(tunnel.connections, 2, 'the tunnel host heard of a refused head')


class UnfinishedHeadTest(unittest.TestCase):
    """A head that ends before its empty line is no request."""

    def test_cut_off_heads_reach_no_server(self):
        require_binary(self)
        with Origin() as origin, Proxy({'viaType': 2}) as proxy:
            o = b'http://127.0.0.1:%d' % origin.port
            incomplete = error_page('Request incomplete')
            # Each is sent, then the client shuts its sending side and reads.
            rows = [
                (b'POST ' + o + b'/order HTTP/1.1\r\nHost: h\r\nContent-Le', incomplete),
                (b'POST ' + o + b'/order HTTP/1.1\r\nHost: h\r\n', incomplete),
                (b'POST ' + o + b'/order HTTP/1.1\r\nHost: h\r', incomplete),
                (b'GET ' + o + b'/ HTTP/1.0\r\n', incomplete),
                (b'GET ' + o + b'/ HTT', incomplete),
                (b'CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x' % origin.port, incomplete),
                (b'', b''),   # nothing sent: closed without a word
            ]
            for request, expected in rows:
                with self.subTest(request=request):
                    self.assertEqual(exchange(proxy.port, request), expected)
            # A client that is gone altogether: nothing reaches the server either.
            for _ in range(20):
                with socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT) as s:
                    s.sendall(rows[0][0])
            # An HTTP/0.9 request is complete at the end of its line.
            self.assertEqual(exchange(proxy.port, b'GET ' + o + b'/old\r\n', shut=False), simple_response())
            self.assertEqual(origin.wait(1)[0], b'GET /old\r\n\r\n')
            time.sleep(0.3)
            self.assertEqual(origin.connections, 1, 'a cut-off head reached the server')


class HeadTimeLimitTest(unittest.TestCase):
    """The head must arrive within the limit (made short here); tunnels and
    responses keep no limit."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.proxy = Proxy({'viaType': 2}, env={'HUSHNET_HEAD_TIME_LIMIT_MS': str(HEAD_LIMIT_MS)})
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def timed(self, data):
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
            start = time.monotonic()
            if data:
                s.sendall(data)
            answer = read_to_end(s)
            return answer, time.monotonic() - start

    def test_idle_and_slow_heads_are_closed(self):
        with Origin() as origin:
            o = b'http://127.0.0.1:%d' % origin.port
            rows = [
                (b'', b''),   # nothing sent: closed without a word
                (b'GET ' + o + b'/ HTT', error_page('Request incomplete')),
                (b'GET ' + o + b'/ HTTP/1.0\r\nHost: h\r\n', error_page('Request incomplete')),
            ]
            for data, expected in rows:
                with self.subTest(data=data):
                    answer, seconds = self.timed(data)
                    self.assertEqual(answer, expected)
                    self.assertGreaterEqual(seconds, HEAD_LIMIT_MS / 1000 - 0.2)
                    self.assertLess(seconds, TIMEOUT)
            self.assertEqual(origin.connections, 0)

    def test_a_head_sent_in_pieces_within_the_limit_goes_on(self):
        with Origin() as origin:
            with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
                for piece in (b'GET http://127.0.0.1:%d/ HTTP/1.0\r\n' % origin.port, b'Host: h\r\n', b'\r\n'):
                    s.sendall(piece)
                    time.sleep(HEAD_LIMIT_MS / 1000 / 5)
                self.assertEqual(read_to_end(s), simple_response())

    def test_slow_answers_and_idle_tunnels_keep_no_limit(self):
        def slow(conn, origin):
            data = conn.recv(65536)
            time.sleep(2 * HEAD_LIMIT_MS / 1000)
            conn.sendall(simple_response())
            return data

        def idle_echo(conn, origin):
            d = conn.recv(65536)
            conn.sendall(d)
            return d

        with Origin(handler=slow) as origin:
            answer = self.proxy.request(b'GET http://127.0.0.1:%d/ HTTP/1.0\r\n\r\n' % origin.port)
            self.assertEqual(answer, simple_response())
        with Origin(handler=idle_echo) as echo:
            with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
                s.sendall(b'CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\n' % echo.port)
                established = b'HTTP/1.0 200 Connection established\r\n\r\n'
                got = b''
                while len(got) < len(established):
                    got += s.recv(100)
                self.assertEqual(got, established)
                time.sleep(2 * HEAD_LIMIT_MS / 1000)
                s.sendall(b'still here')
                self.assertEqual(s.recv(100), b'still here')


if __name__ == '__main__':
    unittest.main()

"""CONNECT requests: through the tunnel host, through the upstream proxy,
and directly to the host the request names."""

import hashlib
import os
import socket
import threading
import unittest

from harness import (TIMEOUT, UNKNOWN_HOST, WINDOWS, Origin, Proxy, echo, error_page, free_port,
                     read_to_end, require_binary, unused_port)

ESTABLISHED = b'HTTP/1.0 200 Connection established\r\n\r\n'


def read_exact(s, n):
    data = b''
    while len(data) < n:
        d = s.recv(min(65536, n - len(data)))
        if not d:
            break
        data += d
    return data


def assert_page(testcase, answer, message, description=None):
    if description is None or not WINDOWS:
        testcase.assertEqual(answer, error_page(message, description))
    else:
        testcase.assertTrue(answer.startswith(error_page(message)[:-len(b'</body></html>\r\n')]), answer)


class TunnelHostTest(unittest.TestCase):
    """With the tunnel on, every CONNECT goes to the tunnel host unchanged."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.tunnel = Origin(handler=echo)
        cls.addClassCleanup(cls.tunnel.close)
        cls.proxy = Proxy({'useTunnel': 1, 'tunnelHost': '127.0.0.1', 'tunnelPort': cls.tunnel.port})
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def test_request_line_headers_and_data_pass_in_both_directions(self):
        before = len(self.tunnel.wait(0))
        # The header lines arrive in the same read as the request line; the
        # line ending of the request line itself is sent as CR LF.
        first = b'connect secure.example:443 HTTP/1.0\nUser-Agent: x\r\n\r\nhello'
        sent_first = b'connect secure.example:443 HTTP/1.0\r\nUser-Agent: x\r\n\r\nhello'
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
            s.sendall(first)
            self.assertEqual(read_exact(s, len(sent_first)), sent_first)
            s.sendall(b'world')
            self.assertEqual(read_exact(s, 5), b'world')
        self.assertEqual(self.tunnel.wait(before + 1)[before], sent_first + b'world')

    def test_data_both_ways_at_once(self):
        payload = os.urandom(3 * 1024 * 1024)
        before = len(self.tunnel.wait(0))
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
            line = b'CONNECT x:443 HTTP/1.0\r\n\r\n'
            sender = threading.Thread(target=s.sendall, args=(line + payload,))
            sender.start()
            echoed = read_exact(s, len(line) + len(payload))
            sender.join()
        self.assertEqual(hashlib.sha256(echoed).digest(), hashlib.sha256(line + payload).digest())
        self.assertEqual(len(self.tunnel.wait(before + 1)[before]), len(line) + len(payload))

    def test_server_closing_first_ends_the_tunnel(self):
        def bye(conn, origin):
            # Reads what came first (a close with unread input would be a
            # reset, which may destroy "bye" on the way), answers and closes.
            data = b''
            while b'\r\n\r\n' not in data:
                data += conn.recv(65536)
            conn.sendall(b'bye')
            return data

        with Origin(handler=bye) as server, Proxy({'useTunnel': 1, 'tunnelHost': '127.0.0.1',
                                                   'tunnelPort': server.port}) as proxy:
            with socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT) as s:
                s.sendall(b'CONNECT x:443 HTTP/1.0\r\n\r\n')
                self.assertEqual(read_to_end(s), b'bye')

    def test_unreachable_and_looping_tunnel_hosts(self):
        with Proxy({'useTunnel': 1, 'tunnelHost': '127.0.0.1', 'tunnelPort': unused_port()}) as proxy:
            assert_page(self, proxy.request(b'CONNECT x:443 HTTP/1.0\r\n\r\n'),
                        'Hushnet could not connect to host',
                        'Connection refused (WSAECONNREFUSED)')
        with Proxy({'useTunnel': 1, 'tunnelHost': UNKNOWN_HOST}) as proxy:
            assert_page(self, proxy.request(b'CONNECT x:443 HTTP/1.0\r\n\r\n'),
                        'Hushnet could not connect to host', 'Host not found (WSAHOST_NOT_FOUND)')
        # A tunnel host that is this proxy would send the request round for ever.
        port = free_port()
        with Proxy({'port': port, 'useTunnel': 1, 'tunnelHost': 'localhost', 'tunnelPort': port}) as proxy:
            assert_page(self, proxy.request(b'CONNECT x:443 HTTP/1.0\r\n\r\n'),
                        'Request would loop back to Hushnet')


class UpstreamConnectTest(unittest.TestCase):
    """Tunnel off, upstream proxy on: the CONNECT goes there unchanged."""

    def test_connect_through_the_upstream_proxy(self):
        require_binary(self)

        def upstream(conn, origin):
            data = b''
            while b'\r\n\r\n' not in data:
                data += conn.recv(65536)
            conn.sendall(ESTABLISHED)
            return data + echo(conn, origin)

        with Origin(handler=upstream) as up, Proxy({'useProxy': 1, 'proxyHost': '127.0.0.1',
                                                    'proxyPort': up.port}) as proxy:
            request = b'CONNECT secure.example:8443 HTTP/1.1\r\nHost: secure.example:8443\r\n\r\n'
            with socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT) as s:
                s.sendall(request)
                self.assertEqual(read_exact(s, len(ESTABLISHED)), ESTABLISHED)
                s.sendall(b'ping')
                self.assertEqual(read_exact(s, 4), b'ping')
            self.assertEqual(up.request(), request + b'ping')

        with Proxy({'useProxy': 1, 'proxyHost': UNKNOWN_HOST}) as proxy:
            assert_page(self, proxy.request(b'CONNECT x:443 HTTP/1.0\r\n\r\n'), 'Unknown proxy host')


class DirectConnectTest(unittest.TestCase):
    """Tunnel and upstream proxy off: this proxy opens the tunnel itself."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.server = Origin(handler=echo)
        cls.addClassCleanup(cls.server.close)
        cls.proxy = Proxy({'useTunnel': 0, 'useProxy': 0},
                          filters=[(UNKNOWN_HOST, True, '', '', '')])
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def test_headers_stay_here_and_data_passes(self):
        before = len(self.server.wait(0))
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
            s.sendall(b'CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1\r\n'
                      b'Proxy-Authorization: Basic eA==\r\n\r\nearly' % self.server.port)
            self.assertEqual(read_exact(s, len(ESTABLISHED) + 5), ESTABLISHED + b'early')
            s.sendall(b'late')
            self.assertEqual(read_exact(s, 4), b'late')
        # Only what came after the empty line reached the server, in order.
        self.assertEqual(self.server.wait(before + 1)[before], b'earlylate')
        if not WINDOWS:
            self.assertTrue(self.proxy.wait_history('127.0.0.1:%d' % self.server.port))

    def test_curl_through_the_tunnel(self):
        with Origin() as origin:
            result = self.proxy.curl('-p', 'http://127.0.0.1:%d/through' % origin.port)
            self.assertEqual(result.stdout, b'hello\n', result.stderr)
            # curl's own request, untouched: the proxy only carried bytes.
            self.assertTrue(origin.request().startswith(b'GET /through HTTP/1.1\r\n'))

    def test_errors(self):
        rows = [
            (b'CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n', 'Invalid port', None),
            (b'CONNECT 127.0.0.1:65536 HTTP/1.1\r\n\r\n', 'Invalid port', None),
            (b'CONNECT 127.0.0.1:44x HTTP/1.1\r\n\r\n', 'Invalid port', None),
            (b'CONNECT 127.0.0.1: HTTP/1.1\r\n\r\n', 'Invalid port', None),
            (b'CONNECT \r\n', 'Invalid request (no path)', None),
            (b'CONNECT 127.0.0.1:443 HTTP/2.0\r\n\r\n', 'Unknown HTTP version', None),
            (b'CONNECT x..y:443 HTTP/1.1\r\n\r\n', 'Unknown host', 'Host not found (WSAHOST_NOT_FOUND)'),
            (b'CONNECT 127.0.0.1:%d HTTP/1.1\r\n\r\n' % unused_port(), 'Hushnet could not connect to host',
             'Connection refused (WSAECONNREFUSED)'),
            # Filter rules match the host with an empty path, any letter case.
            (b'CONNECT %s:443 HTTP/1.1\r\n\r\n' % UNKNOWN_HOST.upper().encode(), 'Blocked by filter', None),
        ]
        for request, message, description in rows:
            with self.subTest(request=request):
                assert_page(self, self.proxy.request(request), message, description)

    def test_filters_only_while_enabled(self):
        with Proxy({'enabled': 0}, filters=[(UNKNOWN_HOST, True, '', '', '')]) as proxy:
            assert_page(self, proxy.request(b'CONNECT %s:443 HTTP/1.1\r\n\r\n' % UNKNOWN_HOST.encode()),
                        'Unknown host', 'Host not found (WSAHOST_NOT_FOUND)')


class BlockedConnectEveryRouteTest(unittest.TestCase):
    """A CONNECT to a host the rules block is refused here on every route;
    the tunnel host and the upstream proxy never hear of it."""

    RULES = [('.blocked.example', False, '', '', ''), ('exact.example', True, '', '', ''),
             ('partial.example', False, '', 'x', '')]

    def test_blocked_hosts_on_direct_tunnel_and_upstream_routes(self):
        require_binary(self)
        with Origin(handler=echo) as other:
            routes = [
                ('direct', {'useTunnel': 0, 'useProxy': 0}),
                ('tunnel', {'useTunnel': 1, 'tunnelHost': '127.0.0.1', 'tunnelPort': other.port}),
                ('upstream', {'useTunnel': 0, 'useProxy': 1, 'proxyHost': '127.0.0.1',
                              'proxyPort': other.port}),
            ]
            for route, settings in routes:
                with self.subTest(route=route), Proxy(settings, filters=self.RULES) as proxy:
                    before = len(other.wait(0))
                    for host in (b'blocked.example', b'WWW.Blocked.Example', b'exact.example'):
                        assert_page(self, proxy.request(b'CONNECT %s:443 HTTP/1.1\r\n\r\n' % host),
                                    'Blocked by filter')
                    if route != 'direct':
                        # A sibling name and an unblocked host go on as before.
                        for host in (b'notblocked.example', b'exact.example.org', b'partial.example'):
                            with socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT) as s:
                                s.sendall(b'CONNECT %s:443 HTTP/1.0\r\n\r\n' % host)
                                self.assertEqual(read_exact(s, 7), b'CONNECT')
                        heard = b''.join(other.wait(before + 3)[before:]).lower()
                        self.assertIn(b'connect notblocked.example:443', heard)
                        for host in (b'connect blocked.example', b'connect www.blocked', b'connect exact.example:'):
                            self.assertNotIn(host, heard)

            with Proxy({'enabled': 0, 'useTunnel': 1, 'tunnelHost': '127.0.0.1', 'tunnelPort': other.port},
                       filters=self.RULES) as proxy:
                with socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT) as s:
                    s.sendall(b'CONNECT blocked.example:443 HTTP/1.0\r\n\r\n')
                    self.assertEqual(read_exact(s, 7), b'CONNECT')


if __name__ == '__main__':
    unittest.main()

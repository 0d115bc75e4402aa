"""IPv6 on both sides of the proxy, and URLs whose host is written so that a
rule could miss it: a query or fragment right after the host, trailing dots."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import (BIN, GIF, TIMEOUT, Origin, echo, Proxy, error_page, free_port, read_to_end,
                     require_binary, split_response)

ESTABLISHED = b'HTTP/1.0 200 Connection established\r\n\r\n'
LOOPS_BACK = 'Request would loop back to Hushnet'


def have_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(('::1', 0))
        return True
    except OSError:
        return False


def exchange(address, port, data, timeout=TIMEOUT):
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    with socket.socket(family) as s:
        s.settimeout(timeout)
        s.connect((address, port))
        s.sendall(data)
        return read_to_end(s)


def tunnel_echo(address, port, first, payload=b'ping'):
    """Sends `first` (a CONNECT head), then `payload` once the answer's head
    is in; returns the answer's head and what came back after it."""
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    with socket.socket(family) as s:
        s.settimeout(TIMEOUT)
        s.connect((address, port))
        s.sendall(first)
        head = b''
        while b'\r\n\r\n' not in head:
            d = s.recv(1)
            if not d:
                return head, b''
            head += d
        if not head.startswith(b'HTTP/1.0 200'):
            return head + read_to_end(s), b''
        s.sendall(payload)
        back = b''
        while len(back) < len(payload):
            d = s.recv(65536)
            if not d:
                break
            back += d
        return head, back


def request_line(data):
    return data.split(b'\r\n', 1)[0]


class Ipv6Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        if not have_ipv6_loopback():
            raise unittest.SkipTest('this machine has no IPv6 loopback (::1): '
                                    'the proxy serves on 127.0.0.1 alone here')
        cls.origin6 = Origin(host='::1')
        cls.addClassCleanup(cls.origin6.close)
        cls.echo6 = Origin(handler=echo, host='::1')
        cls.addClassCleanup(cls.echo6.close)
        cls.origin4 = Origin()
        cls.addClassCleanup(cls.origin4.close)
        cls.proxy = Proxy(filters=[('[::1]', True, 'blocked', '', '')])
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def assert_hello(self, answer):
        status, _, body = split_response(answer)
        self.assertEqual(status, 'HTTP/1.0 200 OK', answer)
        self.assertEqual(body, b'hello\n')

    def test_the_proxy_also_listens_on_ipv6_loopback(self):
        for proxy_address in ('127.0.0.1', '::1'):
            with self.subTest(proxy_address):
                answer = exchange(proxy_address, self.proxy.port,
                                  b'GET http://127.0.0.1:%d/x HTTP/1.0\r\n\r\n' % self.origin4.port)
                self.assert_hello(answer)

    def test_an_ipv6_literal_reaches_an_origin_on_ipv6_only(self):
        before = len(self.origin6.wait(0))
        answer = self.proxy.request(b'GET http://[::1]:%d/a?b=1 HTTP/1.1\r\nHost: [::1]\r\n\r\n'
                                    % self.origin6.port)
        self.assert_hello(answer)
        # The origin records a connection once it has closed it, after its
        # answer went out: one of an earlier test may come in after
        # `before` was taken. This request's is the one with its path.
        lines = []
        for _ in range(3):
            lines = [request_line(g) for g in self.origin6.wait(before + len(lines) + 1)[before:]]
            if any(b'/a?b=1' in line for line in lines):
                break
        self.assertIn(b'GET /a?b=1 HTTP/1.0', lines)

    def test_curl_through_the_ipv6_proxy_to_an_ipv6_origin(self):
        done = subprocess.run(['curl', '-s', '-S', '-g', '--max-time', str(TIMEOUT), '-x',
                               'http://[::1]:%d' % self.proxy.port,
                               'http://[::1]:%d/c' % self.origin6.port],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 5)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b'hello\n')

    def test_connect_to_an_ipv6_literal(self):
        for authority in (b'[::1]:%d' % self.echo6.port,):
            head, back = tunnel_echo('127.0.0.1', self.proxy.port,
                                     b'CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n' % (authority, authority))
            self.assertEqual(head, ESTABLISHED)
            self.assertEqual(back, b'ping')

    def test_a_rule_for_an_ipv6_literal_matches(self):
        # However the address is written.
        for host in (b'[::1]', b'[0::1]', b'[0000:0:0:0:0:0:0:1]'):
            with self.subTest(host):
                answer = self.proxy.request(b'GET http://%s:%d/blocked HTTP/1.0\r\n\r\n'
                                            % (host, self.origin6.port))
                self.assertEqual(split_response(answer)[2], GIF)
        answer = self.proxy.request(b'GET http://[::1]:%d/open HTTP/1.0\r\n\r\n' % self.origin6.port)
        self.assert_hello(answer)

    def test_a_refused_ipv6_literal_is_a_connect_error(self):
        with socket.socket(socket.AF_INET6) as held:
            held.bind(('::1', 0))  # bound, not listening: refused
            port = held.getsockname()[1]
            answer = self.proxy.request(b'GET http://[::1]:%d/ HTTP/1.0\r\n\r\n' % port)
        self.assertIn(b'Hushnet could not connect to host', answer)

    def test_upstream_and_tunnel_hosts_take_ipv6_literals(self):
        # The upstream proxy at ::1 gets the full URL.
        for host in ('::1', '[::1]'):
            with self.subTest(host), Proxy({'useProxy': 1, 'proxyHost': host,
                                            'proxyPort': self.origin6.port}) as proxy:
                before = len(self.origin6.wait(0))
                self.assert_hello(proxy.request(b'GET http://far.example/p HTTP/1.0\r\n\r\n'))
                got = self.origin6.wait(before + 1)[before]
                self.assertEqual(request_line(got), b'GET http://far.example/p HTTP/1.0')
        # The tunnel host at [::1] gets the CONNECT head and the data after it.
        with Proxy({'useTunnel': 1, 'tunnelHost': '[::1]', 'tunnelPort': self.echo6.port}) as proxy:
            first = b'CONNECT far.example:443 HTTP/1.0\r\n\r\n'
            with socket.create_connection(('127.0.0.1', proxy.port), timeout=TIMEOUT) as s:
                s.sendall(first + b'data')
                back = b''
                while len(back) < len(first) + 4:
                    d = s.recv(65536)
                    if not d:
                        break
                    back += d
            self.assertEqual(back, first + b'data')

    def test_our_own_ipv6_address_is_not_connected_to(self):
        port = free_port()
        with Proxy({'port': port, 'useProxy': 1, 'proxyHost': '::1', 'proxyPort': port}) as proxy:
            answer = proxy.request(b'GET http://far.example/ HTTP/1.0\r\n\r\n')
        self.assertEqual(answer, error_page(LOOPS_BACK))


NSS_WRAPPER = '/usr/lib/x86_64-linux-gnu/libnss_wrapper.so'


def sanitizer_build():
    """The program carries the AddressSanitizer runtime, which refuses the
    way nss_wrapper opens the C library."""
    with open(BIN, 'rb') as f:
        return b'__asan_init' in f.read()


def hold(address, port):
    """A socket bound to address:port without listening (connections there
    are refused, and no other program can listen there meanwhile); None
    when the port is taken there."""
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    s = socket.socket(family)
    try:
        s.bind((address, port))
        return s
    except OSError:
        s.close()
        return None


class NamedHostsTest(unittest.TestCase):
    """Names with IPv6 and IPv4 addresses, from a hosts file of the test's
    own that only the program reads (nss_wrapper, which also reaches the
    lookups of the Windows build under Wine): localhost standing for ::1 and
    127.0.0.1, as on most machines, and a name with only ::1."""

    HOSTS = '::1 localhost\n127.0.0.1 localhost\n::1 v6only.test\n'

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        if not os.path.exists(NSS_WRAPPER):
            raise unittest.SkipTest('libnss-wrapper is not installed (tools/bootstrap.sh)')
        if sanitizer_build():
            raise unittest.SkipTest('nss_wrapper cannot be preloaded into a sanitizer build')
        if not have_ipv6_loopback():
            raise unittest.SkipTest('this machine has no IPv6 loopback (::1)')
        cls.dir = tempfile.mkdtemp(prefix='hushnet-hosts-')
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        hosts = os.path.join(cls.dir, 'hosts')
        with open(hosts, 'w') as f:
            f.write(cls.HOSTS)
        cls.proxy = Proxy(env={'LD_PRELOAD': NSS_WRAPPER, 'NSS_WRAPPER_HOSTS': hosts})
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def origin_alone_on(self, address, other):
        """An origin on `address` whose port is refused on `other`."""
        for _ in range(20):
            origin = Origin(host=address)
            held = hold(other, origin.port)
            if held:
                self.addCleanup(held.close)
                self.addCleanup(origin.close)
                return origin
            origin.close()
        self.skipTest('no port free on both loopback addresses')

    def get(self, host, port):
        return self.proxy.request(b'GET http://%s:%d/n HTTP/1.0\r\n\r\n' % (host, port))

    def test_localhost_reaches_a_server_on_either_address(self):
        # ::1 comes first: a server on ::1 alone is found at once, one on
        # 127.0.0.1 alone once ::1 has refused.
        for address, other in (('::1', '127.0.0.1'), ('127.0.0.1', '::1')):
            with self.subTest(address):
                origin = self.origin_alone_on(address, other)
                answer = self.get(b'localhost', origin.port)
                self.assertEqual(split_response(answer)[2], b'hello\n', answer)

    def test_a_name_with_only_an_ipv6_address(self):
        origin = self.origin_alone_on('::1', '127.0.0.1')
        answer = self.get(b'v6only.test', origin.port)
        self.assertEqual(split_response(answer)[2], b'hello\n', answer)
        head, back = tunnel_echo('127.0.0.1', self.proxy.port,
                                 b'CONNECT v6only.test:%d HTTP/1.0\r\n\r\n' % self.origin_echo6())
        self.assertEqual((head, back), (ESTABLISHED, b'ping'))

    def origin_echo6(self):
        origin = Origin(handler=echo, host='::1')
        self.addCleanup(origin.close)
        return origin.port

    def test_every_address_refusing_is_a_connect_error(self):
        with socket.socket(socket.AF_INET6) as s6:
            s6.bind(('::1', 0))
            port = s6.getsockname()[1]
            s4 = hold('127.0.0.1', port)
            if not s4:
                self.skipTest('the port is taken on 127.0.0.1')
            with s4:
                answer = self.get(b'localhost', port)
        self.assertIn(b'Hushnet could not connect to host', answer)


class FilterEscapeTest(unittest.TestCase):
    """A host written with a query or fragment right after it, or with a
    trailing dot, is the same host for the rules and goes on as that."""

    RULES = [('blocked.test', False, '', '', ''), ('.example', False, '', '', '')]

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin()
        cls.addClassCleanup(cls.origin.close)
        cls.proxy = Proxy(filters=cls.RULES)
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def test_hosts_written_otherwise_still_match(self):
        for url in (b'http://blocked.test?x=1', b'http://blocked.test/?x=1', b'http://blocked.test#f',
                    b'http://blocked.test:8080?x', b'http://a.example.', b'http://a.example./x',
                    b'http://A.Example.:81/', b'http://example..?q'):
            with self.subTest(url):
                answer = self.proxy.request(b'GET %s HTTP/1.0\r\n\r\n' % url)
                self.assertEqual(split_response(answer)[2], GIF, answer)
        for authority in (b'a.example.:443', b'blocked.test.'):
            with self.subTest(authority):
                answer = self.proxy.request(b'CONNECT %s HTTP/1.0\r\n\r\n' % authority)
                self.assertEqual(answer, error_page('Blocked by filter'))

    def test_query_right_after_the_host_goes_on_with_its_slash_and_no_fragment(self):
        cases = [
            (b'http://127.0.0.1:%d?x=1', b'GET /?x=1 HTTP/1.0'),
            (b'http://127.0.0.1:%d?x=1/y', b'GET /?x=1/y HTTP/1.0'),
            (b'http://127.0.0.1:%d/a#frag', b'GET /a HTTP/1.0'),
            (b'http://127.0.0.1:%d#frag', b'GET / HTTP/1.0'),
        ]
        for url, expected in cases:
            with self.subTest(url):
                before = len(self.origin.wait(0))
                answer = self.proxy.request(b'GET %s HTTP/1.0\r\n\r\n' % (url % self.origin.port))
                self.assertTrue(answer.startswith(b'HTTP/1.0 200 OK'), answer)
                got = self.origin.wait(before + 1)[before]
                self.assertEqual(request_line(got), expected)


if __name__ == '__main__':
    unittest.main()

"""Faults around the proxy: servers and proxies that refuse, names that do
not resolve, origins that reset or stall, and damaged settings stores and
filter files at start-up. Each fault gets its answer, ends only the
connection it happened on, and the proxy goes on serving."""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest

from harness import (BIN, TIMEOUT, UNKNOWN_HOST, WINDOWS, Origin, Proxy, error_page, read_to_end,
                     regedit4, require_binary, simple_response, unused_port)

REFUSED = 'Connection refused (WSAECONNREFUSED)'
NOT_FOUND = 'Host not found (WSAHOST_NOT_FOUND)'
BODY = bytes(range(256)) * 4096   # 1 MB


def get(url):
    return b'GET %s HTTP/1.0\r\nHost: h\r\n\r\n' % url.encode()


def page_matches(answer, message, description=None):
    """The error page; the Windows build explains codes in its own words."""
    if description is None or not WINDOWS:
        return answer == error_page(message, description)
    return answer.startswith(error_page(message)[:-len(b'</body></html>\r\n')])


UNSIZED = b'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n' + BODY


def reset_half_way(conn, origin):
    """Answers half of a large response without a length (its end is the
    end of the connection), then resets the connection."""
    data = conn.recv(65536)
    conn.sendall(UNSIZED[:len(UNSIZED) // 2])
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    return data


def read_to_end_or_reset(s):
    """What arrives, and whether the connection ended with a reset rather
    than a clean end of stream."""
    got = b''
    try:
        while True:
            d = s.recv(65536)
            if not d:
                return got, False
            got += d
    except ConnectionResetError:
        return got, True


def close_at_once(conn, origin):
    return conn.recv(65536)


def stall(conn, origin):
    """Sends the head and a few bytes, then waits for the other side to go:
    returns b'released' when the proxy closed the connection in time."""
    conn.recv(65536)
    conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst')
    conn.settimeout(TIMEOUT)
    try:
        return b'released' if conn.recv(1) == b'' else b'data'
    except socket.timeout:
        return b'kept'


class NetworkFaultsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.good = Origin()
        cls.addClassCleanup(cls.good.close)
        cls.direct = Proxy({'viaType': 2})
        cls.upstream_down = Proxy({'useProxy': 1, 'proxyHost': '127.0.0.1', 'proxyPort': unused_port()})
        cls.tunnel_down = Proxy({'useTunnel': 1, 'tunnelHost': '127.0.0.1', 'tunnelPort': unused_port()})
        for p in (cls.direct, cls.upstream_down, cls.tunnel_down):
            p.start()
            cls.addClassCleanup(p.stop)

    def assertServing(self, proxy):
        answer = proxy.request(get('http://127.0.0.1:%d/after' % self.good.port))
        self.assertTrue(answer.endswith(b'hello\n'), answer[:200])

    def test_refusals_and_failed_lookups_get_their_pages(self):
        rows = [
            ('origin refuses', self.direct, get('http://127.0.0.1:%d/' % unused_port()),
             'Hushnet could not connect to host', REFUSED),
            ('name lookup fails', self.direct, get('http://%s/' % UNKNOWN_HOST), 'Unknown host', NOT_FOUND),
            ('tunnel host named in CONNECT refuses', self.direct,
             b'CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\n' % unused_port(), 'Hushnet could not connect to host',
             REFUSED),
            ('CONNECT to a name that does not resolve', self.direct,
             b'CONNECT %s:443 HTTP/1.0\r\n\r\n' % UNKNOWN_HOST.encode(), 'Unknown host', NOT_FOUND),
            ('upstream proxy down', self.upstream_down, get('http://example.invalid/'),
             'Hushnet could not connect to host', REFUSED),
            ('upstream proxy down, CONNECT', self.upstream_down, b'CONNECT example.invalid:443 HTTP/1.0\r\n\r\n',
             'Hushnet could not connect to host', REFUSED),
            ('tunnel host down', self.tunnel_down, b'CONNECT example.invalid:443 HTTP/1.0\r\n\r\n',
             'Hushnet could not connect to host', REFUSED),
        ]
        for what, proxy, request, message, description in rows:
            with self.subTest(what):
                answer = proxy.request(request)
                self.assertTrue(page_matches(answer, message, description), answer)
        # Plain requests still work through the proxies that could not
        # reach their upstream for CONNECT or proxying.
        self.assertServing(self.direct)
        self.assertServing(self.tunnel_down)

    def test_origin_resetting_half_way_resets_the_browser_too(self):
        # A clean close would make the half answer look whole to a client
        # (and every cache after it); the reset is passed on, in a plain
        # answer and in a tunnel alike.
        with Origin(handler=reset_half_way) as origin:
            for what, request in (('answer', get('http://127.0.0.1:%d/big' % origin.port)),
                                  ('tunnel', b'CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n'
                                   % origin.port)):
                with self.subTest(what), \
                        socket.create_connection(('127.0.0.1', self.direct.port), timeout=TIMEOUT) as s:
                    s.sendall(request)
                    answer, reset = read_to_end_or_reset(s)
                    if what == 'tunnel':
                        established = b'HTTP/1.0 200 Connection established\r\n\r\n'
                        self.assertTrue(answer.startswith(established), answer[:100])
                        answer = answer[len(established):]
                    # The reset may overtake bytes still on their way; none are changed.
                    self.assertTrue(UNSIZED.startswith(answer), answer[:100])
                    self.assertLessEqual(len(answer), len(UNSIZED) // 2)
                    self.assertTrue(reset, 'the cut-off answer ended with a clean close')
        self.assertServing(self.direct)

    def test_origin_closing_without_an_answer_ends_the_connection_quietly(self):
        with Origin(handler=close_at_once) as origin:
            self.assertEqual(self.direct.request(get('http://127.0.0.1:%d/' % origin.port)), b'')
            self.assertEqual(len(origin.wait(1)), 1)
        self.assertServing(self.direct)

    def test_stalled_origin_is_released_when_the_browser_leaves(self):
        with Origin(handler=stall) as origin:
            with socket.create_connection(('127.0.0.1', self.direct.port), timeout=TIMEOUT) as s:
                s.sendall(get('http://127.0.0.1:%d/slow' % origin.port))
                got = b''
                while not got.endswith(b'first'):
                    d = s.recv(4096)
                    if not d:
                        break
                    got += d
                self.assertTrue(got.endswith(b'first'), got)
            # The browser has gone: the proxy closes the server side too.
            self.assertEqual(origin.wait(1), [b'released'])
        self.assertServing(self.direct)


RULES_HFF = (b'Hushnet Filter File 0\r\n'
             b'\r\nexact=1\r\nhost=127.0.0.1\r\npathExact=before.gif\r\npathStart=\r\npathEnd=\r\n'
             b'\r\nexact=1\r\nhost=127.0.0.1\r\npathExact=after.gif\r\npathStart=\r\npathEnd=\r\n')
DAMAGE_AT = RULES_HFF.index(b'pathExact=after.gif')


class DamagedFilesAtStartTest(unittest.TestCase):
    """A damaged store or filter file: the proxy starts with the built-in
    settings or the rules before the damage, says so, and does not crash."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin()
        cls.addClassCleanup(cls.origin.close)

    def blocked(self, proxy, path):
        answer = proxy.request(get('http://127.0.0.1:%d/%s' % (self.origin.port, path)))
        return answer.startswith(b'HTTP/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: image/gif')

    def test_filter_file_cut_in_a_block_keeps_the_rules_before(self):
        for what, content in (('cut', RULES_HFF[:DAMAGE_AT]),
                              ('garbage', RULES_HFF[:DAMAGE_AT] + b'\x00\xff garbage \x01' * 50)):
            with self.subTest(what), Proxy({'filterFile': 'rules.hff'}, files={'rules.hff': content}) as proxy:
                self.assertTrue(self.blocked(proxy, 'before.gif'))
                self.assertFalse(self.blocked(proxy, 'after.gif'))
                if not WINDOWS:
                    self.assertIn('hushnet: warning: filter file %s: reading stopped at a damaged block'
                                  % os.path.join(proxy.dir, 'rules.hff'), proxy.stderr())

    def test_filter_file_that_is_no_filter_file(self):
        with Proxy({'filterFile': 'rules.hff'}, files={'rules.hff': b'\x7fELF not rules'}) as proxy:
            self.assertFalse(self.blocked(proxy, 'before.gif'))
            if not WINDOWS:
                self.assertIn('rules.hff: Not a Hushnet Filter file', proxy.stderr())

    @unittest.skipIf(WINDOWS, 'the Windows build keeps its settings in the registry, not a file')
    def test_settings_store_cut_in_a_value_keeps_the_values_before(self):
        proxy = Proxy({'viaType': 1, 'viaText': 'marker-before-the-damage'})
        store = regedit4(dict(proxy.settings, anonUserAgent=1))
        # Cut in the middle of the value after the Via text: it is lost
        # (its built-in value is in force), everything before it is read.
        cut = store.index('"anonUserAgent"') + 8
        proxy._start_native = lambda: _start_with_store(proxy, store[:cut].encode())
        with proxy:
            self.assertIn('hushnet: warning: settings store %s: some lines are damaged'
                          % os.path.join(proxy.dir, 'registry.reg'), proxy.stderr())
            before = len(self.origin.wait(0))
            answer = proxy.request(b'GET http://127.0.0.1:%d/ HTTP/1.0\r\nUser-Agent: ua\r\n\r\n'
                                   % self.origin.port)
            self.assertTrue(answer.endswith(b'hello\n'))
            seen = self.origin.wait(before + 1)[before]
            self.assertIn(b'Via: marker-before-the-damage\r\n', seen)
            self.assertIn(b'User-Agent: ua\r\n', seen)   # anonUserAgent was cut off: off

    @unittest.skipIf(WINDOWS, 'the Windows build keeps its settings in the registry, not a file')
    def test_store_that_is_no_registry_file_is_reported(self):
        # Built-in settings mean port 8080, which this test holds (or some
        # other program does), so the proxy cannot listen and ends there.
        holder = socket.socket()
        try:
            holder.bind(('127.0.0.1', 8080))
            holder.listen(1)
        except OSError:
            pass
        workdir = tempfile.mkdtemp(prefix='hushnet-e2e-')
        try:
            store = os.path.join(workdir, 'registry.reg')
            with open(store, 'wb') as f:
                f.write(b'\x00\x01 this is not a registry file \xff' * 20)
            result = subprocess.run([BIN], env=dict(os.environ, HUSHNET_REGISTRY=store), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
            err = result.stderr.decode('latin-1')
            self.assertIn('hushnet: warning: settings store %s: not a settings file; the built-in settings'
                          % store, err)
            self.assertIn('cannot listen on 127.0.0.1:8080', err)
            self.assertEqual(result.returncode, 2)
        finally:
            holder.close()
            shutil.rmtree(workdir, ignore_errors=True)


def _start_with_store(proxy, store_bytes):
    store = os.path.join(proxy.dir, 'registry.reg')
    with open(store, 'wb') as f:
        f.write(store_bytes)
    proxy.proc = subprocess.Popen([proxy.program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, env=dict(os.environ, HUSHNET_REGISTRY=store))


if __name__ == '__main__':
    unittest.main()

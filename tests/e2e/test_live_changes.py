"""The Linux program while it runs: a change to the settings store or the
filter file, whoever makes it, applies to the next connection (a Privacy
flag, a rule, `enabled`, the port); SIGHUP reads both at once; a damaged
store or filter file keeps what is in force, with one warning per change;
SIGTERM and SIGINT end it at once with exit code 0, connections open or not.

Native build only (the Windows program changes its settings in its pages).
"""

import os
import signal
import socket
import subprocess
import time
import unittest

import harness
from harness import GIF, Origin, Proxy

LOOK = 5  # seconds to wait for a change to show (the program looks every second)


def eventually(check, what, proxy, timeout=LOOK):
    deadline = time.time() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.time() > deadline:
            raise AssertionError('%s did not happen; standard error was:\n%s'
                                 % (what, proxy.stderr()))
        time.sleep(0.1)


def count_lines(proxy, part):
    return sum(part in line for line in proxy.stderr().splitlines())


def refused(port):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=2).close()
        return False
    except ConnectionRefusedError:
        return True


@unittest.skipIf(harness.WINDOWS, 'the Windows program applies changes from its pages')
class LiveChanges(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)

    def start(self, settings=None):
        proxy = Proxy(settings=dict({'filterFile': '_hushnet.hff'}, **(settings or {})))
        proxy.start()
        self.addCleanup(proxy.stop)
        self.store = os.path.join(proxy.dir, 'registry.reg')
        self.rules = os.path.join(proxy.dir, '_hushnet.hff')
        return proxy

    def hushnet(self, *args):
        r = subprocess.run([harness.BIN] + list(args), capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, HUSHNET_REGISTRY=self.store))
        self.assertEqual(0, r.returncode, r.stderr)
        return r

    def origin(self):
        origin = Origin()
        self.addCleanup(origin.close)
        return origin

    def get(self, proxy, origin, path, port=None):
        """One request with a Referer through the proxy: what the browser got
        and what the origin received (None when it received nothing)."""
        before = len(origin.received)
        answer = harness.raw_exchange(
            port or proxy.port,
            b'GET http://127.0.0.1:%d%s HTTP/1.0\r\nReferer: http://from.example/\r\n\r\n'
            % (origin.port, path.encode()))
        if answer.endswith(GIF) and answer.startswith(b'HTTP/1.0 200'):
            return answer, None
        got = origin.wait(before + 1)
        return answer, got[before] if len(got) > before else None

    def test_privacy_flag_rule_and_enabled_reach_the_next_connection(self):
        origin = self.origin()
        proxy = self.start()
        self.assertIn(b'Referer: http://from.example/', self.get(proxy, origin, '/page')[1])

        self.hushnet('config', 'set', 'anonReferer', '1')
        eventually(lambda: b'Referer:' not in self.get(proxy, origin, '/page')[1],
                   'the Referer being removed', proxy)

        self.hushnet('filters', 'add', '127.0.0.1', '/ads/...gif')
        eventually(lambda: self.get(proxy, origin, '/ads/top.gif')[1] is None,
                   'the new rule blocking', proxy)
        self.assertIsNotNone(self.get(proxy, origin, '/ads/top.png')[1])  # not every path

        # Filtering off: the status line says so, and the rule no longer blocks.
        self.hushnet('config', 'set', 'enabled', '0')
        eventually(lambda: count_lines(proxy, 'Hushnet disabled, '), 'the status line', proxy)
        self.assertIsNotNone(self.get(proxy, origin, '/ads/top.gif')[1])

    def test_new_port_is_opened_old_one_closed_and_a_busy_port_keeps_the_old(self):
        origin = self.origin()
        proxy = self.start()
        old, new = proxy.port, harness.free_port()
        self.hushnet('config', 'set', 'port', str(new))
        eventually(lambda: count_lines(proxy, 'Hushnet listening on 127.0.0.1:%d' % new),
                   'listening on the new port', proxy)
        self.assertIsNotNone(self.get(proxy, origin, '/page', port=new)[1])
        self.assertTrue(refused(old))

        # A port that another program holds: the proxy stays where it is.
        busy = socket.socket()
        self.addCleanup(busy.close)
        busy.bind(('127.0.0.1', 0))
        busy.listen(1)
        self.hushnet('config', 'set', 'port', str(busy.getsockname()[1]))
        eventually(lambda: count_lines(proxy, 'cannot listen on 127.0.0.1:%d'
                                       % busy.getsockname()[1]), 'the reason', proxy)
        # The reason in words, with the code's name after them.
        self.assertIn('cannot listen on 127.0.0.1:%d: Address already in use (WSAEADDRINUSE); '
                      'still listening on port %d' % (busy.getsockname()[1], new), proxy.stderr())
        self.assertIsNotNone(self.get(proxy, origin, '/page', port=new)[1])

    def test_damaged_store_or_filter_file_keeps_what_is_in_force(self):
        origin = self.origin()
        proxy = self.start({'anonReferer': 1})
        self.hushnet('filters', 'add', '127.0.0.1', 'ads/...')
        eventually(lambda: self.get(proxy, origin, '/ads/x')[1] is None, 'the rule blocking', proxy)

        with open(self.store, 'w') as f:
            f.write('this is no settings file\n')
        warning = 'settings store %s: not a settings file; the settings in force stay' % self.store
        eventually(lambda: count_lines(proxy, warning), 'the store warning', proxy)
        with open(self.rules, 'wb') as f:
            f.write(b'this is no filter file either')
        eventually(lambda: count_lines(proxy, 'Not a Hushnet Filter file; the rules in force stay'),
                   'the filter file warning', proxy)
        # The port, the Privacy flag and the rule are those read before.
        self.assertIsNone(self.get(proxy, origin, '/ads/x')[1])
        self.assertNotIn(b'Referer:', self.get(proxy, origin, '/page')[1])
        # Once per change: unchanged files are not read again.
        time.sleep(2.5)
        self.assertEqual(1, count_lines(proxy, warning))

        # A good store copied over the damaged one applies; SIGHUP re-reads
        # even what has not changed.
        with open(self.store + '.new', 'w', newline='') as f:
            f.write(harness.regedit4(dict(proxy.settings, anonReferer=0)))
        os.replace(self.store + '.new', self.store)
        eventually(lambda: b'Referer:' in self.get(proxy, origin, '/page')[1],
                   'the good store applying', proxy)
        rules_warnings = count_lines(proxy, 'Not a Hushnet Filter file')
        proxy.proc.send_signal(signal.SIGHUP)
        eventually(lambda: count_lines(proxy, 'Not a Hushnet Filter file') > rules_warnings,
                   'SIGHUP reading the filter file again', proxy)
        self.assertIsNone(proxy.proc.poll())

    def test_stop_signals_end_it_at_once_with_connections_open(self):
        # The origin sends part of a body and then holds the connection.
        def trickle(conn, origin):
            harness.read_http_request(conn)
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n' + b'x' * 1000)
            time.sleep(harness.TIMEOUT)
            return b''

        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), Origin(handler=trickle) as origin:
                proxy = self.start()
                idle = socket.create_connection(('127.0.0.1', proxy.port), timeout=5)
                busy = socket.create_connection(('127.0.0.1', proxy.port), timeout=5)
                self.addCleanup(idle.close)
                self.addCleanup(busy.close)
                busy.sendall(b'GET http://127.0.0.1:%d/slow HTTP/1.0\r\n\r\n' % origin.port)
                self.assertTrue(busy.recv(100).startswith(b'HTTP/1.0 200'))
                eventually(lambda: count_lines(proxy, ', 2 connections'), 'two connections', proxy)

                began = time.monotonic()
                proxy.proc.send_signal(sig)
                proxy.proc.send_signal(signal.SIGCONT)  # as the service manager's stop does
                self.assertEqual(0, proxy.proc.wait(timeout=10))
                self.assertLess(time.monotonic() - began, 1.0)


if __name__ == '__main__':
    unittest.main()

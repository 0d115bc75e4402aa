"""The Linux program's status line: the same text as the Windows tooltip,
printed on standard error whenever it changes, with the speed part that the
once-a-second throughput tick keeps up to date."""

import socket
import time
import unittest

import harness
from harness import Origin, Proxy, simple_response


def wait_stderr(proxy, predicate, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        lines = proxy.stderr().splitlines()
        if any(predicate(line) for line in lines):
            return lines
        time.sleep(0.05)
    raise AssertionError('no such status line; standard error was:\n' + proxy.stderr())


@unittest.skipIf(harness.WINDOWS, 'the Windows program shows its status in the tray')
class StatusLine(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)

    def test_connections_and_speed_show_and_repeats_are_not_printed(self):
        body = b'x' * 200000
        with Origin(response=simple_response(body)) as origin, Proxy() as proxy:
            wait_stderr(proxy, lambda l: l == 'Hushnet enabled, 0 connections')
            idle = socket.create_connection(('127.0.0.1', proxy.port), timeout=10)
            try:
                wait_stderr(proxy, lambda l: l.startswith('Hushnet enabled, 1 connection'))
                # Nothing moves on the open connection: within the eight-tick
                # window the status reads stalled.
                wait_stderr(proxy, lambda l: l == 'Hushnet enabled, 1 connection, 0Kb/s')
            finally:
                idle.close()
            result = proxy.curl('http://127.0.0.1:%d/big' % origin.port)
            self.assertEqual(result.stdout, body)
            lines = wait_stderr(proxy, lambda l: l.startswith('Hushnet enabled, 0 connections, ')
                                and l.endswith('Kb/s') and l != 'Hushnet enabled, 0 connections, 0Kb/s')
            status = [l for l in lines if l.startswith('Hushnet ')]
            # Only changes are printed: no line repeats the one before it.
            for before, after in zip(status, status[1:]):
                self.assertNotEqual(before, after)


if __name__ == '__main__':
    unittest.main()

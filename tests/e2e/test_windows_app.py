"""The Windows tray program as a user runs it: hushnet.exe under Wine, real
requests through it from the Linux side, its tooltip followed through the
window title (which always equals the tip; Xvfb has no tray to look at), its
menu's Close command, and a second copy on a busy port.

The window is read and commanded with tests/e2e/win/hushnet_probe.cpp, which
the Windows build puts beside hushnet.exe."""

import fcntl
import os
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Origin, Proxy, simple_response

IDM_CLOSE = 403


def probe(*args):
    exe = os.path.join(os.path.dirname(harness.BIN), 'hushnet_probe.exe')
    result = subprocess.run([harness.WINE_RUN, exe] + [str(a) for a in args],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    return result.returncode, result.stdout.decode('latin-1').strip()


def title():
    code, out = probe('title')
    return out if code == 0 else None


def wait_title(predicate, timeout=30):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = title()
        if last is not None and predicate(last):
            return last
        time.sleep(0.2)
    raise AssertionError('title never matched; last seen: %r' % last)


@unittest.skipUnless(harness.WINDOWS, 'the tray program is the Windows build')
class WindowsTrayProgram(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)
        exe = os.path.join(os.path.dirname(harness.BIN), 'hushnet_probe.exe')
        if not os.path.exists(exe):
            self.skipTest('hushnet_probe.exe is not built')

    def test_tooltip_follows_connections_and_close_ends_with_code_zero(self):
        body = b'served by the origin\n'
        with Origin(response=simple_response(body)) as origin, Proxy() as proxy:
            wait_title(lambda t: t == 'Hushnet enabled, 0 connections')

            result = proxy.curl('http://127.0.0.1:%d/page' % origin.port)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, body)

            # Connections that send nothing yet stay open in their workers.
            idle = [socket.create_connection(('127.0.0.1', proxy.port), timeout=10)
                    for _ in range(2)]
            try:
                wait_title(lambda t: t.startswith('Hushnet enabled, 2 connections'))
            finally:
                for s in idle:
                    s.close()
            wait_title(lambda t: t.startswith('Hushnet enabled, 0 connections'))

            self.assertEqual(probe('command', IDM_CLOSE)[0], 0)
            self.assertEqual(proxy.proc.wait(timeout=60), 0)
            # The port is closed with the program.
            with self.assertRaises(OSError):
                socket.create_connection(('127.0.0.1', proxy.port), timeout=5).close()

    def test_second_copy_on_a_busy_port_ends_at_once_with_code_zero(self):
        with Origin() as origin, Proxy() as first:
            wait_title(lambda t: t.startswith('Hushnet enabled'))
            # The second copy reads the same settings (the same port); the
            # settings lock keeps other tests from changing them meanwhile.
            lock_path = os.path.join(os.environ.get('WINEPREFIX', tempfile.gettempdir()),
                                     'hushnet-e2e-settings.lock')
            with open(lock_path, 'w') as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                try:
                    reg = os.path.join(first.dir, 'again.reg')
                    with open(reg, 'w', newline='') as f:
                        f.write(harness.regedit4(first.settings, delete_first=True))
                    subprocess.run([harness.WINE_RUN, 'reg', 'import', harness.native_path(reg)],
                                   check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                    second = subprocess.run([harness.WINE_RUN, harness.BIN],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, timeout=60)
                finally:
                    fcntl.flock(lock, fcntl.LOCK_UN)
            self.assertEqual(second.returncode, 0)
            # Only the first copy has a window, and it still serves.
            self.assertEqual(probe('count'), (0, '1'))
            result = first.curl('http://127.0.0.1:%d/still' % origin.port)
            self.assertEqual((result.returncode, result.stdout), (0, b'hello\n'), result.stderr)
            self.assertEqual(probe('command', IDM_CLOSE)[0], 0)
            self.assertEqual(first.proc.wait(timeout=60), 0)


if __name__ == '__main__':
    unittest.main()

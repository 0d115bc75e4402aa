"""The Windows tray program as a user runs it: hushnet.exe under Wine, real
requests through it from the Linux side, its tooltip followed through the
window title (which always equals the tip; Xvfb has no tray to look at), its
menu's Close command, a second copy on a busy port, and requests answered
while the window thread is busy listing a large filter list.

The window is read and commanded with tests/e2e/win/hushnet_probe.cpp, which
the Windows build puts beside hushnet.exe. The probe finds the program by its
window class, so these tests run in a Wine prefix of their own (a hard-linked
copy of the run's prefix with its own wineserver): other tests' copies of the
program are not seen, and never closed, from here."""

import fcntl
import glob
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Origin, Proxy, simple_response

IDM_CLOSE = 403
WM_LBUTTONDBLCLK = 0x203
LARGE_LIST = 100000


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


def wineserver():
    for path in ('/usr/lib/wine/wineserver', '/usr/lib/wine/wineserver64'):
        if os.path.exists(path):
            return path
    return shutil.which('wineserver') or 'wineserver'


@unittest.skipUnless(harness.WINDOWS, 'the tray program is the Windows build')
class WindowsTrayProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared_prefix = os.environ.get('WINEPREFIX')
        cls.prefix = None
        if not cls.shared_prefix or not os.path.isdir(cls.shared_prefix):
            return
        cls.prefix = tempfile.mkdtemp(prefix='hushnet-e2e-prefix-')
        os.rmdir(cls.prefix)
        # Hard links are instant; what Wine rewrites (the registry files,
        # the user's folder) is copied for real, so the run's prefix is
        # never changed through a shared link.
        subprocess.run(['cp', '-al', cls.shared_prefix, cls.prefix], check=True, timeout=120)
        for reg in glob.glob(os.path.join(cls.shared_prefix, '*.reg')):
            shutil.copyfile(reg, os.path.join(cls.prefix, os.path.basename(reg)) + '.tmp')
            os.replace(os.path.join(cls.prefix, os.path.basename(reg)) + '.tmp',
                       os.path.join(cls.prefix, os.path.basename(reg)))
        users = os.path.join(cls.prefix, 'drive_c', 'users')
        if os.path.isdir(users):
            shutil.rmtree(users)
            shutil.copytree(os.path.join(cls.shared_prefix, 'drive_c', 'users'), users,
                            symlinks=True)
        os.environ['WINEPREFIX'] = cls.prefix

    @classmethod
    def tearDownClass(cls):
        if cls.prefix:
            # Ends this prefix's wineserver and whatever still runs in it:
            # only what these tests started.
            subprocess.run([wineserver(), '-k'], env=dict(os.environ, WINEPREFIX=cls.prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            subprocess.run([wineserver(), '-w'], env=dict(os.environ, WINEPREFIX=cls.prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            os.environ['WINEPREFIX'] = cls.shared_prefix
            shutil.rmtree(cls.prefix, ignore_errors=True)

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

    def test_requests_are_answered_while_properties_fills_a_large_filter_list(self):
        rules = b'Hushnet Filter File 0\r\n\r\n' + b''.join(
            b'exact=1\r\nhost=ads%d.example\r\npathExact=\r\npathStart=\r\npathEnd=\r\n\r\n' % i
            for i in range(LARGE_LIST))
        body = b'answered meanwhile\n'
        with Origin(response=simple_response(body)) as origin, \
                Proxy({'filterFile': 'rules.hff'}, files={'rules.hff': rules}) as proxy:
            wait_title(lambda t: t == 'Hushnet enabled, 0 connections')
            # A double click on the tray icon opens Properties at the Filters
            # page, which lists every rule on the window thread.
            self.assertEqual(probe('tray', WM_LBUTTONDBLCLK)[0], 0)
            started = time.time()
            results = [proxy.curl('http://127.0.0.1:%d/%d' % (origin.port, i), timeout=10)
                       for i in range(5)]
            elapsed = time.time() - started
            self.assertEqual([(r.returncode, r.stdout) for r in results], [(0, body)] * 5,
                             'answered in %.1f s: %r' % (elapsed, [r.stderr for r in results]))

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

    def test_user_proxy_settings_point_here_while_running_and_come_back_exactly(self):
        # The user's own values: none of their names resolves, so a program
        # that followed them could reach nothing outside this machine.
        seed_user_proxy(self, USER_PROXY)
        upstream = Origin(response=simple_response(b'through hushnet\n'))
        self.addCleanup(upstream.close)
        # Requests go on to the test's upstream proxy: no name is resolved.
        settings = {'systemProxy': 1, 'useProxy': 1, 'proxyHost': '127.0.0.1',
                    'proxyPort': upstream.port}
        with Proxy(settings) as proxy:
            address = 'http://127.0.0.1:%d/hushnet.pac' % proxy.port
            wait_for_values(dict(USER_PROXY, AutoConfigURL=address))

            # A WinINet program that follows the user's settings.
            code, out = probe('fetch', 'http://%s/wininet' % harness.UNKNOWN_HOST)
            seen = [r for r in upstream.received if b'/wininet ' in r]
            if seen:
                self.assertEqual((code, out), (0, 'through hushnet'))
                self.assertTrue(seen[0].startswith(
                    b'GET http://%s/wininet HTTP/1.0\r\n' % harness.UNKNOWN_HOST.encode()), seen[0])
            else:
                print('\nWine\'s WinINet did not follow the PAC file (fetch exit %d)' % code)

            self.assertEqual(probe('command', IDM_CLOSE)[0], 0)
            self.assertEqual(proxy.proc.wait(timeout=60), 0)
        self.assertEqual(inet_values(), USER_PROXY)

        # Ended without Close (killed): the address stays, and its DIRECT
        # fallback keeps browsers working; the next start on another port
        # keeps the user's values, and its Close puts them back.
        with Proxy(settings) as crashed:
            wait_for_values(dict(USER_PROXY, AutoConfigURL='http://127.0.0.1:%d/hushnet.pac'
                                 % crashed.port))
        self.assertEqual(inet_values()['AutoConfigURL'],
                         'http://127.0.0.1:%d/hushnet.pac' % crashed.port)
        with Proxy(settings, fresh=False) as again:
            wait_for_values(dict(USER_PROXY, AutoConfigURL='http://127.0.0.1:%d/hushnet.pac'
                                 % again.port))
            self.assertEqual(probe('command', IDM_CLOSE)[0], 0)
            self.assertEqual(again.proc.wait(timeout=60), 0)
        self.assertEqual(inet_values(), USER_PROXY)


INET_KEY = r'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
INET_NAMES = ('AutoConfigURL', 'ProxyEnable', 'ProxyServer', 'ProxyOverride')
USER_PROXY = {'AutoConfigURL': 'http://%s/proxy.pac' % harness.UNKNOWN_HOST, 'ProxyEnable': 1,
              'ProxyServer': '%s:3128' % harness.UNKNOWN_HOST, 'ProxyOverride': None}


def inet_values():
    """The user's four proxy values (None: missing)."""
    result = subprocess.run([harness.WINE_RUN, 'reg', 'query', INET_KEY], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    found = {}
    for line in result.stdout.decode('latin-1').splitlines():
        parts = line.strip().split('    ')
        if len(parts) >= 2 and parts[0] in INET_NAMES:
            data = parts[2] if len(parts) > 2 else ''
            found[parts[0]] = int(data, 16) if parts[1] == 'REG_DWORD' else data
    return {name: found.get(name) for name in INET_NAMES}


def wait_for_values(expected, timeout=30):
    deadline = time.time() + timeout
    while True:
        now = inet_values()
        if now == expected or time.time() > deadline:
            break
        time.sleep(0.2)
    assert now == expected, (now, expected)


def seed_user_proxy(testcase, values):
    """Writes the user's proxy values (None: removed); the test's end takes
    them away again."""
    lines = ['REGEDIT4', '', '[%s]' % INET_KEY]
    for name, value in values.items():
        if value is None:
            lines.append('"%s"=-' % name)
        else:
            lines.append(harness._reg_value(name, value))
    folder = tempfile.mkdtemp(prefix='hushnet-inet-')
    testcase.addCleanup(shutil.rmtree, folder, True)
    reg = os.path.join(folder, 'inet.reg')
    with open(reg, 'w', newline='') as f:
        f.write('\r\n'.join(lines) + '\r\n')
    subprocess.run([harness.WINE_RUN, 'reg', 'import', harness.native_path(reg)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    for name in INET_NAMES:
        testcase.addCleanup(subprocess.run, [harness.WINE_RUN, 'reg', 'delete', INET_KEY, '/v', name, '/f'],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=60)


if __name__ == '__main__':
    unittest.main()

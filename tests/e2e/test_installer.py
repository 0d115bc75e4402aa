"""The Windows setup as a user or a script runs it: built from the
program just compiled (tools/make-setup.sh) and run silently (/S, /D=) in
the run's Wine prefix (every Windows test takes its turn at the registry, so
no other copy of the program runs meanwhile); the installed program started
from its folder and used through its port; the setup run again over the
running program, and the uninstaller run silently over it too. What belongs
to the user (the settings key and the filter file beside the program) must
survive both."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import GIF, UNKNOWN_HOST, Origin, free_port, raw_exchange, simple_response
from test_windows_app import INET_NAMES, inet_values, seed_user_proxy, wait_for_values

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_SETUP = os.path.join(HERE, '..', '..', 'tools', 'make-setup.sh')

UNINSTALL_KEY = r'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Hushnet'
RUN_KEY = r'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run'
SETTINGS_KEY = harness.SETTINGS_KEY
PROGRAM_FILES = ('hushnet.exe', 'uninstall.exe')

RULE_FILE = ('Hushnet Filter File 0\r\n\r\n'
             'exact=1\r\nhost=%s\r\npathExact=\r\npathStart=\r\npathEnd=\r\n' % UNKNOWN_HOST).encode()


def wine(*args, timeout=120, capture=True):
    """Runs a Wine command to its end. A GUI program's output is not
    captured: the desktop process it may start inherits the pipes and would
    keep them open long after the program has ended."""
    # No menu entries on the Linux side for the shortcuts the setup makes.
    env = dict(os.environ, WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d')
    out = subprocess.PIPE if capture else subprocess.DEVNULL
    return subprocess.run([harness.WINE_RUN] + list(args), stdin=subprocess.DEVNULL,
                          stdout=out, stderr=out, env=env, timeout=timeout)


def reg_values(key):
    """The values of a registry key as {name: text or int}; None when the key
    does not exist."""
    result = wine('reg', 'query', key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode('latin-1').splitlines():
        m = re.match(r'^    (.+?)    (REG_[A-Z_]+)(?:    (.*))?$', line)
        if m:
            name, kind, data = m.group(1), m.group(2), m.group(3) or ''
            values[name] = int(data, 16) if kind == 'REG_DWORD' else data
    return values


def import_settings(directory, settings, delete_first=False):
    reg = os.path.join(directory, 'settings.reg')
    with open(reg, 'w', newline='') as f:
        f.write(harness.regedit4(settings, delete_first=delete_first))
    result = wine('reg', 'import', harness.native_path(reg))
    assert result.returncode == 0, result.stderr


def tree(folder):
    """Relative names of the files below folder (dot files left out)."""
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in files:
            if not name.startswith('.'):
                found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def end(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait(timeout=30)


def wait_for(predicate, timeout=60, what='condition'):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise AssertionError('timed out waiting for %s' % what)


class Installed:
    """The installed hushnet.exe, started by its Windows path as the Start
    menu or the Run value would start it."""

    def __init__(self, windows_exe, port):
        self.port = port
        self.proc = subprocess.Popen([harness.WINE_RUN, windows_exe], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError('the installed program ended at start-up (%s)'
                                     % self.proc.returncode)
            try:
                raw_exchange(port, b'', timeout=2, shut=True)
                return
            except OSError:
                time.sleep(0.1)
        raise AssertionError('the installed program did not start listening on %d' % port)

    def request(self, data):
        return raw_exchange(self.port, data, shut=False)

    def ended(self, timeout=30):
        """Its exit code once it has ended on its own (None if it did not)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None


@unittest.skipUnless(harness.WINDOWS, 'the setup is for the Windows build')
class WindowsSetup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_binary(cls)
        cls.out = tempfile.mkdtemp(prefix='hushnet-setup-')
        made = subprocess.run([MAKE_SETUP, os.path.dirname(harness.BIN), cls.out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if made.returncode != 0:
            shutil.rmtree(cls.out, ignore_errors=True)
            raise AssertionError('the setup did not build: %s' % made.stderr.decode())
        cls.setup = made.stdout.decode().strip().splitlines()[-1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def setUp(self):
        self.wine_prefix = os.environ.get('WINEPREFIX', '')
        if not os.path.isdir(self.wine_prefix):
            self.skipTest('no Wine prefix (run through tools/with-wine)')
        self.work = tempfile.mkdtemp(prefix='hushnet-setup-work-')
        self.addCleanup(shutil.rmtree, self.work, True)
        users = os.path.join(self.wine_prefix, 'drive_c', 'users')
        self.user = next(u for u in sorted(os.listdir(users)) if u.lower() != 'public')
        self.shortcut = os.path.join(users, self.user, 'AppData', 'Roaming', 'Microsoft',
                                     'Windows', 'Start Menu', 'Programs', 'Hushnet.lnk')
        # What a failed test may leave behind is not left to the next test.
        self.addCleanup(wine, 'reg', 'delete', RUN_KEY, '/v', 'Hushnet', '/f')
        self.addCleanup(wine, 'reg', 'delete', UNINSTALL_KEY, '/f')
        self.addCleanup(lambda: os.path.exists(self.shortcut) and os.remove(self.shortcut))
        # Settings of the run's prefix belong to other tests: start from none.
        self.port = free_port()
        import_settings(self.work, {'port': self.port, 'useTunnel': 0, 'useProxy': 0,
                                    'enabled': 1}, delete_first=True)

    def unix_path(self, windows_path):
        """Where a C: path of the prefix lies on the Linux side."""
        drive, _, rest = windows_path.partition(':')
        assert drive.upper() == 'C', windows_path
        return os.path.join(self.wine_prefix, 'drive_c', *[p for p in rest.split('\\') if p])

    def start_installed(self, folder):
        program = Installed(folder + '\\hushnet.exe', self.port)
        self.addCleanup(end, program.proc)
        return program

    def installs_into(self, folder):
        self.addCleanup(shutil.rmtree, self.unix_path(folder), True)
        return self.unix_path(folder)

    def run_setup(self, *args, lists=False):
        # Without /NOLISTS the setup subscribes to real lists, which the
        # installed program would fetch: only the test of that choice keeps
        # it, and starts no program.
        more = () if lists else ('/NOLISTS',)
        self.assertEqual(wine(self.setup, '/S', *(more + args), capture=False).returncode, 0)

    def uninstall(self, folder):
        # The uninstaller copies itself away and returns at once; it has
        # finished when its entry and its own file are gone.
        windows_uninstaller = folder + '\\uninstall.exe'
        self.assertEqual(wine(windows_uninstaller, '/S', capture=False).returncode, 0)
        unix_uninstaller = self.unix_path(windows_uninstaller)
        wait_for(lambda: not os.path.exists(unix_uninstaller) and reg_values(UNINSTALL_KEY) is None,
                 what='the uninstaller to finish')

    def assert_installed(self, folder):
        unix = self.unix_path(folder)
        build = os.path.dirname(harness.BIN)
        expected = {os.path.join(top, name) for top in ('help', 'images')
                    for name in tree(os.path.join(build, top))}
        self.assertEqual(tree(unix) - {'_hushnet.hff'}, expected | set(PROGRAM_FILES))
        with open(harness.BIN, 'rb') as a, open(os.path.join(unix, 'hushnet.exe'), 'rb') as b:
            self.assertTrue(a.read() == b.read(), 'the installed hushnet.exe is not the built one')

        with open(self.shortcut, 'rb') as f:
            link = f.read().lower()
        target = (folder + '\\hushnet.exe').lower()
        self.assertTrue(target.encode('latin-1') in link or target.encode('utf-16-le') in link,
                        'the shortcut does not point at %s' % target)

        self.assertEqual(reg_values(RUN_KEY).get('Hushnet'), '"%s\\hushnet.exe"' % folder)

        entry = reg_values(UNINSTALL_KEY)
        size = entry.pop('EstimatedSize', 0)
        self.assertEqual(entry, {
            'DisplayName': 'Hushnet',
            'DisplayVersion': self.version(),
            'Publisher': 'Larkspire',
            'InstallLocation': folder,
            'DisplayIcon': folder + '\\hushnet.exe,0',
            'UninstallString': '"%s\\uninstall.exe"' % folder,
            'QuietUninstallString': '"%s\\uninstall.exe" /S' % folder,
            'NoModify': 1,
            'NoRepair': 1,
        })
        on_disk = sum(os.path.getsize(os.path.join(unix, f)) for f in tree(unix)) // 1024
        self.assertTrue(on_disk * 0.9 <= size <= on_disk * 1.1 + 16, (size, on_disk))

    @staticmethod
    def version():
        with open(os.path.join(HERE, '..', '..', 'CMakeLists.txt')) as f:
            return re.search(r'project\(Hushnet VERSION ([0-9.]+)', f.read()).group(1)

    def test_install_upgrade_over_the_running_program_and_uninstall_keep_the_users_rules(self):
        folder = r'C:\Apps\Hushnet'
        unix = self.installs_into(folder)
        self.run_setup('/D=' + folder)
        self.assert_installed(folder)

        body = b'through the installed program\n'
        with Origin(response=simple_response(body)) as origin:
            program = self.start_installed(folder)
            answer = program.request(b'GET http://127.0.0.1:%d/page HTTP/1.0\r\n\r\n' % origin.port)
            self.assertTrue(answer.endswith(b'\r\n\r\n' + body), answer[:200])
            # Its help pages come from the help folder installed beside it.
            with open(os.path.join(unix, 'help', 'Hushnet.html'), 'rb') as f:
                help_page = f.read()
            self.assertIn(help_page, program.request(b'GET / HTTP/1.0\r\n\r\n'))

            # The user's own: a rule in the filter file beside the program and
            # a setting in the settings key.
            rules = os.path.join(unix, '_hushnet.hff')
            with open(rules, 'wb') as f:
                f.write(RULE_FILE)
            import_settings(self.work, {'viaType': 1, 'viaText': 'kept-by-setup'})

            # An upgrade without /D goes where the last install went and
            # closes the running copy the way its tray menu does.
            self.run_setup()
            self.assertEqual(program.ended(), 0)
            self.assert_installed(folder)
            with open(rules, 'rb') as f:
                self.assertEqual(f.read(), RULE_FILE)

            program = self.start_installed(folder)
            blocked = program.request(b'GET http://%s/ HTTP/1.0\r\n\r\n' % UNKNOWN_HOST.encode())
            self.assertTrue(blocked.endswith(b'\r\n\r\n' + GIF), blocked[:200])
            program.request(b'GET http://127.0.0.1:%d/again HTTP/1.0\r\n\r\n' % origin.port)
            self.assertIn(b'\r\nVia: kept-by-setup\r\n', origin.wait(2)[1])

            # Uninstalling closes the running copy as well.
            self.uninstall(folder)
            self.assertEqual(program.ended(), 0)

        self.assertEqual(sorted(os.listdir(unix)), ['_hushnet.hff'])
        with open(rules, 'rb') as f:
            self.assertEqual(f.read(), RULE_FILE)
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertNotIn('Hushnet', reg_values(RUN_KEY) or {})
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        settings = reg_values(SETTINGS_KEY)
        self.assertEqual((settings['viaType'], settings['viaText']), (1, 'kept-by-setup'))

    def test_default_folder_a_start_at_sign_in_switched_off_stays_off_and_an_empty_folder_goes(self):
        folder = r'C:\users\%s\AppData\Local\Programs\Hushnet' % self.user
        self.installs_into(folder)
        self.run_setup()
        self.assert_installed(folder)

        self.assertEqual(wine('reg', 'delete', RUN_KEY, '/v', 'Hushnet', '/f').returncode, 0)
        self.run_setup()
        self.assertNotIn('Hushnet', reg_values(RUN_KEY) or {})
        self.assertEqual(reg_values(UNINSTALL_KEY)['InstallLocation'], folder)

        self.uninstall(folder)
        self.assertFalse(os.path.exists(self.unix_path(folder)))
        self.assertFalse(os.path.exists(self.shortcut))

    def test_the_block_lists_choice_subscribes_by_short_name_and_an_upgrade_keeps_the_users_lists(self):
        lists_key = SETTINGS_KEY + r'\lists'
        self.addCleanup(wine, 'reg', 'delete', lists_key, '/f')
        folder = r'C:\Apps\Lists'
        self.installs_into(folder)
        # The program is never started here. Should anything start it all
        # the same (Wine running the sign-in entry), its downloads go to an
        # upstream proxy on a loopback port where nothing listens: no real
        # list address is ever reached or even resolved.
        import_settings(self.work, {'useProxy': 1, 'proxyHost': '127.0.0.1',
                                    'proxyPort': harness.unused_port()})
        self.run_setup('/D=' + folder, lists=True)
        wine('reg', 'delete', RUN_KEY, '/v', 'Hushnet', '/f')
        self.assertEqual(reg_values(lists_key + r'\1'),
                         {'name': 'easylist', 'source': 'easylist', 'file': 'easylist.txt'})
        self.assertEqual(reg_values(lists_key + r'\2')['source'], 'easyprivacy')
        # The user removed one: an upgrade does not bring it back.
        self.assertEqual(wine('reg', 'delete', lists_key + r'\2', '/f').returncode, 0)
        self.run_setup(lists=True)
        wine('reg', 'delete', RUN_KEY, '/v', 'Hushnet', '/f')
        self.assertIsNone(reg_values(lists_key + r'\2'))
        self.uninstall(folder)
        # Unticked (/NOLISTS), no list is written.
        self.assertEqual(wine('reg', 'delete', lists_key, '/f').returncode, 0)
        self.run_setup('/D=' + folder)
        self.assertIsNone(reg_values(lists_key))
        self.uninstall(folder)

    def test_a_copy_that_does_not_close_stops_the_setup_before_it_changes_anything(self):
        probe = os.path.join(os.path.dirname(harness.BIN), 'hushnet_probe.exe')
        if not os.path.exists(probe):
            self.skipTest('hushnet_probe.exe is not built')
        folder = r'C:\Apps\Stuck'
        unix = self.installs_into(folder)
        stuck = subprocess.Popen([harness.WINE_RUN, probe, 'hold', '60'], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end, stuck)
        wait_for(lambda: wine(probe, 'count').stdout.strip() == b'1', what='the stand-in window')

        # Silent mode cannot ask; it stops with the code of a setup aborted.
        self.assertEqual(wine(self.setup, '/S', '/D=' + folder, capture=False).returncode, 2)
        self.assertIsNone(stuck.poll(), 'the stand-in was ended instead of asked')
        self.assertFalse(os.path.exists(os.path.join(unix, 'hushnet.exe')))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_browsers_choice_and_the_uninstaller_puts_the_users_proxy_values_back(self):
        # None of these names resolves: nothing could leave the machine.
        user = {'AutoConfigURL': 'http://%s/corp.pac' % UNKNOWN_HOST, 'ProxyEnable': 0,
                'ProxyServer': None, 'ProxyOverride': '<local>'}
        seed_user_proxy(self, user)
        folder = r'C:\Apps\Browsers'
        self.installs_into(folder)
        self.run_setup('/D=' + folder)
        # The choice is ticked: Hushnet's switch is on.
        self.assertEqual(reg_values(SETTINGS_KEY).get('systemProxy'), 1)

        program = self.start_installed(folder)
        wait_for_values(dict(user, AutoConfigURL='http://127.0.0.1:%d/hushnet.pac' % self.port))
        # Ended without Close: the address stays, the kept copy with it.
        end(program.proc)
        self.assertEqual(inet_values()['AutoConfigURL'], 'http://127.0.0.1:%d/hushnet.pac' % self.port)

        # An upgrade keeps a switch the user turned off.
        import_settings(self.work, {'systemProxy': 0})
        self.run_setup()
        self.assertEqual(reg_values(SETTINGS_KEY).get('systemProxy'), 0)

        self.uninstall(folder)
        self.assertEqual(inet_values(), user)
        self.assertIsNone(reg_values(SETTINGS_KEY + r'\userProxy'))


if __name__ == '__main__':
    unittest.main()

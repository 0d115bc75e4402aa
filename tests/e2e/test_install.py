"""What `make install` lays out (it builds, then runs tools/install.sh, as
this test does with the program under test): the program with help/ and
images/ beside it, a link in bin/, the manual page made from --help, the
user service; and the installed program runs from there.

Native build only. No service manager runs here: the unit file is checked
with systemd-analyze when that is present.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import Proxy

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
INSTALL = os.path.join(TOP, 'tools', 'install.sh')


@unittest.skipIf(harness.WINDOWS, 'the Windows program is packed by make dist')
class Install(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)
        self.tmp = tempfile.mkdtemp(prefix='hushnet-install-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def install(self, prefix, destdir=''):
        env = dict(os.environ, PREFIX=prefix, DESTDIR=destdir)
        return subprocess.run([INSTALL, os.path.dirname(harness.BIN)], env=env,
                              capture_output=True, text=True, timeout=120)

    def test_staged_layout_and_the_installed_program_runs_from_it(self):
        prefix = '/opt/hushnet-test'
        dest = os.path.join(self.tmp, 'stage')
        r = self.install(prefix, dest)
        self.assertEqual(0, r.returncode, r.stderr)
        root = dest + prefix
        files = sorted(os.path.relpath(os.path.join(d, f), root)
                       for d, _, names in os.walk(root) for f in names)
        for expected in ('bin/hushnet', 'lib/hushnet/hushnet', 'lib/hushnet/help/Hushnet.html',
                         'lib/hushnet/help/general/general.html',
                         'lib/hushnet/images/internal-gopher-text.gif',
                         'share/man/man1/hushnet.1', 'share/systemd/user/hushnet.service'):
            self.assertIn(expected, files)
        self.assertFalse(os.path.exists(prefix), 'wrote outside DESTDIR')
        self.assertEqual('../lib/hushnet/hushnet', os.readlink(os.path.join(root, 'bin/hushnet')))

        with open(os.path.join(root, 'share/systemd/user/hushnet.service')) as f:
            unit = f.read().splitlines()
        for line in ('ExecStart=/opt/hushnet-test/bin/hushnet', 'Restart=on-failure',
                     'ExecReload=/bin/kill -HUP $MAINPID', 'WantedBy=default.target'):
            self.assertIn(line, unit)

        # The manual page says what --help says, and renders without a warning.
        program = os.path.join(root, 'bin', 'hushnet')
        man = subprocess.run(['man', '--warnings', '-l', os.path.join(root, 'share/man/man1/hushnet.1')],
                             capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, MANWIDTH='200', MAN_KEEP_FORMATTING=''))
        self.assertEqual(('', 0), (man.stderr, man.returncode))
        page = ' '.join(man.stdout.split())
        for part in ('hushnet filters add HOST PATH', 'SIGHUP makes it read both at once',
                     'CHANGES WHILE THE PROXY RUNS', 'config get prints a text as it is stored'):
            self.assertIn(part, page)
        version = subprocess.run([program, '--version'], capture_output=True, text=True, timeout=30)
        self.assertIn(version.stdout.strip(), man.stdout)

        # Run from there, it serves its help pages from the folder beside it.
        proxy = Proxy()
        proxy.program = program
        with proxy:
            answer = proxy.request(b'GET / HTTP/1.0\r\n\r\n')
        # The build's copy: this edition's parts of the page.
        with open(os.path.join(os.path.dirname(harness.BIN), 'help', 'Hushnet.html'), 'rb') as f:
            self.assertTrue(answer.startswith(b'HTTP/1.0 200'), answer[:200])
            self.assertTrue(answer.endswith(f.read()))

    def test_unit_file_passes_systemd_analyze(self):
        analyze = shutil.which('systemd-analyze')
        if not analyze:
            self.skipTest('systemd-analyze is not installed')
        prefix = os.path.join(self.tmp, 'prefix')
        r = self.install(prefix)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn('systemctl --user enable --now hushnet', r.stdout)
        # The real paths, so the program and man:hushnet(1) are looked up too.
        v = subprocess.run([analyze, 'verify', os.path.join(prefix, 'share/systemd/user/hushnet.service')],
                           capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, MANPATH=os.path.join(prefix, 'share/man')))
        self.assertEqual((0, ''), (v.returncode, v.stderr.strip()))

    def test_prefix_a_unit_file_cannot_name_is_refused(self):
        for prefix in ('relative/path', os.path.join(self.tmp, 'with space'),
                       os.path.join(self.tmp, '100%')):
            with self.subTest(prefix=prefix):
                r = self.install(prefix)
                self.assertEqual(1, r.returncode)
                self.assertIn('PREFIX', r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, 'with space')))


if __name__ == '__main__':
    unittest.main()

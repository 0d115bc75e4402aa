"""The Linux command line of the built program: rules and settings written
by `hushnet filters ...` and `hushnet config set ...` are what the proxy
uses at its next start (test_live_changes: and while it runs); words that
name no command start nothing.

Native build only (the Windows program manages them in its property sheet).
Every run uses a settings store in a fresh temporary folder.
"""

import http.client
import http.server
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get('HUSHNET_BIN')
TARGET = os.environ.get('HUSHNET_TARGET', 'native')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Origin(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Origin.seen.append(self.path)
        body = b'from the origin'
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@unittest.skipUnless(BIN and TARGET == 'native', 'needs the native build (HUSHNET_BIN)')
class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='hushnet-cli-')
        self.env = dict(os.environ, HUSHNET_REGISTRY=os.path.join(self.dir, 'registry.reg'))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def hushnet(self, *args):
        return subprocess.run([BIN] + list(args), env=self.env, capture_output=True,
                              text=True, timeout=30)

    def test_help_and_rejected_value(self):
        r = self.hushnet('--help')
        self.assertEqual(0, r.returncode)
        self.assertIn('hushnet filters add HOST PATH', r.stdout)
        r = self.hushnet('config', 'set', 'port', '70000')
        self.assertEqual(1, r.returncode)
        self.assertIn('1 to 65535', r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'registry.reg')))
        r = self.hushnet('filters', 'frobnicate')
        self.assertEqual(2, r.returncode)

    def test_version_is_the_projects_and_unknown_words_start_nothing(self):
        top = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
        with open(os.path.join(top, 'CMakeLists.txt')) as f:
            version = re.search(r'project\(Hushnet VERSION ([0-9.]+)', f.read()).group(1)
        r = self.hushnet('--version')
        self.assertEqual((0, 'hushnet %s\n' % version), (r.returncode, r.stdout))

        port = free_port()
        self.assertEqual(0, self.hushnet('config', 'set', 'port', str(port)).returncode)
        for word in ('typo', '--verbose', '-d'):
            # A server would still run when the time-out ends.
            r = self.hushnet(word)
            self.assertEqual(2, r.returncode, word)
            self.assertIn('"%s"' % word, r.stderr.splitlines()[0])
            self.assertIn('Usage:', r.stderr)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(('127.0.0.1', port), timeout=2).close()

    def test_rules_and_port_apply_at_next_start(self):
        origin = http.server.HTTPServer(('127.0.0.1', 0), Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.server_close)
        self.addCleanup(origin.shutdown)
        oport = origin.server_address[1]
        pport = free_port()

        self.assertEqual(0, self.hushnet('config', 'set', 'port', str(pport)).returncode)
        r = self.hushnet('filters', 'add', '127.0.0.1', '/ads/...gif')
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, '_hushnet.hff')))

        proxy = subprocess.Popen([BIN], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(proxy.wait, 10)
        self.addCleanup(proxy.terminate)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(('127.0.0.1', pport), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or proxy.poll() is not None:
                    self.fail('the proxy did not start listening on its configured port')
                time.sleep(0.05)

        def through_proxy(path):
            conn = http.client.HTTPConnection('127.0.0.1', pport, timeout=10)
            try:
                conn.request('GET', 'http://127.0.0.1:%d%s' % (oport, path))
                resp = conn.getresponse()
                return resp.status, resp.read()
            finally:
                conn.close()

        Origin.seen = []
        status, blocked = through_proxy('/ads/banner.gif')
        self.assertEqual(200, status)
        self.assertEqual(42, len(blocked))
        self.assertTrue(blocked.startswith(b'GIF89a'))
        self.assertEqual((200, b'from the origin'), through_proxy('/page.txt'))
        self.assertEqual(['/page.txt'], Origin.seen)

    def test_commands_at_the_same_time_keep_every_change(self):
        # Each round starts two rule additions, two settings changes, two
        # list subscriptions and an allowed site at once; every one of them
        # must be in the store afterwards, with the rules in the filter file
        # and with the rules in the settings store. The two lists of a round
        # are files of the same name in two folders, so both want the same
        # name and copy file: each must keep a copy of its own.
        rounds = 30
        for mode in ('filter file', 'settings store'):
            with self.subTest(mode=mode):
                self.tearDown()
                self.setUp()
                if mode == 'settings store':
                    self.assertEqual(0, self.hushnet('config', 'set', 'filterFile', '').returncode)
                sources = {}
                for i in range(rounds):
                    for side in 'ab':
                        folder = os.path.join(self.dir, 'from-%s%d' % (side, i))
                        os.mkdir(folder)
                        source = os.path.join(folder, 'list.txt')
                        rule = '||%s%d.ads.example^\n' % (side, i)
                        with open(source, 'w') as f:
                            f.write(rule)
                        sources[source] = rule
                for i in range(rounds):
                    commands = [('filters', 'add', 'a%d.example' % i, '/x'),
                                ('filters', 'add', 'b%d.example' % i, '/x'),
                                ('config', 'set', 'proxyHost', 'p%d.example' % i),
                                ('config', 'set', 'tunnelHost', 't%d.example' % i),
                                ('lists', 'add', os.path.join(self.dir, 'from-a%d' % i, 'list.txt')),
                                ('lists', 'add', os.path.join(self.dir, 'from-b%d' % i, 'list.txt')),
                                ('allow', 'add', 's%d.example' % i)]
                    running = [subprocess.Popen([BIN] + list(c), env=self.env,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.PIPE, text=True)
                               for c in commands]
                    for c, p in zip(commands, running):
                        _, err = p.communicate(timeout=30)
                        self.assertEqual(0, p.returncode, (c, err))
                listed = self.hushnet('filters', 'list').stdout
                self.assertIn('(%d rules in the %s' % (2 * rounds, mode), listed)
                for i in range(rounds):
                    self.assertIn('http://a%d.example/x\n' % i, listed)
                    self.assertIn('http://b%d.example/x\n' % i, listed)
                last = rounds - 1
                self.assertEqual('p%d.example\n' % last, self.hushnet('config', 'get', 'proxyHost').stdout)
                self.assertEqual('t%d.example\n' % last, self.hushnet('config', 'get', 'tunnelHost').stdout)
                allowed = self.hushnet('allow').stdout.split()
                self.assertEqual(sorted('s%d.example' % i for i in range(rounds)), sorted(allowed))
                lists = self.hushnet('lists').stdout
                shown = re.findall(r'^ +\d+  (\S+)  1 rule  updated .*\n +(\S+)$', lists, re.M)
                self.assertEqual(sorted(sources), sorted(source for _, source in shown), lists)
                self.assertEqual(len(shown), len({name for name, _ in shown}), lists)
                # One copy per list, holding that list's own rules, and no
                # copy left over from the fetching.
                folder = re.search(r'^\(copies kept in (.*)\)$', lists, re.M).group(1)
                copies = sorted(os.listdir(folder))
                self.assertEqual(2 * rounds, len(copies), copies)
                held = []
                for name in copies:
                    with open(os.path.join(folder, name)) as f:
                        held.append(f.read())
                self.assertEqual(sorted(sources.values()), sorted(held))


if __name__ == '__main__':
    unittest.main()

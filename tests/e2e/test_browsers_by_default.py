"""What a browser meets with no setup of its own, on both builds: the proxy
auto-configuration file (its answer, and what its script chooses, run in
node's JavaScript engine with the PAC helper functions), https straight to
the site with the built-in settings, the page a blocked page load gets and
the image every other blocked request gets, the history marks of blocked
requests, and (Linux) the history printed only when asked."""

import os
import shutil
import subprocess
import tempfile
import unittest

from browsing import TlsSite
from harness import GIF, UNKNOWN_HOST, WINDOWS, Origin, Proxy, require_binary, split_response

# The helpers a browser gives a PAC script, as far as ours uses them.
PAC_RUNNER = r'''
const fs = require('fs');
function isPlainHostName(h) { return h.indexOf('.') < 0; }
function dnsDomainIs(h, d) { return h.length >= d.length && h.substring(h.length - d.length) === d; }
function shExpMatch(s, p) { return new RegExp('^' + p.replace(/[.+^${}()|[\]\\]/g, '\\$&')
                                   .replace(/\*/g, '.*').replace(/\?/g, '.') + '$').test(s); }
function dnsResolve() { throw new Error('the script must not resolve names'); }
function isInNet() { throw new Error('the script must not resolve names'); }
eval(fs.readFileSync(process.argv[2], 'latin1'));
for (const host of process.argv.slice(3)) console.log(FindProxyForURL('http://' + host + '/', host));
'''


def node():
    return shutil.which('node') or shutil.which('nodejs')


class PacFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.proxy = Proxy()
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def test_served_at_its_three_addresses_and_as_a_proxy_request(self):
        p = self.proxy.port
        requests = [b'GET /hushnet.pac HTTP/1.0\r\n\r\n', b'GET /proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n',
                    b'GET /wpad.dat HTTP/1.0\r\n\r\n',
                    b'GET http://127.0.0.1:%d/hushnet.pac HTTP/1.0\r\n\r\n' % p]
        answers = [self.proxy.request(r) for r in requests]
        status, headers, body = split_response(answers[0])
        self.assertEqual(status, 'HTTP/1.0 200 OK')
        self.assertEqual(headers['content-type'], 'application/x-ns-proxy-autoconfig')
        self.assertEqual(int(headers['content-length']), len(body))
        self.assertIn(b'"PROXY 127.0.0.1:%d; DIRECT"' % p, body)
        for other in answers[1:]:
            self.assertEqual(other, answers[0])

    def test_what_the_script_chooses(self):
        if not node():
            self.skipTest('node is not installed')
        body = split_response(self.proxy.request(b'GET /hushnet.pac HTTP/1.0\r\n\r\n'))[2]
        folder = tempfile.mkdtemp(prefix='hushnet-pac-')
        self.addCleanup(shutil.rmtree, folder, True)
        script, runner = os.path.join(folder, 'hushnet.pac'), os.path.join(folder, 'run.js')
        with open(script, 'wb') as f:
            f.write(body)
        with open(runner, 'w') as f:
            f.write(PAC_RUNNER)
        through = 'PROXY 127.0.0.1:%d; DIRECT' % self.proxy.port
        rows = [('www.example.com', through), ('ads.example.co.uk', through),
                ('93.184.216.34', through), ('127.example.com', through),
                ('LOCALHOST', 'DIRECT'), ('localhost', 'DIRECT'), ('app.localhost', 'DIRECT'),
                ('intranet', 'DIRECT'), ('127.0.0.1', 'DIRECT'), ('127.1.2.3', 'DIRECT'),
                ('::1', 'DIRECT'), ('[::1]', 'DIRECT')]
        out = subprocess.run([node(), runner, script] + [h for h, _ in rows], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(list(zip([h for h, _ in rows], out.stdout.splitlines())), rows)


class HttpsByDefaultTest(unittest.TestCase):
    def test_connect_goes_straight_to_the_site_with_the_built_in_settings(self):
        require_binary(self)
        site = TlsSite('127.0.0.1', {'/secure.html': (200, 'text/html', '<h1>over TLS</h1>')})
        self.addCleanup(site.close)
        # Nothing stored about the tunnel, the upstream proxy or filtering.
        with Proxy({'useTunnel': None, 'useProxy': None, 'enabled': None}) as proxy:
            got = proxy.curl('-k', site.url('/secure.html'))
            self.assertEqual((got.returncode, got.stdout), (0, b'<h1>over TLS</h1>'), got.stderr)
            self.assertEqual([r.path for r in site.requests()], ['/secure.html'])


RULES = [('ads.invalid', False, '', '', ''),        # the whole host
         (UNKNOWN_HOST, False, '', 'page.html', '')]   # page.html, any query


class BlockedAnswersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.proxy = Proxy(filters=RULES)
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def ask(self, url, *headers):
        head = 'GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n' % (url, ''.join(h + '\r\n' for h in headers))
        return self.proxy.request(head.encode('latin-1'))

    def test_a_page_load_gets_the_page_and_everything_else_the_image(self):
        rows = [
            # headers, page expected
            (['Sec-Fetch-Dest: document', 'Accept: text/html,application/xhtml+xml'], True),
            (['Accept: text/html,application/xhtml+xml;q=0.9'], True),
            (['Sec-Fetch-Dest: image', 'Accept: text/html'], False),
            (['Sec-Fetch-Dest: iframe', 'Accept: text/html'], False),
            (['Accept: image/avif,image/webp,*/*'], False),
            ([], False),
        ]
        url = 'http://%s/page.html?q=<b>"x"&y' % UNKNOWN_HOST
        for headers, page in rows:
            with self.subTest(headers=headers):
                answer = self.ask(url, *headers)
                status, fields, body = split_response(answer)
                if not page:
                    self.assertEqual(answer, b'HTTP/1.0 200 OK\r\nContent-Length: 42\r\n'
                                             b'Content-Type: image/gif\r\n\r\n' + GIF)
                    continue
                self.assertEqual(status, 'HTTP/1.0 403 Forbidden')
                self.assertEqual(fields['content-type'], 'text/html; charset=utf-8')
                self.assertEqual(int(fields['content-length']), len(body))
                text = body.decode('utf-8')
                self.assertIn('<title>Blocked by Hushnet</title>', text)
                self.assertIn('http://%s/page.html?q=&lt;b&gt;&quot;x&quot;&amp;y' % UNKNOWN_HOST, text)
                self.assertIn('own filter rule <code>http://%s/page.html ... </code>' % UNKNOWN_HOST, text)
                self.assertNotIn('<b>"x"', text)
                for tag in ('<a ', '<form', '<script', '<img'):
                    self.assertNotIn(tag, text)

    def test_history_marks_blocked_requests(self):
        if WINDOWS:
            self.skipTest('the Windows history is drawn in the status window')
        with Origin() as origin:
            fetched = 'http://127.0.0.1:%d/kept' % origin.port
            self.ask(fetched)
            self.ask('http://ads.invalid/banner.gif')
            self.proxy.request(b'CONNECT ads.invalid:443 HTTP/1.1\r\nHost: ads.invalid:443\r\n\r\n')
            self.assertTrue(self.proxy.wait_history(fetched))
            # Each names the rule as the rule list shows it.
            for url in ('http://ads.invalid/banner.gif', 'ads.invalid:443'):
                self.assertEqual(self.proxy.wait_blocked(url),
                                 url + '  [blocked by rule http://ads.invalid/ ... ]')
            self.assertNotIn(fetched + '  [blocked', '\n'.join(self.proxy.history()))


@unittest.skipIf(WINDOWS, 'the Linux history switch')
class LinuxHistorySwitchTest(unittest.TestCase):
    def test_no_address_is_printed_unless_asked(self):
        require_binary(self)
        with Origin() as origin:
            url = 'http://127.0.0.1:%d/secret?q=1' % origin.port
            for asked in (False, True):
                with self.subTest(history=asked), Proxy(history=asked) as proxy:
                    self.assertEqual(proxy.curl(url).returncode, 0)
                    self.assertEqual(proxy.wait_history(url, timeout=1 if not asked else 5), asked)
                    if not asked:
                        self.assertEqual(proxy.history(), [])
                        # The status still goes to standard error.
                        self.assertIn('Hushnet enabled', proxy.stderr())


if __name__ == '__main__':
    unittest.main()

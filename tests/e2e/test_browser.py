"""A real browser through the proxy: headless Chromium (the system's),
driven by Playwright, with Hushnet as its only proxy for every address,
loopback included. The sites are small servers on loopback addresses of
their own (127.0.0.2 a news site, 127.0.0.3 an advertising host, 127.0.0.4
a site served over https) that record what reached them.

Cases: advertising images blocked by the filter rules, arriving as the
2 x 1 transparent GIF with the page's layout unchanged and listed in the
history; identifying headers hidden per Privacy setting and the Via
variants, as the site records them; a form POST; a large download; https
through CONNECT with the tunnel switched off; the help pages from the
proxy's own port scrolled to their topic; the error page for an unknown
host.

Screenshots of the pages land in $HUSHNET_SCREENSHOTS when it is set (the
ones in docs/ come from here), otherwise in a temporary folder.
"""

import hashlib
import json
import os
import random
import shutil
import tempfile
import unittest
import urllib.parse

from browsing import Browser, NamingProxy, Site, TlsSite, ensure_driver, loopback_addresses_work
from harness import BIN, GIF, UNKNOWN_HOST, WINDOWS, Proxy, myname, require_binary

NEWS, ADS, SECURE = '127.0.0.2', '127.0.0.3', '127.0.0.4'
TEST_HOSTS = ['127.0.0.1', NEWS, ADS, SECURE, UNKNOWN_HOST]

# The advertising host's banners and its promotion button are blocked; its
# sponsor logo is not (a rule names exactly what it blocks).
RULES = [
    (ADS, False, '', 'banners/', ''),          # PARTIAL: every path under banners/
    (ADS, True, 'promo/button.svg', '', ''),   # EXACT
]

BLOCKED_IMAGES = {'ad-top': '/banners/top.svg', 'ad-side': '/banners/side.svg',
                  'ad-button': '/promo/button.svg'}
KEPT_IMAGES = {'sponsor': (ADS, '/logo.svg', 160, 40), 'photo': (NEWS, '/photo.svg', 400, 200)}

DOWNLOAD = random.Random(9).randbytes(12 * 1024 * 1024 + 123)
GIF_SHA256 = hashlib.sha256(GIF).hexdigest()


def svg(width, height, fill, text, color='#fff', size=20):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">'
            '<rect width="100%%" height="100%%" fill="%s"/>'
            '<text x="50%%" y="50%%" fill="%s" font-family="sans-serif" font-size="%d" '
            'font-weight="bold" text-anchor="middle" dominant-baseline="middle">%s</text></svg>'
            % (width, height, fill, color, size, text))


def photo_svg():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200">'
            '<rect width="400" height="200" fill="#a8dadc"/>'
            '<circle cx="320" cy="60" r="30" fill="#ffd166"/>'
            '<polygon points="0,200 120,80 220,200" fill="#457b9d"/>'
            '<polygon points="140,200 270,100 400,200" fill="#1d3557"/></svg>')


def news_page(ads):
    a = ads.origin
    return '''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>The Daily Loopback</title>
<style>
 body { font-family: sans-serif; margin: 0; background: #f4f1ea; color: #222; }
 header { background: #1d3557; color: #fff; padding: 10px 24px; }
 header h1 { margin: 0; font-size: 28px; }
 #ad-top { display: block; margin: 12px auto; }
 .wrap { display: flex; gap: 24px; padding: 0 24px; }
 main { flex: 1; }
 aside { width: 160px; }
 aside img { display: block; margin-bottom: 12px; }
 footer { margin-top: 16px; padding: 10px 24px; color: #555; border-top: 1px solid #ccc; }
</style></head>
<body>
<header><h1>The Daily Loopback</h1></header>
<img id="ad-top" src="%(a)s/banners/top.svg" width="728" height="90" alt="">
<div class="wrap">
<main id="article">
<h2 id="headline">Proxy keeps the noise down</h2>
<img id="photo" src="/photo.svg" width="400" height="200" alt="Hills by a lake">
<p id="para1">Readers who put a small privacy proxy between their browser and the web
report calmer pages: the banners are gone, and the rest of the page stays where it was.</p>
<p><img id="ad-button" src="%(a)s/promo/button.svg" width="180" height="60" alt=""></p>
<p id="para2">The proxy answers each blocked picture with an invisible image of its own, so the
page keeps its shape while nothing is fetched from the advertising host.</p>
</main>
<aside>
<img id="ad-side" src="%(a)s/banners/side.svg" width="160" height="300" alt="">
<img id="sponsor" src="%(a)s/logo.svg" width="160" height="40" alt="Sponsor">
</aside>
</div>
<footer id="footer">The Daily Loopback &middot; served from 127.0.0.2</footer>
</body></html>
''' % {'a': a}


HEADERS_PAGE = '''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>headers</title></head><body>
<pre id="out"></pre>
<script>
// A browser sends no From: or UA-* of its own; the page adds them.
fetch('/echo', { headers: { 'From': 'reader@example.org', 'UA-CPU': 'x86', 'UA-Color': 'color24' } })
  .then(function (r) { return r.text(); })
  .then(function (t) { document.getElementById('out').textContent = t; document.title = 'echoed'; },
        function (e) { document.title = 'failed: ' + e; });
</script></body></html>
'''

FORM_PAGE = '''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Letters</title></head><body>
<form method="post" action="/submit">
<p><label>Name <input id="name" name="name"></label></p>
<p><label>Letter <textarea id="letter" name="letter"></textarea></label></p>
<p><label><input type="checkbox" name="print" value="yes" checked> print it</label></p>
<p><button id="send" type="submit">Send</button></p>
</form></body></html>
'''

DOWNLOAD_PAGE = '''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Files</title></head><body>
<a id="get" href="/files/report.bin">The report</a>
</body></html>
'''

SECURE_PAGE = '''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Secure loopback</title></head><body>
<h1>Over https</h1><img id="lock" src="/lock.svg" width="60" height="60" alt="">
</body></html>
'''


def echo(request):
    text = ''.join('%s: %s\n' % h for h in request.headers)
    return 200, 'text/plain', text


def submitted(request):
    fields = urllib.parse.parse_qs(request.body.decode('ascii'))
    page = ('<!DOCTYPE html><html><head><title>Received %d bytes</title></head><body>'
            '<h1 id="thanks">Thank you, %s</h1></body></html>'
            % (len(request.body), fields.get('name', ['?'])[0]))
    return 200, 'text/html; charset=utf-8', page


def start_sites():
    ads = Site(ADS, {
        '/banners/top.svg': (200, 'image/svg+xml', svg(728, 90, '#e63946', 'MEGA SALE! CLICK NOW!', size=34)),
        '/banners/side.svg': (200, 'image/svg+xml', svg(160, 300, '#f77f00', 'WIN BIG', size=28)),
        '/promo/button.svg': (200, 'image/svg+xml', svg(180, 60, '#8338ec', 'FREE GIFT')),
        '/logo.svg': (200, 'image/svg+xml', svg(160, 40, '#2a9d8f', 'Sponsor', size=16)),
    })
    news = Site(NEWS, {
        '/news.html': (200, 'text/html; charset=utf-8', news_page(ads)),
        '/photo.svg': (200, 'image/svg+xml', photo_svg()),
        '/headers.html': (200, 'text/html; charset=utf-8', HEADERS_PAGE),
        '/echo': echo,
        '/form.html': (200, 'text/html; charset=utf-8', FORM_PAGE),
        '/submit': submitted,
        '/download.html': (200, 'text/html; charset=utf-8', DOWNLOAD_PAGE),
        '/files/report.bin': (200, 'application/octet-stream', DOWNLOAD,
                              {'Content-Disposition': 'attachment; filename="report.bin"'}),
    })
    secure = TlsSite(SECURE, {
        '/secure.html': (200, 'text/html; charset=utf-8', SECURE_PAGE),
        '/lock.svg': (200, 'image/svg+xml', svg(60, 60, '#2a9d8f', 'TLS', size=16)),
    })
    return news, ads, secure


class BrowserSuite(unittest.TestCase):
    """Shared set-up: the sites, one browser driver, screenshots folder."""

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        if not loopback_addresses_work([NEWS, ADS, SECURE]):
            raise unittest.SkipTest('servers cannot listen on 127.0.0.2 to 127.0.0.4 here')
        missing = ensure_driver()
        if missing:
            raise AssertionError(missing)
        cls.news, cls.ads, cls.secure = start_sites()
        cls.addClassCleanup(cls.news.close)
        cls.addClassCleanup(cls.ads.close)
        cls.addClassCleanup(cls.secure.close)
        cls.browser = Browser()
        cls.addClassCleanup(cls.browser.quit)
        shots = os.environ.get('HUSHNET_SCREENSHOTS')
        if not shots:
            shots = tempfile.mkdtemp(prefix='hushnet-shots-')
            cls.addClassCleanup(shutil.rmtree, shots, True)
        cls.shots = shots

    @classmethod
    def start_proxy(cls, settings=None, filters=RULES):
        proxy = Proxy(settings, filters)
        proxy.start()
        cls.addClassCleanup(proxy.stop)
        return proxy

    session = None

    def browse_through(self, proxy, **options):
        """A fresh browser whose only proxy is `proxy`. Each browser, when
        it is replaced and at the end of the test, must have asked for
        nothing but the test hosts."""
        self.check_session()
        self.browser.launch(proxy.port, TEST_HOSTS, acceptSpki=[self.secure.spki], **options)
        self.session = proxy
        return self.browser

    def check_session(self):
        proxy, self.session = self.session, None
        if proxy is None:
            return
        seen = self.browser.requests()
        self.assertEqual(seen['refused'], [], 'the browser asked for hosts outside the test')
        if not WINDOWS:
            for line in proxy.history():
                host = line.split('://', 1)[-1].split('/', 1)[0].rsplit(':', 1)[0]
                self.assertIn(host, TEST_HOSTS, 'the proxy was asked for %s' % line)

    def tearDown(self):
        self.check_session()

    def shot(self, name, full_page=True):
        return self.browser.screenshot(os.path.join(self.shots, name), full_page=full_page)


LAYOUT = '''(() => {
  const out = {};
  for (const id of ['headline', 'photo', 'para1', 'para2', 'footer', 'sponsor',
                    'ad-top', 'ad-side', 'ad-button']) {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    out[id] = { x: r.x, y: r.y, w: r.width, h: r.height };
    if (el.tagName === 'IMG')
      Object.assign(out[id], { complete: el.complete, nw: el.naturalWidth, nh: el.naturalHeight });
  }
  return out;
})()'''


class FilteringTest(BrowserSuite):
    """The news page with its advertising images, filtering on and off."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.filtering = cls.start_proxy()
        cls.unfiltered = cls.start_proxy({'enabled': 0})

    def load_news(self, proxy, screenshot):
        browser = self.browse_through(proxy)
        self.ads.clear()
        answer = browser.goto(self.news.url('/news.html'))
        self.assertEqual(answer['status'], 200)
        browser.wait_for('Array.from(document.images).every(i => i.complete)')
        layout = browser.eval(LAYOUT)
        images = {urllib.parse.urlsplit(i['url']).path: i for i in browser.requests()['images']}
        self.shot(screenshot)
        return layout, images

    def test_blocked_images_arrive_as_the_transparent_gif_and_keep_the_layout(self):
        shown, _ = self.load_news(self.unfiltered, 'browser-unfiltered.png')
        self.assertEqual(sorted(self.ads.paths()), sorted(list(BLOCKED_IMAGES.values()) + ['/logo.svg']))

        layout, images = self.load_news(self.filtering, 'browser-filtered.png')
        for element, path in BLOCKED_IMAGES.items():
            with self.subTest(blocked=path):
                got = images[path]
                self.assertEqual((got['status'], got['type'], got['hex']), (200, 'image/gif', GIF.hex()))
                img = layout[element]
                self.assertEqual((img['complete'], img['nw'], img['nh']), (True, 2, 1))
        for element, (host, path, width, height) in KEPT_IMAGES.items():
            with self.subTest(kept=path):
                self.assertEqual((layout[element]['nw'], layout[element]['nh']), (width, height))
        # Nothing blocked was fetched from the advertising host.
        self.assertEqual(self.ads.paths(), ['/logo.svg'])

        # Same boxes, the same place for every element, with or without the ads.
        strip = lambda box: {k: box[k] for k in ('x', 'y', 'w', 'h')}
        self.assertEqual({k: strip(v) for k, v in layout.items()},
                         {k: strip(v) for k, v in shown.items()})
        for element in BLOCKED_IMAGES:
            self.assertNotEqual(shown[element]['nw'], 2, 'the unfiltered page showed the real ad')

    def test_blocked_images_are_in_the_history(self):
        if WINDOWS:
            self.skipTest('the Windows history is drawn in the status window')
        self.load_news(self.filtering, 'browser-filtered.png')
        for path in BLOCKED_IMAGES.values():
            self.assertTrue(self.filtering.wait_blocked(self.ads.url(path)), path)
        self.assertTrue(self.filtering.wait_history(self.ads.url('/logo.svg')))
        self.assertTrue(self.filtering.wait_history(self.news.url('/news.html')))


class HeadersTest(BrowserSuite):
    """What reaches the site of the headers that identify the reader, for
    each Privacy setting, and the Via line."""

    ROWS = [
        # settings, headers hidden, Via sent (None: no line)
        ({}, set(), 'genuine'),
        ({'anonUserAgent': 1, 'viaType': 1, 'viaText': '1.1 gateway.example (Reading Room)'},
         {'user-agent'}, '1.1 gateway.example (Reading Room)'),
        ({'anonUA': 1, 'viaType': 2}, {'ua-cpu', 'ua-color'}, None),
        ({'anonReferer': 1}, {'referer'}, 'genuine'),
        ({'anonFrom': 1, 'viaType': 2}, {'from'}, None),
        ({'anonUserAgent': 1, 'anonUA': 1, 'anonReferer': 1, 'anonFrom': 1},
         {'user-agent', 'ua-cpu', 'ua-color', 'referer', 'from'}, 'genuine'),
    ]
    IDENTIFYING = {'user-agent', 'ua-cpu', 'ua-color', 'referer', 'from'}

    def test_each_privacy_setting_and_via_variant(self):
        for settings, hidden, via in self.ROWS:
            with self.subTest(settings=settings):
                proxy = Proxy(settings, RULES)
                proxy.start()
                try:
                    browser = self.browse_through(proxy)
                    self.news.clear()
                    browser.goto(self.news.url('/headers.html'))
                    browser.wait_for("document.title !== 'headers'")
                    self.assertEqual(browser.eval('document.title'), 'echoed')
                    [got] = self.news.requests('/echo')
                    names = got.names()
                    self.assertEqual(self.IDENTIFYING - names, hidden, got.headers)
                    if 'referer' not in hidden:
                        self.assertEqual(got.header('Referer'), [self.news.url('/headers.html')])
                    if 'from' not in hidden:
                        self.assertEqual(got.header('From'), ['reader@example.org'])
                    if 'user-agent' not in hidden:
                        self.assertIn('Chrome', got.header('User-Agent')[0])
                    # Connection management between browser and proxy never goes on.
                    self.assertFalse(names & {'proxy-connection', 'connection', 'keep-alive'},
                                     got.headers)
                    if via == 'genuine':
                        via = '1.0 %s:%d (Hushnet/0.3beta)' % (myname(), proxy.port)
                    self.assertEqual(got.header('Via'), [via] if via else [])
                    self.check_session()
                finally:
                    proxy.stop()


class BrowsingTest(BrowserSuite):
    """Everyday use through one proxy with the rules in force and the tunnel
    switched off."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxy = cls.start_proxy()

    def setUp(self):
        self.browser = self.browse_through(self.proxy)

    def test_form_post(self):
        self.browser.goto(self.news.url('/form.html'))
        letter = ('Dear editor,\nthe proxy works & so do forms = good.\n' * 4000)[:150000]
        self.browser.fill('#name', 'Ada Lovelace')
        # Typed in, a letter this long would take minutes.
        self.browser.eval("document.getElementById('letter').value = %s" % json.dumps(letter))
        answer = self.browser.click('#send', navigates=True)
        self.assertEqual(answer['status'], 200)
        [got] = self.news.requests('/submit')
        self.assertEqual(got.method, 'POST')
        self.assertEqual(urllib.parse.parse_qs(got.body.decode('ascii')),
                         {'name': ['Ada Lovelace'], 'letter': [letter.replace('\n', '\r\n')],
                          'print': ['yes']})
        self.assertEqual(got.header('Content-Length'), [str(len(got.body))])
        self.assertEqual(self.browser.eval('document.title'), 'Received %d bytes' % len(got.body))
        self.assertEqual(self.browser.eval("document.getElementById('thanks').textContent"),
                         'Thank you, Ada Lovelace')

    def test_large_download(self):
        self.browser.goto(self.news.url('/download.html'))
        got = self.browser.download('#get', timeout=180)
        self.assertEqual(got, {'name': 'report.bin', 'size': len(DOWNLOAD),
                               'sha256': hashlib.sha256(DOWNLOAD).hexdigest()})

    def test_https_through_connect_with_the_tunnel_off(self):
        url = self.secure.url('/secure.html')
        answer = self.browser.goto(url)
        self.assertEqual((answer['status'], answer['url']), (200, url))
        self.browser.wait_for("document.getElementById('lock').complete")
        self.assertEqual(self.browser.eval('document.title'), 'Secure loopback')
        self.assertEqual(self.browser.eval("document.getElementById('lock').naturalWidth"), 60)
        [page] = self.secure.requests('/secure.html')
        # Inside the tunnel the browser's own request arrives as it sent it.
        self.assertEqual(page.header('Host'), ['%s:%d' % (SECURE, self.secure.port)])
        if not WINDOWS:
            self.assertTrue(self.proxy.wait_history('%s:%d' % (SECURE, self.secure.port)))

    def test_help_pages_scroll_to_their_topic(self):
        self.browser.viewport(800, 360)
        rows = [
            ('filters/filters.html?auto.merge.html', 'auto.merge'),
            ('general/general.html?auto.port.html', 'auto.port'),
            ('privacy/privacy.html?auto.viainformation.html', 'auto.viainformation'),
        ]
        for page, topic in rows:
            with self.subTest(page=page):
                url = 'http://127.0.0.1:%d/%s' % (self.proxy.port, page)
                answer = self.browser.goto(url)
                self.assertEqual(answer['status'], 200)
                self.assertTrue(answer['headers']['content-type'].startswith('text/html'))
                self.browser.wait_for('window.scrollY > 0', timeout=10)
                place = self.browser.eval(
                    "(() => { const r = document.getElementById('%s').getBoundingClientRect();"
                    " return { top: r.top, height: innerHeight,"
                    " bottom: scrollY + innerHeight >= document.documentElement.scrollHeight - 1 }; })()"
                    % topic)
                # At the top of the window, or as near as the end of the page allows.
                self.assertGreaterEqual(place['top'], -1, place)
                self.assertLess(place['top'], place['height'], place)
                if not place['bottom']:
                    self.assertLess(place['top'], 2, place)
        self.shot('browser-help.png', full_page=False)

    def test_unknown_host_gets_the_error_page(self):
        answer = self.browser.goto('http://%s/page.html' % UNKNOWN_HOST)
        self.assertEqual(answer['status'], 400)
        self.assertEqual(self.browser.eval('document.title'), 'Hushnet error: Unknown host')
        self.assertEqual(self.browser.eval("document.querySelector('h2').textContent"), 'Unknown host')
        self.browser.viewport(640, 200)
        self.shot('browser-error.png', full_page=False)


class PacFileTest(BrowserSuite):
    """A browser with nothing but the address of Hushnet's proxy
    auto-configuration file, as a user who set it up that way (or whose
    system settings Hushnet pointed there). The script sends loopback
    addresses DIRECT, so the sites go by made-up names, which Hushnet's
    upstream proxy (a NamingProxy) alone knows."""

    NEWS_NAME, ADS_NAME = 'news.hushnet.test', 'ads.hushnet.test'

    def test_a_page_through_the_pac_file_alone_with_its_ads_blocked(self):
        ads = lambda path: 'http://%s:%d%s' % (self.ADS_NAME, self.ads.port, path)
        page = news_page(self.ads).replace(self.ads.origin, 'http://%s:%d' % (self.ADS_NAME, self.ads.port))
        self.news.routes['/named.html'] = (200, 'text/html; charset=utf-8', page)
        naming = NamingProxy({self.NEWS_NAME: NEWS, self.ADS_NAME: ADS})
        self.addCleanup(naming.close)
        rules = [(self.ADS_NAME, False, '', 'banners/', ''), (self.ADS_NAME, True, 'promo/button.svg', '', '')]
        proxy = Proxy({'useProxy': 1, 'proxyHost': '127.0.0.1', 'proxyPort': naming.port}, rules)
        proxy.start()
        self.addCleanup(proxy.stop)
        pac = 'http://127.0.0.1:%d/hushnet.pac' % proxy.port
        self.check_session()
        self.browser.launch(0, ['127.0.0.1', self.NEWS_NAME, self.ADS_NAME], pac=pac)
        self.ads.clear()

        url = 'http://%s:%d/named.html' % (self.NEWS_NAME, self.news.port)
        answer = self.browser.goto(url)
        self.assertEqual(answer['status'], 200)
        self.browser.wait_for('Array.from(document.images).every(i => i.complete)')
        layout = self.browser.eval(LAYOUT)
        for element in BLOCKED_IMAGES:
            with self.subTest(blocked=element):
                self.assertEqual((layout[element]['nw'], layout[element]['nh']), (2, 1))
        self.assertEqual((layout['sponsor']['nw'], layout['sponsor']['nh']), (160, 40))
        self.assertEqual(self.ads.paths(), ['/logo.svg'])
        # The page came through Hushnet: it asked its upstream for it.
        self.assertIn('GET %s HTTP/1.0' % url, naming.asked)
        self.shot('browser-pac.png')

        # A blocked address opened as a page gets the page that says so.
        blocked = ads('/banners/offer.html')
        answer = self.browser.goto(blocked)
        self.assertEqual(answer['status'], 403)
        self.assertEqual(self.browser.eval('document.title'), 'Blocked by Hushnet')
        self.assertEqual(self.browser.eval("document.getElementById('address').textContent"), blocked)
        self.assertEqual(self.browser.eval('document.links.length + document.forms.length'), 0)
        self.shot('browser-blocked.png', full_page=False)
        self.assertEqual(self.browser.requests()['refused'], [])


if __name__ == '__main__':
    unittest.main()

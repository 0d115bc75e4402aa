"""A real browser for the end-to-end tests, and the small web sites it visits.

- Browser: headless Chromium (the system's, found on PATH) driven by
  Playwright through tests/browser/bridge.js; every request it makes goes
  through the proxy under test, loopback addresses included.
- Site: an HTTP server on a loopback address of its own (127.0.0.2,
  127.0.0.3, ... stand for different hosts) that serves pages from a table
  and records every request it received.
- TlsSite: the same over TLS with a throwaway self-signed certificate.

Everything stays on loopback; every wait is bounded.
"""

import base64
import hashlib
import http.server
import json
import os
import queue
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_DIR = os.path.join(os.path.dirname(HERE), 'browser')
BRIDGE = os.path.join(BROWSER_DIR, 'bridge.js')


def chromium_path():
    return os.environ.get('HUSHNET_CHROMIUM') or shutil.which('chromium') or \
        shutil.which('chromium-browser')


def ensure_driver():
    """Installs playwright-core when it is missing; returns what is still
    missing (an empty text when the browser can be driven)."""
    if not shutil.which('node'):
        return 'node is not installed (tools/bootstrap.sh installs it)'
    if not chromium_path():
        return 'chromium is not on PATH (tools/bootstrap.sh installs it)'
    result = subprocess.run([os.path.join(BROWSER_DIR, 'install.sh')], capture_output=True,
                            text=True, timeout=600)
    if result.returncode != 0:
        return 'installing playwright-core failed: ' + result.stderr[-2000:]
    return ''


# ---- the browser ----------------------------------------------------------------

class BrowserError(Exception):
    pass


class Browser:
    """One bridge process; launch() starts a Chromium that uses the proxy on
    the given port. A context manager."""

    def __init__(self):
        # The bridge launches the Chromium found here.
        env = dict(os.environ, HUSHNET_CHROMIUM=chromium_path() or '')
        self.proc = subprocess.Popen(['node', BRIDGE], cwd=BROWSER_DIR, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self._answers = queue.Queue()
        self._next = 0
        self._stderr = []
        self._readers = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=self._drain, daemon=True)]
        for reader in self._readers:
            reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()

    def _read(self):
        for line in iter(self.proc.stdout.readline, b''):
            try:
                self._answers.put(json.loads(line))
            except ValueError:
                self._stderr.append(line.decode('utf-8', 'replace'))
        self._answers.put(None)

    def _drain(self):
        for line in iter(self.proc.stderr.readline, b''):
            self._stderr.append(line.decode('utf-8', 'replace'))

    def call(self, op, timeout=60, **args):
        self._next += 1
        cmd = dict(args, id=self._next, op=op)
        self.proc.stdin.write((json.dumps(cmd) + '\n').encode())
        self.proc.stdin.flush()
        while True:
            try:
                answer = self._answers.get(timeout=timeout)
            except queue.Empty:
                raise BrowserError('%s: no answer within %ss' % (op, timeout))
            if answer is None:
                raise BrowserError('the browser bridge ended: ' + ''.join(self._stderr)[-3000:])
            if answer.get('id') == cmd['id']:
                break
        if not answer.get('ok'):
            raise BrowserError('%s: %s' % (op, answer.get('error')))
        return answer.get('value')

    def launch(self, proxy_port, allow, **options):
        return self.call('launch', timeout=90, proxy=proxy_port, allow=list(allow), **options)

    def goto(self, url, **options):
        return self.call('goto', url=url, **options)

    def eval(self, expr):
        return self.call('eval', expr=expr)

    def wait_for(self, expr, timeout=30):
        return self.call('waitFor', timeout=timeout + 5, expr=expr, ms=timeout * 1000)

    def fill(self, selector, value):
        return self.call('fill', selector=selector, value=value)

    def click(self, selector, navigates=False):
        return self.call('click', selector=selector, navigates=navigates)

    def download(self, selector, timeout=120):
        return self.call('download', timeout=timeout + 10, selector=selector, ms=timeout * 1000)

    def screenshot(self, path, full_page=False):
        return self.call('screenshot', path=path, fullPage=full_page)

    def requests(self):
        """{'requested': [url], 'refused': [url], 'images': [{url, status,
        type, size, hex, sha256}]} since the launch."""
        return self.call('requests')

    def viewport(self, width, height):
        return self.call('viewport', width=width, height=height)

    def close_browser(self):
        return self.call('close')

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(timeout=10)
        for reader in self._readers:
            reader.join(timeout=10)
        if not any(reader.is_alive() for reader in self._readers):
            self.proc.stdout.close()
            self.proc.stderr.close()


# ---- test sites ---------------------------------------------------------------

class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers          # [(name, value)] as received
        self.body = body

    def header(self, name):
        """The values of every line with this name (any letter case)."""
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def names(self):
        return {k.lower() for k, _ in self.headers}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def _serve(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        request = Request(self.command, self.path, list(self.headers.items()), body)
        site = self.server.site
        with site.lock:
            site.received.append(request)
        route = site.routes.get(self.path.split('?')[0])
        if callable(route):
            route = route(request)
        if route is None:
            route = (404, 'text/plain', b'not here\n')
        status, ctype, content = route[:3]
        extra = route[3] if len(route) > 3 else {}
        if isinstance(content, str):
            content = content.encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(content)))
        self.send_header('Cache-Control', 'no-store')
        for name, value in extra.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(content)

    do_GET = do_POST = do_HEAD = _serve

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


class Site:
    """Serves `routes` (path -> (status, type, body[, headers]) or a function
    of the Request giving one) on `address`, recording every request."""

    scheme = 'http'

    def __init__(self, address, routes=None):
        self.address = address
        self.routes = dict(routes or {})
        self.received = []
        self.lock = threading.Lock()
        self.server = _Server((address, 0), _Handler)
        self.server.site = self
        self.port = self.server.server_address[1]
        self._prepare()
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={'poll_interval': 0.1},
                                       daemon=True)
        self.thread.start()

    def _prepare(self):
        pass

    @property
    def origin(self):
        return '%s://%s:%d' % (self.scheme, self.address, self.port)

    def url(self, path):
        return self.origin + path

    def requests(self, path=None):
        with self.lock:
            got = list(self.received)
        if path is None:
            return got
        return [r for r in got if r.path.split('?')[0] == path]

    def paths(self):
        return [r.path for r in self.requests()]

    def clear(self):
        with self.lock:
            self.received.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TlsSite(Site):
    """A Site over TLS; its certificate, for its address only, is made for
    this run and thrown away with it. `spki` is the base64 SHA-256 of the
    certificate's public key, the form Chromium takes to trust just it."""

    scheme = 'https'

    def _prepare(self):
        self.dir = tempfile.mkdtemp(prefix='hushnet-tls-')
        key = os.path.join(self.dir, 'key.pem')
        cert = os.path.join(self.dir, 'cert.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                        '-subj', '/CN=%s' % self.address,
                        '-addext', 'subjectAltName=IP:%s' % self.address,
                        '-keyout', key, '-out', cert],
                       check=True, capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake happens on the serving thread, not in accept().
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        self.spki = base64.b64encode(hashlib.sha256(_public_key_der(cert)).digest()).decode()

    def close(self):
        super().close()
        shutil.rmtree(self.dir, ignore_errors=True)


class NamingProxy:
    """An upstream proxy on 127.0.0.1 that knows a few made-up host names
    (name -> loopback address) and sends a request for one of them, on the
    port the URL gives, to that address. Anything else is refused with
    "502" without any connection or name lookup: behind Hushnet it lets a
    browser use names (which its proxy auto-configuration file sends
    through Hushnet, where loopback addresses go DIRECT) while nothing
    leaves the machine. Each request line it was asked is kept."""

    def __init__(self, names):
        self.names = {k.lower(): v for k, v in names.items()}
        self.asked = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            conn.settimeout(30)
            try:
                data = b''
                while b'\r\n\r\n' not in data:
                    d = conn.recv(65536)
                    if not d:
                        return
                    data += d
                head, _, rest = data.partition(b'\r\n\r\n')
                line, _, fields = head.partition(b'\r\n')
                with self.lock:
                    self.asked.append(line.decode('latin-1'))
                method, url, version = line.split(b' ', 2)
                target = None
                if url.lower().startswith(b'http://'):
                    authority, _, path = url[7:].partition(b'/')
                    host, _, port = authority.partition(b':')
                    address = self.names.get(host.decode('latin-1').lower())
                    if address and port.isdigit():
                        target = (address, int(port), b'/' + path)
                if not target:
                    conn.sendall(b'HTTP/1.0 502 Not a test site\r\nContent-Length: 0\r\n\r\n')
                    return
                with socket.create_connection(target[:2], timeout=30) as up:
                    up.sendall(b'%s %s %s\r\n%s\r\n\r\n%s' % (method, target[2], version, fields, rest))
                    while True:
                        d = up.recv(65536)
                        if not d:
                            break
                        conn.sendall(d)
            except OSError:
                pass

    def close(self):
        self.sock.close()


def _public_key_der(cert):
    pub = subprocess.run(['openssl', 'x509', '-in', cert, '-noout', '-pubkey'], check=True,
                         capture_output=True, timeout=30).stdout
    return subprocess.run(['openssl', 'pkey', '-pubin', '-outform', 'der'], input=pub, check=True,
                          capture_output=True, timeout=30).stdout


def loopback_addresses_work(addresses):
    """Whether servers can listen on these loopback addresses (Linux answers
    for all of 127.0.0.0/8)."""
    for address in addresses:
        try:
            with socket.socket() as s:
                s.bind((address, 0))
        except OSError:
            return False
    return True

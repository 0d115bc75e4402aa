"""Shared pieces of the end-to-end tests.

- Proxy: the built program ($HUSHNET_BIN) on a free loopback port with
  settings of its own: a REGEDIT4 file store named by HUSHNET_REGISTRY
  natively, the Wine registry for the Windows build (HUSHNET_TARGET=windows,
  run through $HUSHNET_WINE_RUN).
- Origin: a small server on 127.0.0.1 that records exactly the bytes each
  connection brought and answers as the test asks.
- Client helpers: raw requests over a socket, curl through the proxy.

Everything stays on 127.0.0.1; every wait is bounded.
"""

import contextlib
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get('HUSHNET_BIN', '')
TARGET = os.environ.get('HUSHNET_TARGET', 'native')
WINE_RUN = os.environ.get('HUSHNET_WINE_RUN', '')
WINDOWS = TARGET == 'windows'

SETTINGS_KEY = r'HKEY_CURRENT_USER\Software\Larkspire\Hushnet'
UNKNOWN_HOST = 'no..such.host'   # refused by the resolver on the spot
TIMEOUT = 20 if WINDOWS else 10

GIF = bytes.fromhex('47 49 46 38 39 61 02 00 01 00 80 00 00 00 00 00 FF FF FF 21 F9 04 01 00'
                    ' 00 00 00 2C 00 00 00 00 02 00 01 00 00 02 01 04 00 3B')


def require_binary(testcase):
    if not BIN or not os.path.exists(BIN):
        testcase.skipTest('HUSHNET_BIN is not set to a built program')
    if WINDOWS and not WINE_RUN:
        testcase.skipTest('HUSHNET_WINE_RUN is not set')


def free_port():
    """A port free on every address. The program counts any 127.x.x.x
    address with its own port as itself, so a port that an origin already
    holds on another loopback address (the browser suite's sites on
    127.0.0.2 to .4) must not become the program's."""
    with socket.socket() as s:
        s.bind(('0.0.0.0', 0))
        return s.getsockname()[1]


class EndedAtStartUp(RuntimeError):
    pass


_held_ports = []


def unused_port():
    """A port on which nothing listens (connections to it are refused). It
    stays bound, without listening, for the rest of the run, so that no
    other test running meanwhile can start listening there."""
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    _held_ports.append(s)
    return s.getsockname()[1]


def native_path(path):
    """A local path as the program under test sees it."""
    if WINDOWS:
        return 'Z:' + os.path.abspath(path).replace('/', '\\')
    return path


def myname():
    return socket.gethostname()


# ---- settings ---------------------------------------------------------------

def _reg_text(value):
    return '"%s"' % value.replace('\\', '\\\\').replace('"', '\\"')


def _reg_value(name, value):
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, int):
        return '"%s"=dword:%08x' % (name, value & 0xFFFFFFFF)
    return '"%s"=%s' % (name, _reg_text(value))


def regedit4(settings, filters=(), delete_first=False):
    """The settings (name -> int or str) and filter rules as a REGEDIT4 file.
    A rule is (host, exact, pathExact, pathStart, pathEnd)."""
    lines = ['REGEDIT4', '']
    if delete_first:
        lines += ['[-%s]' % SETTINGS_KEY, '']
    lines.append('[%s]' % SETTINGS_KEY)
    # None leaves a setting out: it keeps its built-in value.
    lines += [_reg_value(k, v) for k, v in settings.items() if v is not None]
    lines.append('')
    for i, (host, exact, path_exact, path_start, path_end) in enumerate(filters):
        lines.append('[%s\\filters\\rule %d]' % (SETTINGS_KEY, i + 1))
        lines.append(_reg_value('host', host))
        lines.append(_reg_value('exact', 1 if exact else 0))
        lines.append(_reg_value('pathExact', path_exact))
        lines.append(_reg_value('pathStart', path_start))
        lines.append(_reg_value('pathEnd', path_end))
        lines.append('')
    return '\r\n'.join(lines) + '\r\n'


# ---- the program under test ---------------------------------------------------

class Proxy:
    """The program on its own port with the given settings; a context manager.

    With `files` ({relative path: bytes, or None for a folder}) the program
    runs as a copy in a folder of its own that holds just those files (its
    help/ and images/); that folder is also where the settings store lives,
    so relative names resolve there on both builds. history() gives the
    URLs it printed (native build only; `history` False starts it without
    --history, as the installed service runs). `env` adds environment
    variables for the program. `fresh` False (Windows) writes the settings
    over what the store holds instead of into an emptied key."""

    def __init__(self, settings=None, filters=(), files=None, env=None, history=True, fresh=True):
        self.env = dict(env or {})
        self.history_on = history
        self.fresh = fresh
        self.port = free_port()
        self.settings = {
            'port': self.port,
            'filterFile': '',        # rules from the settings store, never a file
            'useProxy': 0,
            'useTunnel': 0,
            'enabled': 1,
            # The user's proxy settings stay as they are (tests of that
            # switch turn it on themselves).
            'systemProxy': 0,
        }
        self.settings.update(settings or {})
        self.port = self.settings['port']
        self._port_chosen_here = not settings or 'port' not in settings
        self.filters = filters
        self.dir = tempfile.mkdtemp(prefix='hushnet-e2e-')
        self.program = BIN
        if files is not None:
            self.program = os.path.join(self.dir, os.path.basename(BIN))
            shutil.copy2(BIN, self.program)
            for name, content in files.items():
                path = os.path.join(self.dir, *name.split('/'))
                if content is None:
                    os.makedirs(path, exist_ok=True)
                    continue
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'wb') as f:
                    f.write(content)
        self.proc = None
        self._out = []
        self._err = []
        self._lock = threading.Lock()

    # -- start and stop
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        # A start that fails leaves nothing behind: callers register their
        # clean-up only once start() has returned.
        # A free port is free only when it is chosen: another process (a
        # connection's local end among them) may take it before the program
        # opens it, and the program then ends at start-up. Such a start is
        # made again on another port.
        try:
            for attempt in range(3):
                try:
                    if WINDOWS:
                        self._start_windows()
                    else:
                        self._start_native()
                        self._serving()
                    return
                except EndedAtStartUp:
                    if not self._port_chosen_here or attempt == 2:
                        raise
                    self.port = self.settings['port'] = free_port()
        except BaseException:
            self.stop()
            raise

    def _serving(self):
        """Reads what the new process prints (so a start-up failure can say
        what it printed) and waits until it serves."""
        threading.Thread(target=self._pump, args=(self.proc.stdout, self._out), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self._err), daemon=True).start()
        self._wait_listening()

    def _start_native(self):
        store = os.path.join(self.dir, 'registry.reg')
        with open(store, 'w', newline='') as f:
            f.write(regedit4(self.settings, self.filters))
        env = dict(os.environ, HUSHNET_REGISTRY=store, **self.env)
        args = [self.program] + (['--history'] if self.history_on else [])
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env)

    def _start_windows(self):
        # All Windows tests of a run share one Wine prefix, so one registry:
        # writing the settings and starting the program that reads them is
        # done under a lock, so parallel test files do not mix their settings.
        reg = os.path.join(self.dir, 'settings.reg')
        with open(reg, 'w', newline='') as f:
            f.write(regedit4(self.settings, self.filters, delete_first=self.fresh))
        lock_path = os.path.join(os.environ.get('WINEPREFIX', tempfile.gettempdir()),
                                 'hushnet-e2e-settings.lock')
        self._lock_file = open(lock_path, 'w')
        fcntl.flock(self._lock_file, fcntl.LOCK_EX)
        try:
            self._import_settings(reg)
            self.proc = subprocess.Popen([WINE_RUN, self.program], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                         env=dict(os.environ, **self.env))
            self._serving()
        finally:
            fcntl.flock(self._lock_file, fcntl.LOCK_UN)
            self._lock_file.close()

    @staticmethod
    def _import_settings(reg):
        # Wine's reg tool now and then fails on a prefix that other tests
        # keep busy (exit 1, nothing changed); it is tried again, and what it
        # said is kept for the error if it never succeeds.
        for attempt in range(3):
            done = subprocess.run([WINE_RUN, 'reg', 'import', native_path(reg)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
            if done.returncode == 0:
                return
            time.sleep(1)
        raise RuntimeError('reg import %s failed (%d): %s'
                           % (reg, done.returncode, done.stderr.decode('latin-1').strip()))

    def _pump(self, stream, sink):
        for line in iter(stream.readline, b''):
            with self._lock:
                sink.append(line.rstrip(b'\r\n').decode('latin-1'))
        stream.close()

    def _wait_listening(self):
        deadline = time.time() + (60 if WINDOWS else 10)
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise EndedAtStartUp('the proxy ended at start-up (%s): %s'
                                   % (self.proc.returncode, self.stderr()))
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1) as s:
                    # A connection that sends nothing is answered "No request
                    # given": the program is serving.
                    s.shutdown(socket.SHUT_WR)
                    s.settimeout(5)
                    while s.recv(4096):
                        pass
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError('the proxy did not start listening on %d' % self.port)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- what it printed
    def history(self, settle=0.2):
        time.sleep(settle)
        with self._lock:
            return list(self._out)

    def stderr(self):
        with self._lock:
            return '\n'.join(self._err)

    def wait_history(self, line, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self._lock:
                if line in self._out:
                    return True
            time.sleep(0.02)
        return False

    def wait_blocked(self, url, timeout=5):
        """The history line that marks `url` as blocked ("URL  [blocked by
        ...]"), or None when none came in time."""
        deadline = time.time() + timeout
        mark = url + '  [blocked by '
        while time.time() < deadline:
            with self._lock:
                for line in self._out:
                    if line.startswith(mark) and line.endswith(']'):
                        return line
            time.sleep(0.02)
        return None

    # -- clients
    def request(self, data, timeout=TIMEOUT, shut=False):
        """Sends raw bytes and reads the answer until the proxy closes."""
        return raw_exchange(self.port, data, timeout=timeout, shut=shut)

    def curl(self, *args, timeout=TIMEOUT):
        cmd = ['curl', '-s', '-S', '--max-time', str(timeout), '-x',
               'http://127.0.0.1:%d' % self.port] + list(args)
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout + 5)


def raw_exchange(port, data, timeout=TIMEOUT, shut=False):
    with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
        if data:
            s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        return read_to_end(s)


def read_to_end(s, limit=1 << 28):
    chunks = []
    total = 0
    while total < limit:
        try:
            d = s.recv(1 << 16)
        except ConnectionResetError:
            break
        if not d:
            break
        chunks.append(d)
        total += len(d)
    return b''.join(chunks)


def error_page(message, description=None):
    page = ('HTTP/1.0 400 Hushnet Detected Error\r\nContent-Type: text/html\r\n\r\n'
            '<html><head><title>Hushnet error: %s</title></head><body>\r\n'
            '<h1>Hushnet error</h1><h2>%s</h2>\r\n' % (message, message))
    if description is not None:
        page += description + '\r\n'
    return (page + '</body></html>\r\n').encode('latin-1')


def split_response(data):
    head, _, body = data.partition(b'\r\n\r\n')
    lines = head.decode('latin-1').split('\r\n')
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(':')
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


# ---- origin servers -----------------------------------------------------------

def read_head(conn):
    """Reads up to the empty line that ends a head, and whatever came in the
    same reads after it; less when the peer closes first."""
    data = b''
    while b'\r\n\r\n' not in data:
        d = conn.recv(65536)
        if not d:
            break
        data += d
    return data


def read_http_request(conn):
    """Reads one request head and the body its Content-Length announces."""
    data = read_head(conn)
    if b'\r\n\r\n' not in data:
        return data
    head, _, rest = data.partition(b'\r\n\r\n')
    length = 0
    for line in head.split(b'\r\n')[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'content-length':
            length = int(value.strip())
    while len(rest) < length:
        d = conn.recv(65536)
        if not d:
            break
        rest += d
    return head + b'\r\n\r\n' + rest


def echo(conn, origin):
    """An Origin handler that sends back every byte it receives and records
    them all."""
    data = b''
    while True:
        d = conn.recv(65536)
        if not d:
            return data
        data += d
        conn.sendall(d)


def simple_response(body=b'hello\n', status='200 OK', ctype='text/plain'):
    return ('HTTP/1.0 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n'
            % (status, ctype, len(body))).encode() + body


class Origin:
    """A loopback server recording what each connection received (on
    127.0.0.1, or the `host` given: '::1' for IPv6).

    handler(conn, origin) serves one connection and returns the bytes it
    received; the default reads one HTTP request (head plus Content-Length
    body) and answers `response`."""

    def __init__(self, response=None, handler=None, backlog=16, host='127.0.0.1'):
        self.response = response if response is not None else simple_response()
        self.handler = handler or Origin.http_handler
        self.sock = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.errors = []
        self.cond = threading.Condition()
        self.connections = 0
        self._stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @staticmethod
    def http_handler(conn, origin):
        data = read_http_request(conn)
        conn.sendall(origin.response)
        return data

    @staticmethod
    def until_close(conn, origin):
        """Records everything up to the peer's close, answers nothing."""
        return read_to_end(conn)

    @staticmethod
    def framed_then_quiet(conn, origin):
        """Reads one request as framed, then whatever else arrives within a
        moment (nothing should: a second request would show here), then
        answers `response`."""
        data = read_http_request(conn)
        conn.settimeout(0.3)
        try:
            while True:
                more = conn.recv(65536)
                if not more:
                    break
                data += more
        except OSError:
            pass
        conn.sendall(origin.response)
        return data

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.cond:
                self.connections += 1
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        data = b''
        conn.settimeout(TIMEOUT)
        try:
            data = self.handler(conn, self)
        except Exception as e:  # recorded: a test may expect a broken pipe
            self.errors.append(e)
        finally:
            with contextlib.suppress(OSError):
                conn.close()
            with self.cond:
                self.received.append(data if data is not None else b'')
                self.cond.notify_all()

    def wait(self, count=1, timeout=TIMEOUT):
        """The bytes of the first `count` finished connections."""
        with self.cond:
            self.cond.wait_for(lambda: len(self.received) >= count, timeout)
            return list(self.received)

    def request(self, timeout=TIMEOUT):
        got = self.wait(1, timeout)
        return got[0] if got else None

    def close(self):
        self._stop = True
        with contextlib.suppress(OSError):
            self.sock.close()

#!/usr/bin/env python3
"""Mirrors a folder of real files through the Windows program under Wine,
as a user fetching a whole site would: nginx serves the folder on
127.0.0.1, `--clients` curl processes at once fetch every file through
hushnet.exe, and each file is compared byte for byte with the one on disk,
while CPU burners (started and stopped here, by their PID) keep the machine
loaded.

    tools/with-wine python3 tools/mirror_windows.py --bin build/windows/hushnet.exe \
        [--root /usr/share/doc/python3.11/html] [--passes 3] [--clients 16] [--burners N]

A file that arrives short, differs, or does not end within --max-time is a
failure; for each one the report gives curl's exit code, the bytes
received and what nginx logged as sent. Every wait is bounded and all
traffic stays on 127.0.0.1.
"""

import argparse
import collections
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'e2e'))
sys.path.insert(0, os.path.join(HERE, '..', 'bench'))

from bench import stop_process, wait_port, write_nginx_conf  # noqa: E402
from harness import free_port  # noqa: E402
from soak_windows import Burners  # noqa: E402


def files_under(root):
    """Relative paths of every file under root (links followed, as the
    server serves them), in a fixed order."""
    found = []
    for folder, _, names in os.walk(root, followlinks=True):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                found.append(os.path.relpath(path, root))
    return sorted(found)


class Nginx:
    """nginx serving `root` from a prefix of its own, logging for each
    request the bytes it sent and whether it finished the answer."""

    def __init__(self, root, work):
        self.root = root
        self.dir = os.path.join(work, 'nginx')
        os.makedirs(self.dir)
        self.port = free_port()
        self.log = os.path.join(self.dir, 'access.log')
        self.proc = None

    def start(self):
        conf = write_nginx_conf(
            self.dir, self.port, self.root, workers=4, connections=4096, backlog=1024,
            logging='log_format sent "$request_uri $status $body_bytes_sent '
                    '$request_completion";\n  access_log %s sent;' % self.log)
        self.proc = subprocess.Popen(['nginx', '-p', self.dir, '-c', conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, 'stderr.log'), 'w'))
        try:
            wait_port(self.port, self.proc, 'nginx')
        except RuntimeError as e:
            raise SystemExit('mirror: %s (see %s)' % (e, self.dir))

    def url(self, rel):
        return 'http://127.0.0.1:%d/%s' % (self.port, urllib.parse.quote(rel))

    def sent(self):
        """{request path: [(status, bytes sent, completion), ...]} so far."""
        logged = collections.defaultdict(list)
        try:
            with open(self.log, encoding='latin-1') as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 4:
                        logged[parts[0]].append((parts[1], int(parts[2]), parts[3] or '-'))
        except OSError:
            pass
        return logged

    def stop(self):
        stop_process(self.proc, signal.SIGQUIT)


def fetch(proxy_port, nginx, root, rel, out_dir, max_time):
    """One file through the proxy with curl; None when it arrived whole and
    equal, else (curl exit code, bytes received, file size)."""
    out = os.path.join(out_dir, '%d.out' % threading.get_ident())
    # A curl that fails before its first byte writes no file: what an
    # earlier fetch left must not be counted as this one's bytes.
    try:
        os.remove(out)
    except FileNotFoundError:
        pass
    proc = subprocess.run(['curl', '-s', '-o', out, '--proxy', 'http://127.0.0.1:%d' % proxy_port,
                           '--noproxy', '', '--max-time', str(max_time), nginx.url(rel)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=max_time + 30)
    with open(os.path.join(root, rel), 'rb') as f:
        want = f.read()
    try:
        with open(out, 'rb') as f:
            got = f.read()
    except OSError:
        got = b''
    if proc.returncode == 0 and got == want:
        return None
    return proc.returncode, len(got), len(want)


SLOW_READER = -1  # the exit code reported for a slow read that failed


def fetch_slowly(proxy_port, nginx, root, rel, max_time, rate):
    """One file through the proxy, read 16 KiB at a time at about `rate`
    bytes a second (curl's own rate limit does not hold back a loopback
    transfer), so the program's writes to the browser have to wait; the
    same answer as fetch()."""
    import socket
    with open(os.path.join(root, rel), 'rb') as f:
        want = f.read()
    piece = 16 * 1024
    got = []
    try:
        with socket.create_connection(('127.0.0.1', proxy_port), timeout=max_time) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, piece)
            s.sendall(b'GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n'
                      % (nginx.url(rel).encode(), nginx.port))
            until = time.monotonic() + max_time
            while time.monotonic() < until:
                d = s.recv(piece)
                if not d:
                    break
                got.append(d)
                time.sleep(len(d) / rate)
    except OSError:
        pass
    data = b''.join(got)
    at = data.find(b'\r\n\r\n')
    body = data[at + 4:] if at >= 0 else b''
    if data.startswith(b'HTTP/1.') and b' 200 ' in data[:16] and body == want:
        return None
    return SLOW_READER, len(body), len(want)


def one_pass(proxy_port, nginx, root, files, clients, max_time, work, slow_every=0, rate=0):
    """Every file once, `clients` at a time (every `slow_every`th read at
    `rate` bytes a second, so the program's writes to the browser have to
    wait); returns the failures as [(path, exit code, received, size)]."""
    todo = queue.Queue()
    for k, rel in enumerate(files):
        todo.put((rel, rate if slow_every and k % slow_every == 0 else None))
    failures = []
    lock = threading.Lock()
    out_dir = tempfile.mkdtemp(dir=work)

    def client():
        while True:
            try:
                rel, limit = todo.get_nowait()
            except queue.Empty:
                return
            if limit:
                what = fetch_slowly(proxy_port, nginx, root, rel, max_time, limit)
            else:
                what = fetch(proxy_port, nginx, root, rel, out_dir, max_time)
            if what is not None:
                with lock:
                    failures.append((rel,) + what)

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shutil.rmtree(out_dir, ignore_errors=True)
    return failures


def describe(failures, nginx, out=sys.stdout):
    logged = nginx.sent()
    exits = collections.Counter(code for _, code, _, _ in failures)
    if failures:
        print('    exit codes (curl; -1: slow reader): %s' % ', '.join('%s: %d' % kv for kv in sorted(exits.items())),
              file=out)
    for rel, code, got, size in failures[:25]:
        sent = logged.get('/' + urllib.parse.quote(rel), [])
        print('    FAILED %s: exit %d, %d of %d bytes received (multiple of 32 KiB: %s); '
              'nginx logged %s' % (rel, code, got, size, got % 32768 == 0,
                                   sent[-3:] or 'nothing'), file=out)
    if len(failures) > 25:
        print('    ... %d more' % (len(failures) - 25), file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--bin', required=True, help='the built Windows program (hushnet.exe)')
    ap.add_argument('--root', default='/usr/share/doc/python3.11/html',
                    help='the folder to mirror (Debian python3.11-doc by default)')
    ap.add_argument('--passes', type=int, default=3)
    ap.add_argument('--clients', type=int, default=16)
    ap.add_argument('--burners', type=int, default=2 * (os.cpu_count() or 4),
                    help='CPU burner processes during the passes')
    ap.add_argument('--load', type=float, default=0,
                    help='before the first pass, wait (up to 3 minutes) for this load average')
    ap.add_argument('--slow-every', type=int, default=0,
                    help='read every Nth file slowly, without curl (exit -1 in the report; 0: none)')
    ap.add_argument('--rate', type=int, default=4 << 20,
                    help='bytes a second for the slow reads')
    ap.add_argument('--max-time', type=int, default=120,
                    help='seconds after which a fetch counts as hung')
    args = ap.parse_args()
    if not os.environ.get('WINEPREFIX'):
        raise SystemExit('mirror: run it through tools/with-wine')
    if not os.path.isdir(args.root):
        raise SystemExit('mirror: %s is missing (apt-get install python3.11-doc)' % args.root)
    for tool in ('nginx', 'curl'):
        if not shutil.which(tool):
            raise SystemExit('mirror: %s is missing' % tool)
    os.environ['HUSHNET_BIN'] = os.path.abspath(args.bin)
    os.environ['HUSHNET_TARGET'] = 'windows'
    os.environ['HUSHNET_WINE_RUN'] = os.path.join(HERE, 'wine-run')
    import harness  # noqa: E402  (reads the three settings above)

    files = files_under(args.root)
    size = sum(os.path.getsize(os.path.join(args.root, rel)) for rel in files)
    work = tempfile.mkdtemp(prefix='hushnet-mirror-')
    nginx = Nginx(os.path.abspath(args.root), work)
    proxy = harness.Proxy(settings={'autoRetry': 0})
    lost = 0
    alive = True
    try:
        nginx.start()
        proxy.start()
        print('mirror (Windows): %d files, %.1f MB, %d clients at once through %s on port %d, '
              '%d CPU burners%s' % (len(files), size / 1e6, args.clients, args.bin, proxy.port,
                                    args.burners,
                                    ', every %dth file read at %d B/s' % (args.slow_every, args.rate)
                                    if args.slow_every else ''), flush=True)
        burners = Burners(args.burners)
        try:
            # The load average follows the burners slowly; the passes start
            # once it has reached the load asked for.
            until = time.monotonic() + 180
            while os.getloadavg()[0] < args.load and time.monotonic() < until:
                time.sleep(1)
            for n in range(1, args.passes + 1):
                started = time.monotonic()
                load_before = os.getloadavg()[0]
                failures = one_pass(proxy.port, nginx, args.root, files, args.clients,
                                    args.max_time, work, args.slow_every, args.rate)
                print('  pass %d: %d of %d files whole, %d failed, %.0f s, load average %.1f to %.1f'
                      % (n, len(files) - len(failures), len(files), len(failures),
                         time.monotonic() - started, load_before, os.getloadavg()[0]), flush=True)
                describe(failures, nginx)
                lost += len(failures)
                alive = proxy.proc.poll() is None
                if not alive:
                    print('  FAILED: the program ended (exit %s)' % proxy.proc.returncode)
                    break
        finally:
            burners.stop()
    finally:
        proxy.stop()
        nginx.stop()
        shutil.rmtree(work, ignore_errors=True)
    ok = alive and lost == 0
    print('mirror (Windows): %s' % ('PASSED' if ok else 'FAILED (%d files lost)' % lost))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())

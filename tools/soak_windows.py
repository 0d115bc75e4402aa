#!/usr/bin/env python3
"""Soak run of the Windows program under Wine with the machine loaded on
purpose: many parallel downloads (and CONNECT tunnels to an echo server)
through hushnet.exe, of sizes around and above the relay's and the tunnel's
chunk sizes, every answer compared byte for byte with what was sent, while CPU burners started (and stopped, by their PID)
here keep every core busy.

    tools/with-wine python3 tools/soak_windows.py --bin build/windows/hushnet.exe \
        [--seconds 60] [--clients 24] [--burners N]

The origin answers as a static file server does: the head, then the body
in 32 KiB writes, then its close. A download that ends early, hangs or
differs is a failure; nothing fails for being slow. Everything runs on
127.0.0.1 and every wait is bounded. The end-to-end suite runs a short
form of the same load (tests/e2e/test_windows_load.py).
"""

import argparse
import collections
import os
import random
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'e2e'))

WRITE = 32 * 1024
# Bodies just below, at and above the 32 KiB and 64 KiB boundaries, a few
# multiples of them, and larger files; 0 is an empty body.
SIZES = (0, 1, 1500, 32767, 32768, 32769, 65535, 65536, 65537, 98304, 131071, 131072,
         160694, 196609, 262144, 400000, 1 << 20, (3 << 20) + 77)
EXCHANGE_TIMEOUT = 60


def head(size):
    return ('HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n'
            'Content-Length: %d\r\n\r\n' % size).encode()


def _harness():
    """The end-to-end harness, imported only once main() (or the test that
    runs this load) has set the target it reads from the environment."""
    import harness
    return harness


class Origin:
    """A loopback file server: GET /f/<i> answers body i (SIZES[i] bytes)."""

    def __init__(self, seed=1):
        rng = random.Random(seed)
        self.answers = [head(n) + rng.randbytes(n) for n in SIZES]
        self.files = _harness().Origin(handler=self._one, backlog=256)
        self.port = self.files.port
        self.sent = 0
        # The target of the CONNECT tunnels: sends back what it receives.
        self.tunnels = _harness().Origin(handler=self._echo_one, backlog=256)
        self.echo_port = self.tunnels.port

    def url(self, i):
        return 'http://127.0.0.1:%d/f/%d' % (self.port, i)

    def _one(self, conn, server):
        try:
            conn.settimeout(EXCHANGE_TIMEOUT)
            data = _harness().read_head(conn)
            if b'\r\n\r\n' not in data:
                return
            path = data.split(b' ', 2)[1].decode('latin-1')
            answer = self.answers[int(path.rsplit('/', 1)[1])]
            # The head on its own, then the body in pieces, as a file
            # server writes them.
            body_at = answer.index(b'\r\n\r\n') + 4
            conn.sendall(answer[:body_at])
            for off in range(body_at, len(answer), WRITE):
                conn.sendall(answer[off:off + WRITE])
            conn.shutdown(socket.SHUT_WR)
            # Reads until the proxy closes, so the close sends no reset.
            while conn.recv(4096):
                pass
            self.sent += 1
        except (OSError, ValueError, IndexError):
            pass
        finally:
            conn.close()

    @staticmethod
    def _echo_one(conn, server):
        # Echoes without recording: tunnels carry megabytes each.
        try:
            conn.settimeout(EXCHANGE_TIMEOUT)
            while True:
                d = conn.recv(1 << 16)
                if not d:
                    break
                conn.sendall(d)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.files.close()
        self.tunnels.close()


class Burners:
    """CPU burners, one process each, stopped by their PID."""

    def __init__(self, count):
        self.procs = [subprocess.Popen([sys.executable, '-c', 'while True: pass'],
                                       stdin=subprocess.DEVNULL) for _ in range(count)]

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            p.wait(timeout=10)
        self.procs = []


class Results:
    def __init__(self):
        self.lock = threading.Lock()
        self.ok = collections.Counter()
        self.failures = []   # (size index, what)
        self.bytes = 0

    def passed(self, i, n):
        with self.lock:
            self.ok[i] += 1
            self.bytes += n

    def failed(self, i, what):
        with self.lock:
            self.failures.append((i, what))


def download(proxy_port, origin, i, slow):
    """One GET through the proxy; returns None when the answer is whole and
    equal, else what went wrong."""
    want = origin.answers[i]
    got = []
    n = 0
    try:
        with socket.create_connection(('127.0.0.1', proxy_port), timeout=EXCHANGE_TIMEOUT) as s:
            s.sendall(b'GET %s HTTP/1.1\r\nHost: soak\r\nUser-Agent: soak/1\r\n\r\n'
                      % origin.url(i).encode())
            while True:
                d = s.recv(4096 if slow else 1 << 16)
                if not d:
                    break
                got.append(d)
                n += len(d)
                if slow:
                    time.sleep(0.001)
    except socket.timeout:
        return 'no end within %d s after %d of %d bytes' % (EXCHANGE_TIMEOUT, n, len(want))
    except OSError as e:
        return '%s after %d of %d bytes' % (type(e).__name__, n, len(want))
    data = b''.join(got)
    if data == want:
        return None
    body_at = want.index(b'\r\n\r\n') + 4
    if len(data) < len(want) and want.startswith(data):
        return 'ended early: %d of %d body bytes' % (max(0, len(data) - body_at), len(want) - body_at)
    return 'differs (%d bytes, %d expected)' % (len(data), len(want))


ESTABLISHED = b'HTTP/1.0 200 Connection established\r\n\r\n'


def tunnel(proxy_port, origin, data):
    """`data` through a CONNECT tunnel to the echo server and back; None
    when it came back whole and equal, else what went wrong."""
    back = []
    n = 0
    try:
        with socket.create_connection(('127.0.0.1', proxy_port), timeout=EXCHANGE_TIMEOUT) as s:
            s.sendall(b'CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: soak\r\n\r\n' % origin.echo_port)
            head = b''
            while len(head) < len(ESTABLISHED):
                d = s.recv(len(ESTABLISHED) - len(head))
                if not d:
                    return 'tunnel not established: %r' % head
                head += d
            if head != ESTABLISHED:
                return 'tunnel not established: %r' % head
            sender = threading.Thread(target=s.sendall, args=(data,), daemon=True)
            sender.start()
            while n < len(data):
                d = s.recv(1 << 16)
                if not d:
                    break
                back.append(d)
                n += len(d)
            sender.join(EXCHANGE_TIMEOUT)
    except socket.timeout:
        return 'tunnel: no end within %d s after %d of %d bytes' % (EXCHANGE_TIMEOUT, n, len(data))
    except OSError as e:
        return 'tunnel: %s after %d of %d bytes' % (type(e).__name__, n, len(data))
    if b''.join(back) != data:
        return 'tunnel: %d of %d bytes came back%s' % (n, len(data), '' if n < len(data) else ', changed')
    return None


def run_load(proxy_port, origin, seconds, clients, seed=1):
    """`clients` threads download for `seconds`; returns Results."""
    results = Results()
    until = time.monotonic() + seconds

    def client(k):
        rng = random.Random(seed * 7919 + k)
        while time.monotonic() < until:
            i = rng.randrange(len(SIZES))
            if rng.random() < 0.25:
                # A tunnel of the same size (the tunnel's chunk is 32 KiB).
                size = len(origin.answers[i])
                what = tunnel(proxy_port, origin, rng.randbytes(size))
            else:
                what = download(proxy_port, origin, i, slow=rng.random() < 0.2)
            if what is None:
                results.passed(i, len(origin.answers[i]))
            else:
                results.failed(i, what)

    threads = [threading.Thread(target=client, args=(k,), daemon=True) for k in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + EXCHANGE_TIMEOUT + 30)
    return results


def report(results, out=sys.stdout):
    total = sum(results.ok.values())
    print('  %d downloads and tunnels whole (%.1f MB compared), %d failed'
          % (total, results.bytes / 1e6, len(results.failures)), file=out)
    for i, what in results.failures[:20]:
        print('  FAILED (size %d): %s' % (SIZES[i], what), file=out)
    if len(results.failures) > 20:
        print('  ... %d more' % (len(results.failures) - 20), file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--bin', required=True, help='the built Windows program (hushnet.exe)')
    ap.add_argument('--seconds', type=float, default=60)
    ap.add_argument('--clients', type=int, default=24, help='downloads running at once')
    ap.add_argument('--burners', type=int, default=2 * (os.cpu_count() or 4),
                    help='CPU burner processes during the load')
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()
    if not os.environ.get('WINEPREFIX'):
        raise SystemExit('soak_windows: run it through tools/with-wine')
    os.environ['HUSHNET_BIN'] = os.path.abspath(args.bin)
    os.environ['HUSHNET_TARGET'] = 'windows'
    os.environ['HUSHNET_WINE_RUN'] = os.path.join(HERE, 'wine-run')
    harness = _harness()  # reads the three settings above

    origin = Origin(args.seed)
    proxy = harness.Proxy(settings={'autoRetry': 0})
    ok = False
    try:
        proxy.start()
        print('soak (Windows): %d downloads at once for %.0f s through hushnet.exe on port %d, '
              '%d CPU burners' % (args.clients, args.seconds, proxy.port, args.burners), flush=True)
        burners = Burners(args.burners)
        try:
            started = time.monotonic()
            results = run_load(proxy.port, origin, args.seconds, args.clients, args.seed)
            elapsed = time.monotonic() - started
            load = os.getloadavg()[0]
        finally:
            burners.stop()
        print('results after %.0f s (load average %.1f at the end):' % (elapsed, load))
        report(results)
        alive = proxy.proc.poll() is None
        if not alive:
            print('  FAILED: the program ended during the load (exit %s)' % proxy.proc.returncode)
        ok = alive and not results.failures and sum(results.ok.values()) > 0
    finally:
        proxy.stop()
        origin.close()
    print('soak (Windows): %s' % ('PASSED' if ok else 'FAILED'))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Soak run of the Linux proxy: many browser connections at once for a set
time against local origin servers, every answer checked byte for byte, and
the proxy's descriptors, threads, memory and live connection count compared
with their idle values once the load is over.

    tools/soak.py --bin build/native/hushnet [--seconds 60] [--clients 1200]

The load mixes small GETs, multi-megabyte downloads, POST bodies, CONNECT
tunnels to an echo server, slow clients that send their request line a
byte at a time, clients that reset in the middle of a download, origins
that reset, stall or refuse, and names that do not resolve. Everything
runs on 127.0.0.1; the run ends by itself (every wait is bounded) and
exits non-zero when any check fails. It is a measurement, not a test with
timings: nothing fails for being slow, only for being wrong.
"""

import argparse
import asyncio
import collections
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from harness import UNKNOWN_HOST, free_port, regedit4, unused_port  # noqa: E402  (the test suite's own helpers)

OP_TIMEOUT = 90                  # no single exchange may take longer

# Share of each kind of exchange in the mix (the slow ones hold
# connections open for seconds, which keeps the count of simultaneous
# connections up).
MIX = [
    ('small GET', 30),
    ('download', 5),
    ('POST', 12),
    ('tunnel', 10),
    ('slow client', 18),
    ('client reset', 5),
    ('origin reset', 5),
    ('origin stall', 8),
    ('origin refuses', 4),
    ('lookup fails', 3),
]


# ---- what the origins send --------------------------------------------------

def response(body, status='200 OK', ctype='application/octet-stream'):
    return ('HTTP/1.0 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n'
            % (status, ctype, len(body))).encode() + body


class Bodies:
    """The answers the origin gives, made once; clients know their digests."""

    def __init__(self, rng):
        self.small = [response(rng.randbytes(rng.randint(0, 24000))) for _ in range(64)]
        self.large = [response(rng.randbytes(size)) for size in
                      (1 << 20, 2 << 20, 3 << 20, 5 << 20, 8 << 20)]
        self.small_digest = [hashlib.sha256(r).digest() for r in self.small]
        self.large_digest = [hashlib.sha256(r).digest() for r in self.large]


# ---- origin servers -----------------------------------------------------------

class Origins:
    """An HTTP origin and an echo server (the CONNECT target) on loopback,
    and a port on which nothing listens."""

    def __init__(self, bodies, stats):
        self.bodies = bodies
        self.stats = stats
        self.handlers = set()   # origin connections not yet finished

    async def start(self):
        self.http = await asyncio.start_server(self._http, '127.0.0.1', 0, backlog=4096)
        self.echo = await asyncio.start_server(self._echo, '127.0.0.1', 0, backlog=4096)
        self.http_port = self.http.sockets[0].getsockname()[1]
        self.echo_port = self.echo.sockets[0].getsockname()[1]
        self.refused_port = unused_port()

    async def close(self, timeout):
        """Stops listening, then waits for the connections still open: the
        proxy must close each once its browser has gone. Returns how many
        were still open at the end."""
        for server in (self.http, self.echo):
            server.close()
        if self.handlers:
            await asyncio.wait(list(self.handlers), timeout=timeout)
        left = [t for t in self.handlers if not t.done()]
        for t in left:
            t.cancel()
        return len(left)

    def _track(self):
        task = asyncio.current_task()
        self.handlers.add(task)
        task.add_done_callback(self.handlers.discard)

    async def _http(self, reader, writer):
        self._track()
        try:
            head = await asyncio.wait_for(reader.readuntil(b'\r\n\r\n'), OP_TIMEOUT)
            line = head.split(b'\r\n', 1)[0].split(b' ')
            path = line[1].decode('latin-1')
            kind, _, arg = path.lstrip('/').partition('/')
            if kind == 's':
                writer.write(self.bodies.small[int(arg)])
            elif kind == 'l':
                answer = self.bodies.large[int(arg)]
                for off in range(0, len(answer), 1 << 18):
                    writer.write(answer[off:off + (1 << 18)])
                    await writer.drain()
            elif kind == 'p':
                length = 0
                for h in head.split(b'\r\n')[1:]:
                    name, _, value = h.partition(b':')
                    if name.strip().lower() == b'content-length':
                        length = int(value)
                digest = hashlib.sha256()
                left = length
                while left:
                    chunk = await asyncio.wait_for(reader.read(min(left, 1 << 16)), OP_TIMEOUT)
                    if not chunk:
                        break
                    digest.update(chunk)
                    left -= len(chunk)
                writer.write(response(digest.hexdigest().encode(), ctype='text/plain'))
            elif kind == 'r':
                # Half of a download, then a reset.
                answer = self.bodies.large[int(arg)]
                writer.write(answer[:len(answer) // 2])
                await writer.drain()
                sock = writer.get_extra_info('socket')
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                writer.transport.abort()
                return
            elif kind == 't':
                # The head and a little of the body, then nothing: the
                # browser gives up, and the proxy must let go of us.
                answer = self.bodies.small[int(arg)]
                writer.write(answer[:200])
                await writer.drain()
                try:
                    rest = await asyncio.wait_for(reader.read(), OP_TIMEOUT)
                    self.stats.count('stalls released by the proxy' if rest == b'' else 'stall got data')
                except asyncio.TimeoutError:
                    self.stats.fail('origin stall', 'the proxy kept a stalled origin after the browser left')
            await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError, OSError):
            pass
        finally:
            writer.close()

    async def _echo(self, reader, writer):
        self._track()
        try:
            while True:
                chunk = await asyncio.wait_for(reader.read(1 << 16), OP_TIMEOUT)
                if not chunk:
                    break
                writer.write(chunk)
                await writer.drain()
        except (ConnectionError, asyncio.TimeoutError, OSError):
            pass
        finally:
            writer.close()


# ---- results ------------------------------------------------------------------

class Stats:
    def __init__(self):
        self.done = collections.Counter()
        self.counts = collections.Counter()
        self.failures = collections.Counter()
        self.examples = {}
        self.verified = 0
        self.open = 0
        self.peak_open = 0

    def ok(self, kind, verified_bytes=0):
        self.done[kind] += 1
        self.verified += verified_bytes

    def count(self, what):
        self.counts[what] += 1

    def fail(self, kind, why):
        self.failures[kind] += 1
        self.examples.setdefault(kind, why)


class Proxy:
    """The program under test with a settings store of its own; reads the
    status texts it prints on standard error."""

    STATUS = re.compile(r'Hushnet (?:en|dis)abled.*?, (\d+) connections?')

    def __init__(self, binary, workdir):
        self.port = free_port()
        self.store = os.path.join(workdir, 'registry.reg')
        settings = {'port': self.port, 'useProxy': 0, 'useTunnel': 0, 'filterFile': '',
                    'enabled': 1, 'autoRetry': 0}
        with open(self.store, 'w', newline='') as f:
            f.write(regedit4(settings))
        env = dict(os.environ, HUSHNET_REGISTRY=self.store)
        self.proc = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env)
        self.live = 0
        self.peak = 0
        self.other_stderr = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read_status, daemon=True).start()

    def _read_status(self):
        for raw in iter(self.proc.stderr.readline, b''):
            line = raw.decode('latin-1').rstrip()
            m = self.STATUS.match(line)
            with self.lock:
                if m:
                    self.live = int(m.group(1))
                    self.peak = max(self.peak, self.live)
                elif not line.startswith('Hushnet listening on'):
                    self.other_stderr.append(line)

    def wait_listening(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit('the proxy ended at start-up: %s' % self.proc.returncode)
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit('the proxy did not listen on %d' % self.port)

    def resources(self):
        pid = self.proc.pid
        fds = len(os.listdir('/proc/%d/fd' % pid))
        threads = rss = 0
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('Threads:'):
                    threads = int(line.split()[1])
                elif line.startswith('VmRSS:'):
                    rss = int(line.split()[1])
        return {'fds': fds, 'threads': threads, 'rss_kb': rss}

    def settle(self, quiet, limit=60):
        """Waits until descriptors and threads have not changed for `quiet`
        seconds (at most `limit` seconds); returns the resources then and
        the seconds it took."""
        start = time.monotonic()
        last = self.resources()
        since = start
        while time.monotonic() - start < limit:
            time.sleep(0.5)
            now = self.resources()
            if (now['fds'], now['threads']) != (last['fds'], last['threads']):
                since = time.monotonic()
            last = now
            if time.monotonic() - since >= quiet:
                break
        return last, time.monotonic() - start

    def wait_idle(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if self.live == 0:
                    return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


# ---- browser side -------------------------------------------------------------

class Browser:
    def __init__(self, proxy_port, origins, bodies, stats, rng):
        self.proxy_port = proxy_port
        self.o = origins
        self.b = bodies
        self.stats = stats
        self.rng = rng

    def origin_url(self, path):
        return 'http://127.0.0.1:%d%s' % (self.o.http_port, path)

    async def connect(self):
        reader, writer = await asyncio.open_connection('127.0.0.1', self.proxy_port)
        self.stats.open += 1
        self.stats.peak_open = max(self.stats.peak_open, self.stats.open)
        return reader, writer

    def release(self, writer, reset=False):
        self.stats.open -= 1
        if reset:
            sock = writer.get_extra_info('socket')
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            writer.transport.abort()
        else:
            writer.close()

    async def request(self, line, headers=b'', body=b''):
        reader, writer = await self.connect()
        try:
            writer.write(line + b'\r\nHost: soak\r\nUser-Agent: soak/1\r\nConnection: keep-alive\r\n'
                         + headers + b'\r\n' + body)
            await writer.drain()
            return await reader.read()
        finally:
            self.release(writer)

    async def exchange(self, kind):
        rng = self.rng
        if kind == 'small GET':
            i = rng.randrange(len(self.b.small))
            got = await self.request(b'GET %s HTTP/1.1' % self.origin_url('/s/%d' % i).encode())
            self.check(kind, hashlib.sha256(got).digest() == self.b.small_digest[i], len(got),
                       'answer differs from what the origin sent (%d bytes)' % len(got))
        elif kind == 'download':
            i = rng.randrange(len(self.b.large))
            reader, writer = await self.connect()
            try:
                writer.write(b'GET %s HTTP/1.0\r\n\r\n' % self.origin_url('/l/%d' % i).encode())
                digest, n = hashlib.sha256(), 0
                while True:
                    chunk = await reader.read(1 << 18)
                    if not chunk:
                        break
                    digest.update(chunk)
                    n += len(chunk)
            finally:
                self.release(writer)
            self.check(kind, digest.digest() == self.b.large_digest[i], n,
                       'download differs (%d of %d bytes)' % (n, len(self.b.large[i])))
        elif kind == 'POST':
            size = rng.choice((0, rng.randint(1, 4000), rng.randint(4000, 200000), rng.randint(1 << 20, 3 << 20)))
            body = rng.randbytes(size)
            got = await self.request(b'POST %s HTTP/1.1' % self.origin_url('/p/x').encode(),
                                     b'Content-Length: %d\r\n' % size, body)
            want = response(hashlib.sha256(body).hexdigest().encode(), ctype='text/plain')
            self.check(kind, got == want, size + len(got), 'the origin saw another body, or the answer changed')
        elif kind == 'tunnel':
            reader, writer = await self.connect()
            try:
                writer.write(b'CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n' % self.o.echo_port)
                await writer.drain()
                head = await reader.readexactly(39)
                if head != b'HTTP/1.0 200 Connection established\r\n\r\n':
                    self.stats.fail(kind, 'tunnel not established: %r' % head)
                    return
                data = rng.randbytes(rng.randint(1, 1 << 20))

                async def send():
                    for off in range(0, len(data), 1 << 16):
                        writer.write(data[off:off + (1 << 16)])
                        await writer.drain()
                sender = asyncio.ensure_future(send())
                back = await reader.readexactly(len(data))
                await sender
            finally:
                self.release(writer)
            self.check(kind, back == data, 2 * len(data), 'echo through the tunnel differs')
        elif kind == 'slow client':
            i = rng.randrange(len(self.b.small))
            reader, writer = await self.connect()
            try:
                line = b'GET %s HTTP/1.0\r\n' % self.origin_url('/s/%d' % i).encode()
                for k in range(len(line)):
                    writer.write(line[k:k + 1])
                    await writer.drain()
                    await asyncio.sleep(rng.uniform(0.02, 0.08))
                writer.write(b'User-Agent: slow\r\n\r\n')
                got = await reader.read()
            finally:
                self.release(writer)
            self.check(kind, hashlib.sha256(got).digest() == self.b.small_digest[i], len(got),
                       'slow client got another answer')
        elif kind == 'client reset':
            i = rng.randrange(len(self.b.large))
            reader, writer = await self.connect()
            reset = True
            try:
                writer.write(b'GET %s HTTP/1.0\r\n\r\n' % self.origin_url('/l/%d' % i).encode())
                want = self.b.large[i]
                stop_at = rng.randint(1, len(want) // 2)
                got = b''
                while len(got) < stop_at:
                    chunk = await reader.read(1 << 16)
                    if not chunk:
                        break
                    got += chunk
            finally:
                self.release(writer, reset=reset)
            self.check(kind, want.startswith(got) and len(got) >= stop_at, len(got),
                       'bytes before the reset differ')
        elif kind == 'origin reset':
            i = rng.randrange(len(self.b.large))
            got = await self.request(b'GET %s HTTP/1.0' % self.origin_url('/r/%d' % i).encode())
            want = self.b.large[i]
            # What the origin sent before its reset arrives unchanged (the
            # reset may overtake some of it on the way, never change it).
            self.check(kind, want.startswith(got) and len(got) <= len(want) // 2, len(got),
                       'bytes before the origin reset differ')
        elif kind == 'origin stall':
            i = rng.randrange(len(self.b.small))
            reader, writer = await self.connect()
            try:
                writer.write(b'GET %s HTTP/1.0\r\n\r\n' % self.origin_url('/t/%d' % i).encode())
                got = b''
                want = self.b.small[i][:200]
                while len(got) < len(want):
                    chunk = await reader.read(1 << 16)
                    if not chunk:
                        break
                    got += chunk
                # The browser waits a while for the rest, then gives up.
                try:
                    more = await asyncio.wait_for(reader.read(1), rng.uniform(1.0, 4.0))
                    if more:
                        got += more
                except asyncio.TimeoutError:
                    pass
            finally:
                self.release(writer)
            self.check(kind, got == want, len(got), 'stalled answer differs')
        elif kind == 'origin refuses':
            got = await self.request(b'GET http://127.0.0.1:%d/x HTTP/1.0' % self.o.refused_port)
            self.check(kind, got.startswith(b'HTTP/1.0 400 Hushnet Detected Error\r\n') and
                       b'<h2>Hushnet could not connect to host</h2>' in got, len(got),
                       'no connect error page: %r' % got[:120])
        elif kind == 'lookup fails':
            got = await self.request(b'GET http://%s/x HTTP/1.0' % UNKNOWN_HOST.encode())
            self.check(kind, got.startswith(b'HTTP/1.0 400 Hushnet Detected Error\r\n') and
                       b'<h2>Unknown host</h2>' in got, len(got), 'no unknown-host page: %r' % got[:120])

    def check(self, kind, ok, nbytes, why):
        if ok:
            self.stats.ok(kind, nbytes)
        else:
            self.stats.fail(kind, why)


async def client_loop(browser, until, rng):
    kinds = [k for k, w in MIX for _ in range(w)]
    # Spread the first connections over a second rather than all at once.
    await asyncio.sleep(rng.uniform(0, 1.0))
    while time.monotonic() < until:
        kind = rng.choice(kinds)
        try:
            await asyncio.wait_for(browser.exchange(kind), OP_TIMEOUT)
        except asyncio.TimeoutError:
            browser.stats.fail(kind, 'no end within %d s' % OP_TIMEOUT)
        except (ConnectionError, asyncio.IncompleteReadError, OSError) as e:
            # A reset is expected only where the origin or the client reset.
            if kind in ('origin reset', 'client reset'):
                browser.stats.ok(kind)
            else:
                browser.stats.fail(kind, '%s: %s' % (type(e).__name__, e))


async def run_load(proxy, bodies, stats, seconds, clients, seed):
    origins = Origins(bodies, stats)
    await origins.start()
    until = time.monotonic() + seconds
    tasks = []
    for n in range(clients):
        rng = random.Random(seed * 100003 + n)
        tasks.append(asyncio.ensure_future(client_loop(Browser(proxy.port, origins, bodies, stats, rng), until, rng)))

    async def report():
        start = time.monotonic()
        while time.monotonic() < until:
            await asyncio.sleep(10)
            with proxy.lock:
                live = proxy.live
            print('  %3.0f s: %d exchanges, %d open here, proxy reports %d connections, %d failures'
                  % (time.monotonic() - start, sum(stats.done.values()), stats.open, live,
                     sum(stats.failures.values())), flush=True)
    reporter = asyncio.ensure_future(report())
    await asyncio.gather(*tasks)
    reporter.cancel()
    left = await origins.close(30)
    if left:
        stats.fail('origin side', '%d origin connections still open 30 s after the load' % left)


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= needed:
        return soft
    if hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))
            return needed
        except (ValueError, OSError):
            raise SystemExit('need %d descriptors, the hard limit is %d (raise it: ulimit -Hn)' % (needed, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return needed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--bin', required=True, help='the built Linux program')
    ap.add_argument('--seconds', type=float, default=60)
    ap.add_argument('--clients', type=int, default=1200, help='browser connections kept going at once')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--rss-margin-kb', type=int, default=8192,
                    help='how far resident memory may stay above its idle value')
    ap.add_argument('--settle', type=float, default=12,
                    help='seconds without a change in descriptors and threads that count as settled')
    args = ap.parse_args()
    if not os.path.exists(args.bin):
        raise SystemExit('%s does not exist (make build-native)' % args.bin)

    # Each browser connection costs a descriptor here and two in the proxy
    # (which inherits this limit); the origins' side costs one more here.
    limit = raise_descriptor_limit(max(4096, 3 * args.clients + 512))
    workdir = tempfile.mkdtemp(prefix='hushnet-soak-')
    stats = Stats()
    bodies = Bodies(random.Random(args.seed))
    proxy = Proxy(args.bin, workdir)
    ok = True
    try:
        proxy.wait_listening()
        # Idle baseline: after a short load of every kind has made the
        # program's one-time allocations (resolver, timer thread, threads
        # kept waiting for connections ...) and the process has settled.
        asyncio.run(run_load(proxy, bodies, Stats(), 3, min(args.clients, 100), args.seed + 7))
        proxy.wait_idle(30)
        before, _ = proxy.settle(args.settle)
        print('soak: %d browser connections at once for %.0f s through 127.0.0.1:%d (descriptor limit %d)'
              % (args.clients, args.seconds, proxy.port, limit), flush=True)
        print('  idle: %(fds)d descriptors, %(threads)d threads, %(rss_kb)d KB resident' % before, flush=True)
        started = time.monotonic()
        asyncio.run(run_load(proxy, bodies, stats, args.seconds, args.clients, args.seed))
        elapsed = time.monotonic() - started
        alive = proxy.proc.poll() is None
        idle = proxy.wait_idle(60)
        # Closing connections drain for a moment, and threads that finished
        # their workers may still be exiting (or waiting a while to be
        # reused): the process gets a bounded time to settle.
        after, settled = proxy.settle(args.settle) if alive else (None, 0)

        print('\nresults after %.0f s:' % elapsed)
        for kind, _ in MIX:
            print('  %-16s %7d ok %5d failed' % (kind, stats.done[kind], stats.failures[kind]))
        for what, n in sorted(stats.counts.items()):
            print('  %-40s %d' % (what, n))
        print('  bytes verified: %.1f MB (checksums of every completed answer)' % (stats.verified / 1e6))
        print('  simultaneous browser connections: %d open here at most; the proxy counted %d at most'
              % (stats.peak_open, proxy.peak))
        for kind, why in stats.examples.items():
            print('  FAILED %s: %s' % (kind, why))
        if stats.failures:
            ok = False
        if proxy.peak < 1000 and args.clients >= 1000:
            print('  FAILED: fewer than 1,000 connections were open at once')
            ok = False
        if not alive:
            print('  FAILED: the proxy ended during the load (exit %s)' % proxy.proc.returncode)
            ok = False
        else:
            with proxy.lock:
                live = proxy.live
            print('  live connections after the load: %d' % live)
            print('  after (settled in %.1f s): %d descriptors, %d threads, %d KB resident'
                  % (settled, after['fds'], after['threads'], after['rss_kb']))
            if not idle or live != 0:
                print('  FAILED: the live connection count did not return to 0')
                ok = False
            if after['fds'] != before['fds']:
                print('  FAILED: descriptors %d -> %d' % (before['fds'], after['fds']))
                ok = False
            if abs(after['threads'] - before['threads']) > 2:
                print('  FAILED: threads %d -> %d' % (before['threads'], after['threads']))
                ok = False
            if after['rss_kb'] > before['rss_kb'] + args.rss_margin_kb:
                print('  FAILED: resident memory %d KB -> %d KB (margin %d KB)'
                      % (before['rss_kb'], after['rss_kb'], args.rss_margin_kb))
                ok = False
        with proxy.lock:
            extra = list(proxy.other_stderr)
        if extra:
            print('  the proxy also printed: %s' % ' | '.join(extra[:5]))
            ok = False
    finally:
        code = proxy.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    if code not in (0, None):
        print('  FAILED: the proxy exited with %s' % code)
        ok = False
    print('soak: %s' % ('PASSED' if ok else 'FAILED'))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Hushnet's benchmark: the proxy against the direct limit, on loopback.

Everything runs on 127.0.0.1: nginx as the origin (its own config, prefix
and pid file, started and stopped by its PID), the Hushnet program with a
settings store of its own, wrk as the load. Direct and proxied runs are
interleaved in one run, so both see the same machine in the same state.

The peers' figures are not measured here: the reference table below (one
machine, one run, tinyproxy 1.11, Privoxy 3.0.34 and Squid 5.7 against
the same origin) is carried over as ratios to "direct to the origin" and
applied to this run's direct figures:
  - rates, latencies, streaming and tunnel throughput:
      reference = (peer / direct in the table) x this run's direct figure
    (the tunnel's base is direct streaming: a tunnel has no direct figure);
  - CPU per request and memory per held connection, which the table gives
    as absolute figures:
      reference = table figure x (this run's origin CPU per request / 85 us).

A second part measures the cost of a request with the load, the origin and
the proxy pinned to disjoint cores (taskset): CPU per request against the
origin's own, system calls per request (strace -c), c=256 against c=64, and a
fixed offered rate (bench/paced_load.cpp) on a quiet and on a loaded machine
(CPU burners on the proxy's cores).

Usage: bench.py --bin build/bench/hushnet [--paced build/bench/paced_load] [--quick]
"""

import argparse
import os
import resource
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LUA = os.path.join(HERE, 'request.lua')
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from harness import free_port, regedit4  # noqa: E402  (the test suite's own helpers)
CLK_TCK = os.sysconf('SC_CLK_TCK')
PAGE = 1024                     # the small page, /1k
BIG = 100 * 1000 * 1000         # the streamed file, /100m
HELD = 500                      # idle tunnels held for the memory figure
RULES = 10000                   # filter rules in force for the blocked-request figure

# The reference table: loopback, wrk -t4, GET of 1 KiB, one request per
# connection. Rates in req/s, latencies in ms, CPU in us, MB/s, KiB.
TABLE = {
    'direct':    {'c16': 39300, 'c64': 43000, 'c256': 42000, 'p50': 0.18, 'p99': 0.51,
                  'cpu': 85, 'stream': 1980},
    'tinyproxy': {'c16': 14800, 'c64': 17000, 'c256': 17200, 'p50': 0.86, 'p99': 1.73,
                  'cpu': 440, 'stream': 264, 'tunnel': 274, 'mem': 21},
    'privoxy':   {'c16': 11600, 'c64': 11500, 'c256': 11200, 'p50': 1.22, 'p99': 2.18,
                  'cpu': 520, 'stream': 341, 'tunnel': 303, 'mem': 56},
    'squid':     {'c16': 3300, 'c64': 2900, 'c256': 2800, 'p50': 4.48, 'p99': 6.57,
                  'cpu': 300, 'stream': 248, 'tunnel': 967, 'mem': 31},
}
PEERS = ('tinyproxy', 'privoxy', 'squid')
CONCURRENCY = (16, 64, 256)
WRK_THREADS = 4


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def wait_port(port, proc, what, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError('%s ended at start-up (exit %s)' % (what, proc.returncode))
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError('%s does not listen on port %d' % (what, port))


def cpu_seconds(pid):
    """User + system time of one process (all its threads, live and ended)."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def children_of(pid):
    kids = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def status_field(pid, name):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(name + ':'):
                return int(line.split()[1])
    return 0


def stop_process(proc, sig=signal.SIGTERM):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---- the origin ----------------------------------------------------------------

def write_nginx_conf(folder, port, root, workers, connections, backlog,
                     logging='access_log off;'):
    """An nginx of our own: its pid file, logs and temporary folders in
    `folder`, serving `root` on 127.0.0.1:port; `logging`, the http block's
    log directives. Returns the config's path."""
    conf = os.path.join(folder, 'nginx.conf')
    user = 'user root;\n' if os.geteuid() == 0 else ''
    with open(conf, 'w') as f:
        f.write(
            '%(user)sworker_processes %(workers)d;\n'
            'daemon off;\n'
            'pid %(dir)s/nginx.pid;\n'
            'error_log %(dir)s/error.log warn;\n'
            'events { worker_connections %(connections)d; }\n'
            'http {\n'
            '  %(logging)s\n'
            '  default_type application/octet-stream;\n'
            '  client_body_temp_path %(dir)s/body;\n'
            '  proxy_temp_path %(dir)s/proxy;\n'
            '  fastcgi_temp_path %(dir)s/fastcgi;\n'
            '  uwsgi_temp_path %(dir)s/uwsgi;\n'
            '  scgi_temp_path %(dir)s/scgi;\n'
            '  sendfile on;\n'
            '  server {\n'
            '    listen 127.0.0.1:%(port)d backlog=%(backlog)d;\n'
            '    root %(root)s;\n'
            '  }\n'
            '}\n' % {'user': user, 'workers': workers, 'dir': folder, 'port': port,
                     'root': root, 'connections': connections, 'backlog': backlog,
                     'logging': logging})
    return conf


def markdown_table(head, rows):
    """The lines of a table with `head` over `rows`, each column as wide as
    its widest cell."""
    table = [head] + list(rows)
    widths = [max(len(str(r[i])) for r in table) for i in range(len(head))]
    lines = []
    for i, r in enumerate(table):
        lines.append('| ' + ' | '.join(str(v).ljust(widths[j]) for j, v in enumerate(r)) + ' |')
        if i == 0:
            lines.append('|' + '|'.join('-' * (w + 2) for w in widths) + '|')
    return lines


def pinned(cmd, cores):
    """`cmd` run on the cores `cores` (a taskset list such as "4-7"), or as it is."""
    return ['taskset', '-c', cores] + list(cmd) if cores else list(cmd)


class Origin:
    """nginx serving /1k and /100m from a folder of its own; on `cores` with
    one worker per core when given."""

    def __init__(self, work, cores=None, name='nginx'):
        self.dir = os.path.join(work, name)
        self.port = free_port()
        self.proc = None
        self.workers = []
        self.cores = cores

    def start(self):
        www = os.path.join(self.dir, 'www')
        os.makedirs(www)
        with open(os.path.join(www, '1k'), 'wb') as f:
            f.write(bytes((i * 7 + 13) & 0xFF for i in range(PAGE)))
        block = bytes((i * 31 + 5) & 0xFF for i in range(1 << 20))
        with open(os.path.join(www, '100m'), 'wb') as f:
            left = BIG
            while left:
                f.write(block[:min(left, len(block))])
                left -= min(left, len(block))
        workers = max(1, min(8, (os.cpu_count() or 2) // 2))
        if self.cores:
            workers = len(core_list(self.cores))
        conf = write_nginx_conf(self.dir, self.port, www, workers=workers, connections=8192,
                                backlog=4096)
        self.proc = subprocess.Popen(pinned(['nginx', '-p', self.dir, '-c', conf], self.cores),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, 'stderr.log'), 'w'))
        wait_port(self.port, self.proc, 'nginx')
        deadline = time.time() + 5
        while time.time() < deadline:
            self.workers = children_of(self.proc.pid)
            if len(self.workers) >= workers:
                break
            time.sleep(0.05)

    def pids(self):
        return [self.proc.pid] + self.workers

    def cpu(self):
        total = cpu_seconds(self.proc.pid)
        for pid in self.workers:
            try:
                total += cpu_seconds(pid)
            except OSError:
                pass
        return total

    def stop(self):
        stop_process(self.proc, signal.SIGQUIT)


# ---- the proxy ------------------------------------------------------------------

class Hushnet:
    """The program on its own port with its own settings store."""

    def __init__(self, binary, work, name, filters=(), cores=None):
        self.binary = binary
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.port = free_port()
        self.filters = filters
        self.proc = None
        self.cores = cores

    def start(self):
        store = os.path.join(self.dir, 'registry.reg')
        settings = {'port': self.port, 'filterFile': '', 'useProxy': 0, 'useTunnel': 0,
                    'enabled': 1}
        rules = [(host, False, '', path_start, '') for host, path_start in self.filters]
        with open(store, 'w', newline='') as f:
            f.write(regedit4(settings, rules))
        env = dict(os.environ, HUSHNET_REGISTRY=store)
        # History lines (stdout) and status lines (stderr) are not wanted here.
        self.proc = subprocess.Popen(pinned([self.binary], self.cores), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, 'hushnet', timeout=30)

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def pids(self):
        return [self.proc.pid]

    def rss_kib(self):
        return status_field(self.proc.pid, 'VmRSS')

    def threads(self):
        return status_field(self.proc.pid, 'Threads')

    def stop(self):
        stop_process(self.proc)


# ---- a sink for held tunnels -----------------------------------------------------

class Sink:
    """Accepts connections and holds them open, reading and dropping input."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(1024)
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.sock, selectors.EVENT_READ)
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            for key, _ in self.sel.select(timeout=0.2):
                if key.fileobj is self.sock:
                    try:
                        conn, _ = self.sock.accept()
                    except OSError:
                        continue
                    conn.setblocking(False)
                    self.sel.register(conn, selectors.EVENT_READ)
                    continue
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b''
                if not data:
                    self.sel.unregister(key.fileobj)
                    key.fileobj.close()

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()


# ---- loads ---------------------------------------------------------------------

def wrk(port, target, host, conns, seconds, cores=None):
    cmd = pinned(['wrk', '-t%d' % WRK_THREADS, '-c%d' % conns, '-d%ds' % seconds, '--timeout', '5s',
                  '-s', LUA, 'http://127.0.0.1:%d/' % port, '--', target, host], cores)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=seconds + 60).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    for line in out.splitlines():
        if line.startswith('RESULT '):
            r = dict(kv.split('=') for kv in line.split()[1:])
            r = {k: int(v) for k, v in r.items()}
            r['rate'] = r['requests'] / (r['duration_us'] / 1e6)
            r['errors'] = r['connect'] + r['read'] + r['write'] + r['status'] + r['timeout']
            # How busy the client's four threads were: near 1, wrk itself
            # bounds the rate.
            wrk_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            r['client_busy'] = wrk_cpu / (WRK_THREADS * r['duration_us'] / 1e6)
            return r
    raise RuntimeError('wrk gave no result:\n' + out)


def measured_load(proc, port, target, host, conns, seconds, cores=None):
    """One wrk run, with the CPU time `proc` spent during it."""
    before = proc.cpu()
    r = wrk(port, target, host, conns, seconds, cores)
    r['cpu'] = proc.cpu() - before
    return r


def curl_mbps(url, proxy=None, tunnel=False):
    cmd = ['curl', '-s', '-o', '/dev/null', '--max-time', '120', '-w',
           '%{http_code} %{size_download} %{time_total}']
    if proxy:
        cmd += ['-x', proxy]
    if tunnel:
        cmd.append('-p')
    cmd.append(url)
    code, size, total = subprocess.run(cmd, stdout=subprocess.PIPE, text=True,
                                       timeout=180).stdout.split()
    if code != '200' or int(size) != BIG:
        raise RuntimeError('%s: status %s, %s bytes' % (url, code, size))
    return BIG / float(total) / 1e6


def fetch(port, request):
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        s.sendall(request)
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    return b''.join(chunks)


def hold_tunnels(proxy, sink_port, count):
    """Opens `count` CONNECT tunnels through the proxy and returns them."""
    held = []
    request = ('CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n'
               % (sink_port, sink_port)).encode()
    for _ in range(count):
        s = socket.create_connection(('127.0.0.1', proxy.port), timeout=10)
        s.sendall(request)
        answer = b''
        while b'\r\n\r\n' not in answer:
            b = s.recv(4096)
            if not b:
                raise RuntimeError('tunnel refused: %r' % answer)
            answer += b
        if not answer.startswith(b'HTTP/1.0 200'):
            raise RuntimeError('tunnel refused: %r' % answer)
        held.append(s)
    return held


# ---- the cost of a request (pinned) --------------------------------------------

PACED_RATE = 15000       # offered requests per second
PACED_P99_MS = 2.0
# The loaded machine: a runnable burner on each proxy core, which leaves the
# proxy half of its cores (two burners would leave a third: 1.3 cores, less
# than 15,000 requests/s take at about 90 us each).
BURNERS_PER_CORE = 1
CPU_RATIO_TARGET = 2.4
SCALE_TARGET = 0.9       # c=256 against c=64


def core_list(cores):
    """The core numbers of a taskset list ("8-11" or "0,2")."""
    out = []
    for part in cores.split(','):
        lo, _, hi = part.partition('-')
        out.extend(range(int(lo), int(hi or lo) + 1))
    return out


def core_plan():
    """Disjoint cores for the load, the origin and the proxy; None on a
    machine too small for three groups of four."""
    if (os.cpu_count() or 1) < 12:
        return None
    return {'load': '0-3', 'origin': '4-7', 'proxy': '8-11'}


class Burners:
    """Busy loops on the given cores (`per_core` on each), started and
    stopped by their PIDs: a machine loaded by other work, where it hurts."""

    def __init__(self, cores, per_core):
        self.cores = core_list(cores)
        self.per_core = per_core
        self.procs = []

    def __enter__(self):
        for core in self.cores:
            for _ in range(self.per_core):
                self.procs.append(subprocess.Popen(
                    ['taskset', '-c', str(core), 'sh', '-c', 'while :; do :; done'],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []


def time_wait_count(ports):
    """Loopback connections in TIME_WAIT to or from one of `ports`
    (/proc/net/tcp; other programs' connections do not matter here)."""
    wanted = {'%04X' % p for p in ports}
    n = 0
    with open('/proc/net/tcp') as f:
        next(f)
        for line in f:
            fields = line.split(None, 4)
            if fields[3] == '06' and (fields[1][-4:] in wanted or fields[2][-4:] in wanted):
                n += 1
    return n


def wait_for_free_ports(ports, most=2000, timeout=65):
    """Waits (up to a minute, as long as TIME_WAIT lasts) until earlier loads
    have left few connections to these ports in TIME_WAIT: every proxied
    request takes two loopback ports, and at tens of thousands a second a
    load soon finds most of them held, which slows every connect after it."""
    deadline = time.time() + timeout
    while time_wait_count(ports) > most and time.time() < deadline:
        time.sleep(1)
    return time_wait_count(ports)


def paced(binary, port, target, host, seconds, cores, rate=PACED_RATE):
    """bench/paced_load at `rate` requests/s: its RESULT line as a dict."""
    cmd = pinned([binary, str(port), str(rate), str(seconds), target, host, '2'], cores)
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=seconds + 60).stdout
    for line in out.splitlines():
        if line.startswith('RESULT '):
            r = {k: int(v) for k, v in (kv.split('=') for kv in line.split()[1:])}
            r['rate'] = r['done'] / (r['duration_us'] / 1e6)
            # Held: every offered request answered, none failed or left out.
            r['held'] = (r['errors'] == 0 and r['late'] == 0 and r['done'] == r['offered'])
            return r
    raise RuntimeError('paced_load gave no result:\n' + out)


def syscalls_per_request(server, port, target, host, cores, seconds=2):
    """System calls of `server`'s processes per request (strace -c -f over a
    short wrk run at 16 connections): the total and the most frequent."""
    fd, path = tempfile.mkstemp(prefix='hushnet-strace-')
    os.close(fd)
    cmd = ['strace', '-c', '-f', '-o', path]
    for pid in server.pids():
        cmd += ['-p', str(pid)]
    st = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)  # attached to every thread
        r = wrk(port, target, host, 16, seconds, cores)
        time.sleep(0.3)
    finally:
        st.send_signal(signal.SIGINT)
        st.wait(timeout=30)
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != 'total':
                calls[fields[-1]] = int(fields[3])
    os.unlink(path)
    n = float(r['requests'])
    per = {k: v / n for k, v in calls.items()}
    return sum(per.values()), per


def cost_run(binary, paced_bin, quick):
    plan = core_plan()
    if plan is None:
        return 'Cost of a request: not measured (fewer than 12 cores for pinned groups).'
    seconds = 3 if quick else 6
    rounds = 1 if quick else 3
    paced_seconds = 4 if quick else 10
    work = tempfile.mkdtemp(prefix='hushnet-cost-')
    os.chmod(work, 0o755)
    origin = Origin(work, cores=plan['origin'], name='nginx-pinned')
    proxy = Hushnet(binary, work, 'pinned', cores=plan['proxy'])
    load = plan['load']
    m = {}
    try:
        origin.start()
        proxy.start()
        host = '127.0.0.1:%d' % origin.port
        absolute = 'http://%s/1k' % host
        wrk(origin.port, '/1k', host, 16, 1, load)
        wrk(proxy.port, absolute, host, 16, 1, load)
        ports = (origin.port, proxy.port)
        # First, while nothing else is under way.
        m[('direct', 'sys')] = syscalls_per_request(origin, origin.port, '/1k', host, load)
        m[('hushnet', 'sys')] = syscalls_per_request(proxy, proxy.port, absolute, host, load)
        # The fixed rate, a round each: direct, proxied, proxied on loaded cores.
        for rnd in range(rounds):
            tw = wait_for_free_ports(ports)
            found = {'direct': paced(paced_bin, origin.port, '/1k', host, paced_seconds, load),
                     'hushnet': paced(paced_bin, proxy.port, absolute, host, paced_seconds, load)}
            with Burners(plan['proxy'], BURNERS_PER_CORE):
                found['loaded'] = paced(paced_bin, proxy.port, absolute, host, paced_seconds, load)
            for k in ('direct', 'hushnet', 'loaded'):
                p = found[k]
                m.setdefault((k, 'paced'), []).append(p)
                log('bench: round %d %d req/s offered, %s: %.0f answered/s, p50 %.3f ms, p99 %.3f ms '
                    '(connected by %.3f ms), errors %d, late %d (%d in TIME_WAIT before)'
                    % (rnd + 1, PACED_RATE, k, p['rate'], p['p50_us'] / 1000.0, p['p99_us'] / 1000.0,
                       p['connect_p99_us'] / 1000.0, p['errors'], p['late'], tw))
        wait_for_free_ports(ports)
        runs = {}
        for rnd in range(rounds):
            for c in (64, 256):
                d = measured_load(origin, origin.port, '/1k', host, c, seconds, load)
                h = measured_load(proxy, proxy.port, absolute, host, c, seconds, load)
                runs.setdefault(('direct', c), []).append(d)
                runs.setdefault(('hushnet', c), []).append(h)
                log('bench: pinned round %d c=%-3d direct %8.0f req/s %5.1f us   hushnet %8.0f req/s %5.1f us'
                    % (rnd + 1, c, d['rate'], 1e6 * d['cpu'] / d['requests'], h['rate'],
                       1e6 * h['cpu'] / h['requests']))
        for side in ('direct', 'hushnet'):
            all_runs = runs[(side, 64)] + runs[(side, 256)]
            m[(side, 'cpu')] = 1e6 * sum(r['cpu'] for r in all_runs) / sum(r['requests'] for r in all_runs)
            m[(side, 'errors')] = sum(r['errors'] for r in all_runs)
            for c in (64, 256):
                m[(side, c)] = median([r['rate'] for r in runs[(side, c)]])
        wait_for_free_ports(ports)
        with Burners(plan['proxy'], BURNERS_PER_CORE):
            for c in (64, 256):
                h = measured_load(proxy, proxy.port, absolute, host, c, seconds, load)
                m[('loaded', c)] = h['rate']
                m[('loaded', 'errors', c)] = h['errors']
            log('bench: loaded c=64 %.0f, c=256 %.0f req/s' % (m[('loaded', 64)], m[('loaded', 256)]))
    finally:
        proxy.stop()
        origin.stop()
        shutil.rmtree(work, ignore_errors=True)

    rows = []
    ratio = m[('hushnet', 'cpu')] / m[('direct', 'cpu')]
    rows.append(('CPU per request (us)', '%.1f' % m[('hushnet', 'cpu')], '%.1f' % m[('direct', 'cpu')],
                 '<= %.1fx origin (%.2fx)' % (CPU_RATIO_TARGET, ratio), ratio <= CPU_RATIO_TARGET))
    hs, ds = m[('hushnet', 'sys')][0], m[('direct', 'sys')][0]
    rows.append(('system calls per request', '%.1f' % hs, '%.1f' % ds, '%.2fx origin' % (hs / ds), None))
    for c in (64, 256):
        rows.append(('req/s c=%d' % c, '%.0f' % m[('hushnet', c)], '%.0f' % m[('direct', c)],
                     '%.2fx direct (headroom: direct %.2fx)' % (m[('hushnet', c)] / m[('direct', c)],
                                                              m[('direct', c)] / m[('hushnet', c)]), None))
    scale = m[('hushnet', 256)] / m[('hushnet', 64)]
    rows.append(('req/s c=256 / c=64', '%.2f' % scale, '%.2f' % (m[('direct', 256)] / m[('direct', 64)]),
                 '>= %.1f' % SCALE_TARGET, scale >= SCALE_TARGET))
    lscale = m[('loaded', 256)] / m[('loaded', 64)]
    rows.append(('loaded: req/s c=64 / c=256', '%.0f / %.0f' % (m[('loaded', 64)], m[('loaded', 256)]), '-',
                 'c=256 >= %.1f x c=64 (%.2fx)' % (SCALE_TARGET, lscale), lscale >= SCALE_TARGET))
    def held(p):
        return p['held'] and p['p99_us'] <= PACED_P99_MS * 1000

    for k, label in (('hushnet', 'p99 at %d req/s offered (ms)' % PACED_RATE),
                     ('loaded', 'loaded: p99 at %d req/s offered (ms)' % PACED_RATE)):
        ps = m[(k, 'paced')]
        ds = m[('direct', 'paced')]
        kept = sum(1 for p in ps if held(p))
        rows.append((label, ' / '.join('%.3f' % (p['p99_us'] / 1000.0) for p in ps),
                     ' / '.join('%.3f' % (p['p99_us'] / 1000.0) for p in ds) if k == 'hushnet' else '-',
                     'all answered, p99 <= %.1f ms: %d of %d runs' % (PACED_P99_MS, kept, len(ps)),
                     kept == len(ps)))

    out = ['', 'Cost of a request (pinned: load on cores %s, origin on %s with one nginx worker each, '
           'proxy on %s; %d s per load, %d round(s); loaded: %d CPU burners on each proxy core)'
           % (plan['load'], plan['origin'], plan['proxy'], seconds, rounds, BURNERS_PER_CORE), '']
    head = ('measure', 'hushnet', 'direct', 'target', 'met')
    out += markdown_table(head, [r[:4] + ('-' if r[4] is None else ('yes' if r[4] else 'NO'),)
                                 for r in rows])
    out.append('')
    top = sorted(m[('hushnet', 'sys')][1].items(), key=lambda kv: -kv[1])
    out.append('System calls per proxied request: ' +
               ', '.join('%s %.2f' % kv for kv in top if kv[1] >= 0.05))
    top = sorted(m[('direct', 'sys')][1].items(), key=lambda kv: -kv[1])
    out.append('System calls per direct request (nginx): ' +
               ', '.join('%s %.2f' % kv for kv in top if kv[1] >= 0.05))
    out.append('Errors reported by wrk: direct %d, hushnet %d, loaded %d / %d.'
               % (m[('direct', 'errors')], m[('hushnet', 'errors')], m[('loaded', 'errors', 64)],
                  m[('loaded', 'errors', 256)]))
    out.append('Peers (not run here): the issue\'s pinned run gave tinyproxy 208 us, Squid 128 us and '
               'Privoxy 322 us of CPU per request against nginx\'s 28-29 us (7.2x, 4.4x, 11.1x).')
    return '\n'.join(out)


# ---- the run --------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float('nan')


def machine():
    model = 'unknown'
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    model = line.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    mem = 0
    with open('/proc/meminfo') as f:
        for line in f:
            if line.startswith('MemTotal:'):
                mem = int(line.split()[1])
    return '%d cores (nproc), %s, %.1f GiB memory, Linux %s' % (
        os.cpu_count() or 0, model, mem / 1048576.0, os.uname().release)


def run(binary, quick):
    seconds = 3 if quick else 8
    rounds = 1 if quick else 3
    stream_rounds = 2 if quick else 5
    work = tempfile.mkdtemp(prefix='hushnet-bench-')
    os.chmod(work, 0o755)
    origin = Origin(work)
    proxy = Hushnet(binary, work, 'plain')
    rules = [('127.0.0.2', 'ads/')] + [('adserver%04d.example' % i, 'banner/')
                                      for i in range(1, RULES)]
    filtered = Hushnet(binary, work, 'filtered', rules)
    fresh = None
    sink = None
    held = []
    try:
        origin.start()
        proxy.start()
        filtered.start()
        host = '127.0.0.1:%d' % origin.port
        absolute = 'http://%s/1k' % host
        blocked = 'http://127.0.0.2/ads/banner.gif'

        # The loads must get what they ask for, or the figures mean nothing.
        via_proxy = fetch(proxy.port, ('GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n'
                                       % (absolute, host)).encode())
        if not via_proxy.startswith(b'HTTP/1.1 200') or len(via_proxy.split(b'\r\n\r\n', 1)[1]) != PAGE:
            raise RuntimeError('the proxy does not relay /1k: %r' % via_proxy[:200])
        gif = fetch(filtered.port, ('GET %s HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n' % blocked).encode())
        if not gif.startswith(b'HTTP/1.0 200') or not gif.endswith(b'\x00\x3b'):
            raise RuntimeError('the filtered proxy does not block: %r' % gif[:200])

        log('bench: %s; %s mode, %d s per load, %d round(s)'
            % (machine(), 'quick' if quick else 'full', seconds, rounds))
        log('bench: warming up')
        wrk(origin.port, '/1k', host, 16, 1)
        wrk(proxy.port, absolute, host, 16, 1)

        loads = {('direct', c): [] for c in CONCURRENCY}
        loads.update({('hushnet', c): [] for c in CONCURRENCY})
        for rnd in range(rounds):
            for c in CONCURRENCY:
                d = measured_load(origin, origin.port, '/1k', host, c, seconds)
                h = measured_load(proxy, proxy.port, absolute, host, c, seconds)
                loads[('direct', c)].append(d)
                loads[('hushnet', c)].append(h)
                log('bench: round %d c=%-3d direct %8.0f req/s   hushnet %8.0f req/s'
                    % (rnd + 1, c, d['rate'], h['rate']))

        blocked_runs, proxied_runs = [], []
        for rnd in range(rounds):
            p = measured_load(filtered, filtered.port, absolute, host, 16, seconds)
            b = measured_load(filtered, filtered.port, blocked, '127.0.0.2', 16, seconds)
            proxied_runs.append(p)
            blocked_runs.append(b)
            log('bench: round %d %d rules: proxied %8.0f req/s   blocked %8.0f req/s'
                % (rnd + 1, RULES, p['rate'], b['rate']))

        streams = {'direct': [], 'get': [], 'tunnel': []}
        big = 'http://%s/100m' % host
        via = 'http://127.0.0.1:%d' % proxy.port
        for rnd in range(stream_rounds):
            streams['direct'].append(curl_mbps(big))
            streams['get'].append(curl_mbps(big, via))
            streams['tunnel'].append(curl_mbps(big, via, tunnel=True))
        log('bench: streaming 100 MB: direct %.0f, GET %.0f, tunnel %.0f MB/s'
            % tuple(median(streams[k]) for k in ('direct', 'get', 'tunnel')))

        # Memory: a proxy that has served a few requests, then 500 idle tunnels.
        sink = Sink()
        fresh = Hushnet(binary, work, 'memory')
        fresh.start()
        for _ in range(20):
            fetch(fresh.port, ('GET %s HTTP/1.0\r\n\r\n' % absolute).encode())
        time.sleep(0.5)
        rss0 = fresh.rss_kib()
        held = hold_tunnels(fresh, sink.port, HELD)
        time.sleep(1.0)
        rss1 = fresh.rss_kib()
        threads = fresh.threads()
        per_held = (rss1 - rss0) / float(HELD)
        log('bench: %d tunnels held: RSS %d -> %d KiB, %d threads, %.1f KiB each'
            % (HELD, rss0, rss1, threads, per_held))
    finally:
        for s in held:
            s.close()
        if sink:
            sink.stop()
        for p in (fresh, filtered, proxy):
            if p:
                p.stop()
        origin.stop()
        shutil.rmtree(work, ignore_errors=True)

    return summarise(loads, blocked_runs, proxied_runs, streams, per_held, seconds, rounds)


def summarise(loads, blocked_runs, proxied_runs, streams, per_held, seconds, rounds):
    m = {}
    for side in ('direct', 'hushnet'):
        for c in CONCURRENCY:
            m[(side, 'c%d' % c)] = median([r['rate'] for r in loads[(side, c)]])
        m[(side, 'p50')] = median([r['p50_us'] for r in loads[(side, 16)]]) / 1000.0
        m[(side, 'p99')] = median([r['p99_us'] for r in loads[(side, 16)]]) / 1000.0
        runs = [r for c in CONCURRENCY for r in loads[(side, c)]]
        m[(side, 'cpu')] = 1e6 * sum(r['cpu'] for r in runs) / sum(r['requests'] for r in runs)
        m[(side, 'errors')] = sum(r['errors'] for r in runs)
    m[('direct', 'stream')] = median(streams['direct'])
    m[('hushnet', 'stream')] = median(streams['get'])
    m[('hushnet', 'tunnel')] = median(streams['tunnel'])
    m[('hushnet', 'mem')] = per_held
    m[('hushnet', 'blocked')] = median([r['rate'] for r in blocked_runs])
    m[('hushnet', 'proxied')] = median([r['rate'] for r in proxied_runs])
    m[('hushnet', 'blocked_cpu')] = (1e6 * sum(r['cpu'] for r in blocked_runs)
                                     / sum(r['requests'] for r in blocked_runs))
    m[('hushnet', 'proxied_cpu')] = (1e6 * sum(r['cpu'] for r in proxied_runs)
                                     / sum(r['requests'] for r in proxied_runs))
    m[('hushnet', 'blocked_client')] = median([r['client_busy'] for r in blocked_runs])
    m[('direct', 'client')] = median([r['client_busy'] for c in CONCURRENCY for r in loads[('direct', c)]])
    m[('hushnet', 'filter_errors')] = sum(r['errors'] for r in blocked_runs + proxied_runs)

    origin_cpu = m[('direct', 'cpu')]
    scale = origin_cpu / TABLE['direct']['cpu']
    ref = {}
    for peer in PEERS:
        t = TABLE[peer]
        for k in ('c16', 'c64', 'c256', 'p50', 'p99', 'stream'):
            ref[(peer, k)] = t[k] / TABLE['direct'][k] * m[('direct', k)]
        ref[(peer, 'tunnel')] = t['tunnel'] / TABLE['direct']['stream'] * m[('direct', 'stream')]
        ref[(peer, 'cpu')] = t['cpu'] * scale
        ref[(peer, 'mem')] = t['mem'] * scale

    h = lambda k: m[('hushnet', k)]
    d = lambda k: m[('direct', k)]
    tiny = lambda k: ref[('tinyproxy', k)]
    best_stream = max(PEERS, key=lambda p: ref[(p, 'stream')])
    rows = []   # (measure, hushnet, direct, tinyproxy, privoxy, squid, target text, met)

    def row(label, key, fmt, target, met, direct=True):
        rows.append((label, fmt % h(key), fmt % d(key) if direct else '-',
                     fmt % ref[('tinyproxy', key)], fmt % ref[('privoxy', key)],
                     fmt % ref[('squid', key)], target, met))

    for c in CONCURRENCY:
        k = 'c%d' % c
        row('req/s c=%d' % c, k, '%.0f',
            '>= 1.5 x tinyproxy (%.2fx), >= 0.60 x direct (%.2fx)' % (h(k) / tiny(k), h(k) / d(k)),
            h(k) >= 1.5 * tiny(k) and h(k) >= 0.6 * d(k))
    for k in ('p50', 'p99'):
        row('%s latency c=16 (ms)' % k, k, '%.3f',
            '<= 0.5 x tinyproxy (%.2fx), %.2fx direct' % (h(k) / tiny(k), h(k) / d(k)),
            h(k) <= 0.5 * tiny(k))
    row('CPU per request (us)', 'cpu', '%.1f',
        '<= 0.5 x tinyproxy (%.2fx), %.2fx origin' % (h('cpu') / tiny('cpu'), h('cpu') / d('cpu')),
        h('cpu') <= 0.5 * tiny('cpu'))
    row('streaming GET (MB/s)', 'stream', '%.0f',
        '>= 2 x %s (%.2fx), %.2fx direct' % (best_stream, h('stream') / ref[(best_stream, 'stream')],
                                            h('stream') / d('stream')),
        h('stream') >= 2 * ref[(best_stream, 'stream')])
    row('CONNECT tunnel (MB/s)', 'tunnel', '%.0f',
        '>= squid (%.2fx), %.2fx direct streaming' % (h('tunnel') / ref[('squid', 'tunnel')],
                                                     h('tunnel') / d('stream')),
        h('tunnel') >= ref[('squid', 'tunnel')], direct=False)
    row('memory per held tunnel (KiB)', 'mem', '%.1f',
        '<= 1.25 x tinyproxy (%.2fx), < privoxy, < squid' % (h('mem') / tiny('mem')),
        h('mem') <= 1.25 * tiny('mem') and h('mem') < ref[('privoxy', 'mem')]
        and h('mem') < ref[('squid', 'mem')], direct=False)
    ratio = h('blocked') / h('proxied')
    rows.append(('blocked req/s, %d rules' % RULES, '%.0f' % h('blocked'), '-', '-', '-', '-',
                 '>= 2 x proxied %.0f req/s (%.2fx)' % (h('proxied'), ratio), ratio >= 2))

    out = []
    out.append('Hushnet benchmark (%s: %d s per load, %d round(s), medians; wrk -t4, GET of 1 KiB, '
               'one request per connection)' % ('quick' if seconds < 8 else 'full', seconds, rounds))
    out.append('Machine: %s' % machine())
    out.append('Peer columns are derived, not measured: table ratio to direct x this run\'s direct '
               'figure;')
    out.append('CPU and memory references: table figure x this run\'s origin CPU per request '
               '(%.1f us) / 85 us = x%.2f.' % (origin_cpu, scale))
    out.append('')
    head = ('measure', 'hushnet', 'direct', 'tinyproxy*', 'privoxy*', 'squid*', 'target (hushnet vs ref, vs direct)', 'met')
    out += markdown_table(head, [r[:7] + ('yes' if r[7] else 'NO',) for r in rows])
    out.append('')
    out.append('* derived references. Errors reported by wrk: direct %d, hushnet %d, filtered %d.'
               % (m[('direct', 'errors')], m[('hushnet', 'errors')], m[('hushnet', 'filter_errors')]))
    out.append('Blocked vs proxied: proxy CPU per request %.1f us vs %.1f us (%.2fx less); wrk\'s %d '
               'threads were %.0f%% busy during the blocked loads (%.0f%% during the direct ones): '
               'near 100%% the client, not the proxy, bounds that rate.'
               % (m[('hushnet', 'blocked_cpu')], m[('hushnet', 'proxied_cpu')],
                  m[('hushnet', 'proxied_cpu')] / m[('hushnet', 'blocked_cpu')], WRK_THREADS,
                  100 * m[('hushnet', 'blocked_client')], 100 * m[('direct', 'client')]))
    met = sum(1 for r in rows if r[7])
    out.append('Targets met: %d of %d.' % (met, len(rows)))
    return '\n'.join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--bin', required=True, help='the built hushnet program')
    ap.add_argument('--quick', action='store_true', help='short loads, one round')
    ap.add_argument('--paced', help='the built bench/paced_load (the cost part runs with it)')
    ap.add_argument('--only-cost', action='store_true', help='the cost part alone')
    args = ap.parse_args()
    for tool in ('nginx', 'wrk', 'curl', 'strace', 'taskset'):
        if not shutil.which(tool):
            sys.exit('bench: %s is missing (tools/bootstrap.sh bench installs it)' % tool)
    # Every process started here inherits this: 500 held tunnels take two
    # descriptors each in the proxy, a paced load thousands in flight.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    # The cost part first: its fixed-rate loads want a machine whose
    # loopback ports earlier loads have not filled with TIME_WAIT.
    cost = None
    if args.paced:
        cost = cost_run(os.path.abspath(args.bin), os.path.abspath(args.paced), args.quick)
    if not args.only_cost:
        print(run(os.path.abspath(args.bin), args.quick), flush=True)
    if cost:
        print(cost)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Hushnet's block-list benchmark: real shared lists imported and in force.

The lists are EasyList, EasyPrivacy and the malicious-URL list as Debian's
webext-ublock-origin-firefox package ships them (tools/bootstrap.sh bench
unpacks the package into a cache folder; nothing else of it is used). They
are read as block lists by the list reader (list_match_bench, built
beside the program): the time to read each, the memory the lists in force
take, and the time of one block decision over a sample of URLs. Their
whole-host rules ("||host^") also make a large set of own rules, and the
program is measured with those in its filter file and in its settings store:

  - start-up until the port answers, and idle memory (VmRSS) after it;
  - `filters add`, `remove` and `list`;
  - proxied requests (wrk, c=64, loopback nginx) to a host that has as many
    rules as the list's busiest host, against the same host with none, and
    blocked requests;
  - the Windows Filters page opening with the full count, when the Windows
    build's page benchmark is there (under Wine).

The same three lists are then subscribed as lists (`hushnet lists add
FILE`, from copies of the files, never from the network) and the program is
measured against the targets for lists in force:

  - start-up until the port answers (<= 100 ms) and idle memory (<= 30 MB);
  - one block decision, median over the sample of URLs (<= 2 us);
  - proxied req/s at c=64 against the same program with no lists (>= 0.95x);
  - p99 while the lists are updated in a loop (each file rewritten, then
    `hushnet lists update`, which the running proxy follows by reading the
    new copies and swapping them in) against p99 with no updates (<= 2x).

Usage: blocklists.py --bin build/bench/hushnet --lists DIR [--quick] [--lists-only]
"""

import argparse
import glob
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench import Origin, cpu_seconds, fetch, log, measured_load, status_field, stop_process, wrk  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
from harness import free_port, regedit4  # noqa: E402

LISTS = ('easylist.txt', 'easyprivacy.txt', 'urlhaus-filter-online.txt')
HFF_HEADER = 'Hushnet Filter File 0\r\n'
LOAD_CONNS = 64


def find_lists(folder):
    found = []
    for name in LISTS:
        hits = glob.glob(os.path.join(folder, '**', name), recursive=True)
        if not hits:
            sys.exit('bench: %s not found under %s (tools/bootstrap.sh bench unpacks it)'
                     % (name, folder))
        found.append(sorted(hits)[0])
    return found


class Store:
    """A settings store of its own; rules in a filter file or in the store."""

    def __init__(self, binary, work, name, file_mode):
        self.binary = binary
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.path = os.path.join(self.dir, 'registry.reg')
        self.port = free_port()
        settings = {'port': self.port, 'filterFile': 'rules.hff' if file_mode else '',
                    'useProxy': 0, 'useTunnel': 0, 'enabled': 1}
        with open(self.path, 'w', newline='') as f:
            f.write(regedit4(settings))
        self.env = dict(os.environ, HUSHNET_REGISTRY=self.path)

    def command(self, *words):
        start = time.perf_counter()
        done = subprocess.run([self.binary] + list(words), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=600)
        took = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError('hushnet %s: %s' % (' '.join(words), done.stderr))
        return done.stdout, took

    def timed(self, *words, runs=3):
        return statistics.median(self.command(*words)[1] for _ in range(runs))

    def start(self):
        """Starts the program; the seconds until its port answers."""
        start = time.perf_counter()
        self.proc = subprocess.Popen([self.binary], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = start + 60
        while time.perf_counter() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError('hushnet ended at start-up (exit %s)' % self.proc.returncode)
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1):
                    return time.perf_counter() - start
            except OSError:
                time.sleep(0.001)
        raise RuntimeError('hushnet does not listen on port %d' % self.port)

    def stop(self):
        stop_process(self.proc)

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def startup_and_memory(self, runs):
        times, rss = [], []
        for _ in range(runs):
            times.append(self.start())
            time.sleep(2.5)  # idle: past the first idle second, when freed memory goes back
            rss.append(status_field(self.proc.pid, 'VmRSS') / 1024.0)
            self.stop()
        return statistics.median(times), statistics.median(rss)


def parse_hff(path):
    """The rules of a filter file as (exact, host, pathExact, pathStart, pathEnd)."""
    with open(path, newline='') as f:
        text = f.read()
    rules = []
    for block in text[len(HFF_HEADER):].split('\r\n\r\n'):
        lines = [l for l in block.split('\r\n') if l]
        if len(lines) == 5:
            rules.append(tuple(l.split('=', 1)[1] for l in lines))
    return rules


def write_hff(path, rules):
    with open(path, 'w', newline='') as f:
        f.write(HFF_HEADER)
        for exact, host, path_exact, start, end in rules:
            f.write('\r\nexact=%s\r\nhost=%s\r\npathExact=%s\r\npathStart=%s\r\npathEnd=%s\r\n'
                    % (exact, host, path_exact, start, end))


def kinds(rules):
    every = sum(1 for r in rules if r[0] == '0' and not r[3] and not r[4])
    prefix = sum(1 for r in rules if r[0] == '0' and r[3] and not r[4])
    ends = sum(1 for r in rules if r[0] == '0' and r[4])
    exact = sum(1 for r in rules if r[0] == '1')
    domains = sum(1 for r in rules if r[1].startswith('.'))
    return every, prefix, ends, exact, domains


def own_rules_of(lists):
    """One own domain rule per host a list blocks whole ("||host^"), once
    each, and how many each list gave."""
    seen, rules, counts = set(), [], []
    for path in lists:
        n = 0
        with open(path, encoding='utf-8', errors='replace') as f:
            for line in f:
                m = re.match(r'^\|\|([a-z0-9_.-]+)\^$', line.strip(), re.I)
                if m and m.group(1).lower() not in seen:
                    seen.add(m.group(1).lower())
                    rules.append(('0', '.' + m.group(1), '', '', ''))
                    n += 1
        counts.append((os.path.basename(path), n))
    return rules, counts


def list_figures(binary, lists):
    """The list reader's figures (list_match_bench name=value lines)."""
    helper = os.path.join(os.path.dirname(binary), 'list_match_bench')
    if not os.path.exists(helper):
        return None
    out = subprocess.run([helper] + lists, stdout=subprocess.PIPE, text=True, timeout=600,
                         check=True).stdout
    per_list = [dict(re.findall(r'(\w+)=(\S+)', l)) for l in out.splitlines() if l.startswith('list=')]
    figures = dict(re.findall(r'(\w+)=(\S+)', ' '.join(l for l in out.splitlines()
                                                        if not l.startswith('list='))))
    return per_list, figures


def load(store, target, host, seconds):
    r = wrk(store.port, target, host, LOAD_CONNS, seconds)
    if r['errors']:
        raise RuntimeError('the load saw errors: %r' % r)
    return r


def windows_page(count):
    helper = os.path.join(ROOT, 'build', 'windows', 'filters_page_bench.exe')
    if not os.path.exists(helper) or not shutil.which('wine'):
        return None
    out = subprocess.run([os.path.join(ROOT, 'tools', 'with-wine'), os.path.join(ROOT, 'tools', 'wine-run'),
                          helper, str(count)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, timeout=600).stdout
    figures = dict(re.findall(r'^(\w+) ([\d.]+)', out, re.M))
    return figures or None


def run(binary, folder, quick):
    seconds = 3 if quick else 8
    runs = 3 if quick else 5
    lists = find_lists(folder)
    work = tempfile.mkdtemp(prefix='hushnet-blocklists-')
    os.chmod(work, 0o755)
    rows = []
    try:
        empty = Store(binary, work, 'empty', True)
        start0, rss0 = empty.startup_and_memory(runs)

        matched = list_figures(binary, lists)
        files = Store(binary, work, 'file', True)
        own, imported = own_rules_of(lists)
        hff = os.path.join(files.dir, 'rules.hff')
        write_hff(hff, own)
        rules = parse_hff(hff)
        every, prefix, ends, exact, domains = kinds(rules)
        start1, rss1 = files.startup_and_memory(runs)
        out, _ = files.command('filters', 'add', 'bench.example', '/bench')
        number = re.search(r'Added: (\d+)', out).group(1)
        files.command('filters', 'remove', number)
        t_list = files.timed('filters', 'list')
        t_add = files.timed('filters', 'add', 'bench.example', '/bench', runs=1)
        listing = files.command('filters', 'list')[0]
        number = re.search(r'^ *(\d+)  http://bench\.example/bench$', listing, re.M).group(1)
        t_remove = files.timed('filters', 'remove', number, runs=1)

        store = Store(binary, work, 'store', False)
        _, t_store_import = store.command('filters', 'import', hff)
        store_size = os.path.getsize(store.path) / 1e6
        start2, rss2 = store.startup_and_memory(max(1, runs // 2))
        t_store_add = store.timed('filters', 'add', 'bench.example', '/bench', runs=1)
        listing = store.command('filters', 'list')[0]
        number = re.search(r'^ *(\d+)  http://bench\.example/bench$', listing, re.M).group(1)
        t_store_remove = store.timed('filters', 'remove', number, runs=1)

        # The busiest host's rules, moved onto the origin's own address:
        # every proxied request is checked against all of them and passes.
        by_host = {}
        for r in rules:
            by_host.setdefault(r[1].lower(), []).append(r)
        busiest, its = max(by_host.items(), key=lambda kv: len(kv[1]))
        loaded = Store(binary, work, 'loaded', True)
        write_hff(os.path.join(loaded.dir, 'rules.hff'),
                  rules + [(r[0], '127.0.0.1', r[2], r[3], r[4]) for r in its])
        origin = Origin(work)
        origin.start()
        try:
            files.start()
            loaded.start()
            host = '127.0.0.1:%d' % origin.port
            url = 'http://%s/1k' % host
            blocked_host = next(r[1].lstrip('.') for r in rules if r[0] == '0' and not r[3] and not r[4])
            blocked = 'http://%s/ad.js' % blocked_host
            wrk(files.port, url, host, 16, 1)
            plain, many, block = [], [], []
            for _ in range(1 if quick else 3):
                plain.append(load(files, url, host, seconds))
                many.append(load(loaded, url, host, seconds))
                block.append(load(loaded, blocked, blocked_host, seconds))
        finally:
            files.stop()
            loaded.stop()
            origin.stop()

        def rate(rs):
            return statistics.median(r['rate'] for r in rs)

        def p99(rs):
            return statistics.median(r['p99_us'] for r in rs) / 1000.0

        page = windows_page(len(rules))

        total = len(rules)
        if matched:
            per_list, f = matched
            rows.append(('lists read (%s)' % ', '.join(l['list'] for l in per_list),
                         '; '.join('%s rules, %s left out, %s s' % (l['rules'], l['skipped'], l['read_s'])
                                   for l in per_list)))
            rows.append(('lists in force: memory, swap', '%.1f MB (rules alone %.1f MB) for %s rules; '
                         'swapped in %.0f us' % (int(f['memory_kb']) / 1024.0, int(f['live_kb']) / 1024.0,
                                                f['rules'], float(f['swap_s']) * 1e6)))
            rows.append(('block decision, %s URLs (%s made from rules, %s blocked)'
                         % (f['urls'], f['from_rules'], f['blocked']),
                         'median %s us, p99 %s us' % (f['match_median_us'], f['match_p99_us'])))
        else:
            rows.append(('lists', 'not measured (no list_match_bench beside the program)'))
        rows.append(('own rules from whole-host rules (%s)' % ', '.join('%s %d' % (n, a) for n, a in imported),
                     '%d: %d every path, %d path beginnings, %d start...end, %d exact paths; '
                     '%d domain rules' % (total, every, prefix, ends, exact, domains)))
        rows.append(('start-up until the port answers, filter file',
                     '%.3f s (0 rules: %.3f s)' % (start1, start0)))
        rows.append(('idle memory (VmRSS), filter file', '%.1f MB (0 rules: %.1f MB)' % (rss1, rss0)))
        rows.append(('start-up / memory, settings store',
                     '%.2f s / %.0f MB; store file %.0f MB' % (start2, rss2, store_size)))
        rows.append(('filters add / remove / list, filter file',
                     '%.2f / %.2f / %.2f s' % (t_add, t_remove, t_list)))
        rows.append(('filters add / remove, settings store (import: %.1f s)' % t_store_import,
                     '%.2f / %.2f s' % (t_store_add, t_store_remove)))
        rows.append(('proxied requests, host with %d rules (as %s), c=%d' % (len(its), busiest, LOAD_CONNS),
                     '%.0f req/s, p99 %.1f ms (no rules on the host: %.0f, %.1f ms)'
                     % (rate(many), p99(many), rate(plain), p99(plain))))
        rows.append(('blocked requests, c=%d' % LOAD_CONNS, '%.0f req/s, p99 %.1f ms' % (rate(block), p99(block))))
        if page:
            rows.append(('Windows: Filters page opening with %d rules (Wine)' % total,
                         '%s s (selection %s s, New %s s)'
                         % (page.get('filters_page_open_s'), page.get('filters_page_select_s'),
                            page.get('filters_page_new_s'))))
        else:
            rows.append(('Windows: Filters page opening', 'not measured (no Windows build or Wine)'))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    width = max(len(r[0]) for r in rows)
    lines = ['', '## Block lists (real lists, %d s per load)' % seconds, '',
             '| %s | figure |' % 'measure'.ljust(width), '|%s|---|' % ('-' * (width + 2))]
    lines += ['| %s | %s |' % (name.ljust(width), value) for name, value in rows]
    return '\n'.join(lines)


# ---- the lists as lists ----------------------------------------------------------

UPDATE_MARK = 'bench-update'


class ListUpdates:
    """Updates the subscribed lists in a loop while a load runs: every list
    file gets one more rule each time ("/bench-update-N.js"), then `hushnet
    lists update` stores the new copies; the running proxy reads them and
    swaps them in. The rule count grows with every update, so the newest
    rule tells whether the proxy followed the last one."""

    def __init__(self, store, files):
        self.store = store
        self.files = files
        self.texts = {}
        for path in files:
            with open(path, 'rb') as f:
                self.texts[path] = f.read()
        self.count = 0
        self.took = []
        self.stopping = threading.Event()
        self.thread = None

    def rewrite(self, n):
        extra = ''.join('/%s-%d.js\n' % (UPDATE_MARK, k) for k in range(1, n + 1))
        for path in self.files:
            with open(path + '.new', 'wb') as f:
                f.write(self.texts[path] + b'\n' + extra.encode())
            os.replace(path + '.new', path)

    def update_once(self):
        self.count += 1
        self.rewrite(self.count)
        self.took.append(self.store.command('lists', 'update')[1])

    def _run(self):
        while not self.stopping.is_set():
            self.update_once()

    def __enter__(self):
        self.stopping.clear()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(60)


def subscribe(store, lists):
    """The lists added to the store from copies in its folder (which the
    update loop rewrites); the rule count `lists add` reported."""
    files, rules = [], 0
    for path in lists:
        copy = os.path.join(store.dir, 'source-' + os.path.basename(path))
        shutil.copyfile(path, copy)
        out, _ = store.command('lists', 'add', copy)
        rules += int(re.search(r'^Added: \d+  .*, (\d+) rules?$', out, re.M).group(1))
        files.append(copy)
    return files, rules


def blocks(store, url, host):
    """Whether the proxy blocks `url` (nginx answers 404 to any path it
    lets through)."""
    answer = fetch(store.port, ('GET %s HTTP/1.1\r\nHost: %s\r\nAccept: */*\r\nConnection: close\r\n\r\n'
                                % (url, host)).encode())
    return not answer.startswith(b'HTTP/1.1 404') and b'nginx' not in answer


def lists_run(binary, lists, quick):
    seconds = 3 if quick else 8
    rounds = 1 if quick else 3
    runs = 3 if quick else 5
    work = tempfile.mkdtemp(prefix='hushnet-lists-')
    os.chmod(work, 0o755)
    rows = []   # (measure, figure, target text, met)
    try:
        bare = Store(binary, work, 'bare', False)
        subscribed = Store(binary, work, 'subscribed', False)
        files, rules = subscribe(subscribed, lists)
        log('bench: lists: %d rules from %d lists; start-up and memory' % (rules, len(files)))
        start0, rss0 = bare.startup_and_memory(runs)
        start1, rss1 = subscribed.startup_and_memory(runs)
        matched = list_figures(binary, lists)

        origin = Origin(work)
        origin.start()
        updates = None
        try:
            bare.start()
            subscribed.start()
            host = '127.0.0.1:%d' % origin.port
            url = 'http://%s/1k' % host
            for store in (bare, subscribed):
                got = fetch(store.port, ('GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n'
                                         % (url, host)).encode())
                if not got.startswith(b'HTTP/1.1 200'):
                    raise RuntimeError('the proxy does not relay /1k: %r' % got[:200])
            wrk(bare.port, url, host, 16, 1)
            wrk(subscribed.port, url, host, 16, 1)
            plain, listed, calm, busy = [], [], [], []
            updates = ListUpdates(subscribed, files)
            # Each pair alternates which goes first: the machine's load moves
            # the rates more than the lists do.
            for rnd in range(rounds):
                pair = [(plain, bare), (listed, subscribed)]
                for runs_, store in pair if rnd % 2 == 0 else pair[::-1]:
                    runs_.append(measured_load(store, store.port, url, host, LOAD_CONNS, seconds))
                for updating in (False, True) if rnd % 2 == 0 else (True, False):
                    if updating:
                        with updates:
                            busy.append(load(subscribed, url, host, seconds))
                    else:
                        calm.append(load(subscribed, url, host, seconds))
                log('bench: lists round %d: no lists %.0f req/s, lists %.0f req/s; p99 %.2f ms, '
                    'during updates %.2f ms (%d updates so far)'
                    % (rnd + 1, plain[-1]['rate'], listed[-1]['rate'], calm[-1]['p99_us'] / 1000.0,
                       busy[-1]['p99_us'] / 1000.0, updates.count))
            # The last update reached the proxy: its new rule blocks.
            last = 'http://%s/%s-%d.js' % (host, UPDATE_MARK, updates.count)
            deadline = time.time() + 5
            while not blocks(subscribed, last, host):
                if time.time() > deadline:
                    raise RuntimeError('the running proxy did not follow the list updates (%s: %r)'
                                       % (last, fetch(subscribed.port, ('GET %s HTTP/1.1\r\nHost: %s\r\n'
                                                                        'Connection: close\r\n\r\n'
                                                                        % (last, host)).encode())[:300]))
                time.sleep(0.1)
        finally:
            bare.stop()
            subscribed.stop()
            origin.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def rate(rs):
        return statistics.median(r['rate'] for r in rs)

    def p99(rs):
        return statistics.median(r['p99_us'] for r in rs) / 1000.0

    rows.append(('lists subscribed (lists add FILE)', '%d lists, %d rules' % (len(lists), rules), '', None))
    rows.append(('start-up until the port answers', '%.1f ms (no lists: %.1f ms)' % (start1 * 1e3, start0 * 1e3),
                 '<= 100 ms', start1 <= 0.100))
    rows.append(('idle memory (VmRSS)', '%.1f MB (no lists: %.1f MB)' % (rss1, rss0), '<= 30 MB', rss1 <= 30))
    if matched:
        _, f = matched
        median_us = float(f['match_median_us'])
        rows.append(('block decision, %s URLs (%s hits)' % (f['urls'], f['blocked']),
                     'median %.2f us, p99 %s us (URLs made from rules %s us, ordinary ones %s us)'
                     % (median_us, f['match_p99_us'], f['from_rules_median_us'], f['ordinary_median_us']),
                     '<= 2 us median',
                     median_us <= 2.0))
    def cpu_us(rs):
        return 1e6 * sum(r['cpu'] for r in rs) / sum(r['requests'] for r in rs)

    ratio = rate(listed) / rate(plain)
    rows.append(('proxied req/s, c=%d' % LOAD_CONNS,
                 '%.0f (no lists: %.0f), p99 %.1f ms (%.1f ms); proxy CPU per request %.1f us (%.1f us)'
                 % (rate(listed), rate(plain), p99(listed), p99(plain), cpu_us(listed), cpu_us(plain)),
                 '>= 0.95x no lists (%.2fx)' % ratio, ratio >= 0.95))
    up = p99(busy) / p99(calm)
    rows.append(('p99 during list updates, c=%d' % LOAD_CONNS,
                 '%.2f ms (no updates: %.2f ms); %d updates, %.2f s each; %.0f req/s (%.0f)'
                 % (p99(busy), p99(calm), updates.count, statistics.median(updates.took), rate(busy), rate(calm)),
                 '<= 2x no updates (%.2fx)' % up, up <= 2.0))

    head = ('measure', 'figure', 'target', 'met')
    table = [head] + [(a, b, c, '' if d is None else ('yes' if d else 'NO')) for a, b, c, d in rows]
    widths = [max(len(r[i]) for r in table) for i in range(4)]
    lines = ['', '## Block lists in force (EasyList, EasyPrivacy, URLhaus; %d s per load, %d round(s), medians)'
             % (seconds, rounds), '']
    for i, r in enumerate(table):
        lines.append('| ' + ' | '.join(v.ljust(widths[j]) for j, v in enumerate(r)) + ' |')
        if i == 0:
            lines.append('|' + '|'.join('-' * (w + 2) for w in widths) + '|')
    met = [r for r in rows if r[3] is not None]
    lines.append('')
    lines.append('Targets met: %d of %d.' % (sum(1 for r in met if r[3]), len(met)))
    return '\n'.join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--bin', required=True, help='the built hushnet program')
    ap.add_argument('--lists', required=True, help='folder the lists were unpacked into')
    ap.add_argument('--quick', action='store_true', help='short loads, one round')
    ap.add_argument('--lists-only', action='store_true', help='only the lists in force, not the imported rules')
    args = ap.parse_args()
    for tool in ('nginx', 'wrk'):
        if not shutil.which(tool):
            sys.exit('bench: %s is missing (tools/bootstrap.sh bench installs it)' % tool)
    lists = find_lists(args.lists)
    print(lists_run(os.path.abspath(args.bin), lists, args.quick))
    if not args.lists_only:
        print(run(os.path.abspath(args.bin), args.lists, args.quick))


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""The Windows section of the benchmark: hushnet.exe against a yardstick
under the same Wine, one request per connection, one at a time.

The yardstick (bench/yardstick_relay.cpp, built here with MinGW) is about
the least a Winsock proxy can do: read the head, connect, forward, relay
until close. Both run in one Wine prefix (run this through tools/with-wine)
against the same loopback origin, in interleaved rounds so that both see
the machine in the same state. Reported: the median time per request
(connect to close, seen by the client) of a proxied 2 KB answer, a blocked
request (the transparent image) and an error page (a name that does not
resolve), each as a ratio to the yardstick's proxied request; the target
is at most 1.5x. With --lists-page and --lists, also the Lists page opening
in the real sheet with EasyList, EasyPrivacy and the URLhaus list subscribed
(from the files; bench/win/lists_page_open.cpp), target at most 0.5 s.
A measurement, not a test: nothing fails for being slow.

    tools/with-wine python3 bench/windows.py --bin build/bench-windows/hushnet.exe \
        --yardstick build/bench-windows/yardstick_relay.exe [--quick] \
        [--lists-page build/bench-windows/lists_page_bench.exe --lists DIR]
"""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..')
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))

BODY = bytes((i * 7 + 3) & 0xFF for i in range(2048))
ANSWER = (b'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n'
          % len(BODY)) + BODY
BLOCKED_HOST = 'ads.invalid'
TARGET = 1.5
LISTS_PAGE_TARGET = 0.5  # seconds


def lists_page(helper, lists, runs):
    """The Lists page's opening times (seconds) with `lists` subscribed, one
    per run of the helper, and the rules it reported."""
    import harness  # noqa: E402  (main has set it up for Windows)
    times, rules = [], 0
    for _ in range(runs):
        out = subprocess.run([os.environ['HUSHNET_WINE_RUN'], os.path.abspath(helper)]
                             + [harness.native_path(p) for p in lists],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
        opened = re.search(r'^lists_page_open_s ([\d.]+)', out.stdout, re.M)
        if out.returncode != 0 or not opened:
            raise SystemExit('bench (Windows): the Lists page helper failed: %s%s' % (out.stdout, out.stderr))
        times.append(float(opened.group(1)))
        rules = sum(int(n) for n in re.findall(r'^list \S+ (\d+)', out.stdout, re.M))
    return times, rules


def exchange(port, request):
    """Seconds from connect to the proxy's close, and the answer."""
    start = time.perf_counter()
    with socket.create_connection(('127.0.0.1', port), timeout=20) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request)
        chunks = []
        while True:
            d = s.recv(65536)
            if not d:
                break
            chunks.append(d)
    return time.perf_counter() - start, b''.join(chunks)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--bin', required=True, help='hushnet.exe')
    ap.add_argument('--yardstick', required=True, help='yardstick_relay.exe')
    ap.add_argument('--quick', action='store_true', help='fewer requests')
    ap.add_argument('--lists-page', help='lists_page_bench.exe (the Lists page opening)')
    ap.add_argument('--lists', help='folder the real block lists were unpacked into')
    args = ap.parse_args()
    if not os.environ.get('WINEPREFIX'):
        raise SystemExit('bench (Windows): run it through tools/with-wine')
    os.environ['HUSHNET_BIN'] = os.path.abspath(args.bin)
    os.environ['HUSHNET_TARGET'] = 'windows'
    os.environ['HUSHNET_WINE_RUN'] = os.path.join(ROOT, 'tools', 'wine-run')
    import harness  # noqa: E402  (reads the three settings above)
    from bench import wait_port  # noqa: E402  (the main benchmark's; it imports the harness too)

    rounds = 5 if args.quick else 10
    per_round = 20 if args.quick else 50
    origin = harness.Origin(response=ANSWER, backlog=128)  # the 2 KB page to every request
    page = 'http://127.0.0.1:%d/page' % origin.port
    requests = {
        'proxied': b'GET %s HTTP/1.1\r\nHost: x\r\nUser-Agent: bench/1\r\nAccept: */*\r\n\r\n' % page.encode(),
        'blocked': b'GET http://%s/b.gif HTTP/1.1\r\nHost: x\r\nUser-Agent: bench/1\r\n\r\n' % BLOCKED_HOST.encode(),
        'error': b'GET http://%s/ HTTP/1.1\r\nHost: x\r\nUser-Agent: bench/1\r\n\r\n' % harness.UNKNOWN_HOST.encode(),
    }

    yard_port = harness.free_port()
    yard = subprocess.Popen([os.environ['HUSHNET_WINE_RUN'], os.path.abspath(args.yardstick), str(yard_port)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proxy = harness.Proxy(settings={'autoRetry': 0, 'viaType': 0},
                          filters=[(BLOCKED_HOST, True, 'b.gif', '', '')])
    times = {('hushnet', k): [] for k in requests}
    times[('yardstick', 'proxied')] = []
    load = []
    try:
        try:
            wait_port(yard_port, yard, 'the yardstick', timeout=60)
        except RuntimeError as e:
            raise SystemExit('bench (Windows): %s' % e)
        proxy.start()
        # Checks before timing: each answers what it should.
        _, got = exchange(yard_port, requests['proxied'])
        if not got.endswith(BODY):
            raise SystemExit('bench (Windows): the yardstick did not relay the page')
        _, got = exchange(proxy.port, requests['proxied'])
        if not got.endswith(BODY):
            raise SystemExit('bench (Windows): hushnet.exe did not relay the page')
        _, got = exchange(proxy.port, requests['blocked'])
        if not got.endswith(harness.GIF):
            raise SystemExit('bench (Windows): the blocked request did not get the image')
        _, got = exchange(proxy.port, requests['error'])
        if b'Hushnet Detected Error' not in got:
            raise SystemExit('bench (Windows): the error request got no error page')
        for _ in range(5):  # warm both up (threads kept, pages touched)
            exchange(yard_port, requests['proxied'])
            for r in requests.values():
                exchange(proxy.port, r)
        for _ in range(rounds):
            load.append(os.getloadavg()[0])
            for _ in range(per_round):
                times[('yardstick', 'proxied')].append(exchange(yard_port, requests['proxied'])[0])
            for kind, r in requests.items():
                for _ in range(per_round):
                    times[('hushnet', kind)].append(exchange(proxy.port, r)[0])
    finally:
        proxy.stop()
        origin.close()
        if yard.poll() is None:
            yard.kill()
        yard.wait(timeout=10)

    page = None
    if args.lists_page and args.lists:
        from blocklists import find_lists  # noqa: E402
        page = lists_page(args.lists_page, find_lists(args.lists), 3 if args.quick else 5)

    base = statistics.median(times[('yardstick', 'proxied')])
    out = ['', 'Windows program under Wine (%s): %d requests of each kind, one at a time, load average '
           '%.1f-%.1f on %d cores' % (subprocess.run([os.environ['HUSHNET_WINE_RUN'], '--version'], stdout=subprocess.PIPE,
                                                      text=True).stdout.strip() or 'Wine',
                                      rounds * per_round, min(load), max(load), os.cpu_count() or 0),
           '',
           '| request | median ms | p90 ms | vs yardstick | target | met |',
           '|---|---|---|---|---|---|']

    def p90(values):
        return sorted(values)[int(len(values) * 0.9)]

    y = times[('yardstick', 'proxied')]
    out.append('| yardstick relay, proxied 2 KB | %.2f | %.2f | 1.00x | | |' % (1000 * base, 1000 * p90(y)))
    for kind, label in (('proxied', 'hushnet.exe, proxied 2 KB'), ('blocked', 'hushnet.exe, blocked (image)'),
                        ('error', 'hushnet.exe, error page')):
        t = times[('hushnet', kind)]
        ratio = statistics.median(t) / base
        out.append('| %s | %.2f | %.2f | %.2fx | <= %.1fx | %s |'
                   % (label, 1000 * statistics.median(t), 1000 * p90(t), ratio, TARGET,
                      'yes' if ratio <= TARGET else 'NO'))
    if page:
        took, rules = page
        opened = statistics.median(took)
        out += ['', '| Lists page (EasyList, EasyPrivacy, URLhaus: %d rules) | median s | slowest s | target | met |'
                % rules, '|---|---|---|---|---|',
                '| opening in the real sheet, %d runs | %.3f | %.3f | <= %.1f s | %s |'
                % (len(took), opened, max(took), LISTS_PAGE_TARGET, 'yes' if opened <= LISTS_PAGE_TARGET else 'NO')]
    print('\n'.join(out))


if __name__ == '__main__':
    main()

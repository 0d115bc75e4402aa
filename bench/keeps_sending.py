#!/usr/bin/env python3
"""The proxy's CPU while one client that keeps sending after its request
(a pipelining, broken or hostile client) receives a long answer, as a share
of one core. What such a client sends during the answer is read and dropped;
it must not cost a core.

Everything on 127.0.0.1: a small origin that answers slowly (1 KiB every
10 ms for SECONDS), the program with a settings store of its own, and the
client, which writes 64 KiB blocks as fast as the proxy takes them while it
reads the answer. For comparison the same answer is also measured for a
client that sends nothing after its request (what relaying it costs). Usage: keeps_sending.py --bin build/bench/hushnet [--quick]
"""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import Hushnet, cpu_seconds  # noqa: E402  (the main benchmark's helpers)
from harness import read_head  # noqa: E402  (bench puts the test suite's helpers on the path)

TARGET = 1.0   # per cent of one core


def slow_origin(listener, seconds, done):
    conn, _ = listener.accept()
    with conn:
        if b'\r\n\r\n' not in read_head(conn):
            return
        conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n')
        end = time.monotonic() + seconds
        while time.monotonic() < end and not done.is_set():
            conn.sendall(b'a' * 1024)
            time.sleep(0.01)


def keep_sending(s, done, sent):
    block = b'x' * 65536
    try:
        while not done.is_set():
            s.sendall(block)
            sent[0] += len(block)
    except OSError:
        pass


def measure(binary, seconds, sending=True):
    work = tempfile.mkdtemp(prefix='hushnet-bench-keeps-sending-')
    proxy = Hushnet(binary, work, 'proxy')
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    done = threading.Event()
    try:
        proxy.start()
        origin = threading.Thread(target=slow_origin, args=(listener, seconds, done), daemon=True)
        origin.start()
        with socket.create_connection(('127.0.0.1', proxy.port), timeout=seconds + 30) as s:
            s.sendall(b'GET http://127.0.0.1:%d/long HTTP/1.0\r\n\r\n' % listener.getsockname()[1])
            sent = [0]
            sender = threading.Thread(target=keep_sending, args=(s, done, sent), daemon=True)
            cpu0, t0 = proxy.cpu(), time.monotonic()
            if sending:
                sender.start()
            received = 0
            while True:
                d = s.recv(65536)
                if not d:
                    break
                received += len(d)
            cpu1, t1 = proxy.cpu(), time.monotonic()
            done.set()
        if sending:
            sender.join(5)
        origin.join(5)
        return 100.0 * (cpu1 - cpu0) / (t1 - t0), t1 - t0, received, sent[0]
    finally:
        done.set()
        proxy.stop()
        listener.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--quick', action='store_true')
    args = parser.parse_args()
    seconds = 3 if args.quick else 10
    binary = os.path.abspath(args.bin)
    quiet, _, _, _ = measure(binary, seconds, sending=False)
    share, wall, received, sent = measure(binary, seconds)
    print('\nA client that keeps sending while it receives a long answer (%.1f s, %d KiB received,'
          ' %d MiB sent and dropped):' % (wall, received // 1024, sent // (1 << 20)))
    print('  proxy CPU %.2f%% of one core (target below %.0f%%): %s'
          % (share, TARGET, 'met' if share < TARGET else 'NOT met'))
    print('  (the same answer to a client that sends nothing more: %.2f%%)' % quiet)


if __name__ == '__main__':
    main()

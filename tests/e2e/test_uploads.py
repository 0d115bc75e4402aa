"""Request bodies the client sends without a length (the chunked framing):
read whole by the proxy and received by the server as one body with a
Content-Length, from real clients (git push to git's own http-backend,
requests with a generator, curl, http.client) and from raw framings; bad
framing reaches no server. And every refusal reaches a client that is
still sending its body."""

import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import wsgiref.simple_server

from harness import (TIMEOUT, UNKNOWN_HOST, WINDOWS, Origin, Proxy, error_page, read_to_end,
                     require_binary, simple_response)

DEBIAN_PYTHON = '/usr/bin/python3'   # with Debian's python3-requests
GIT_BACKEND = '/usr/lib/git-core/git-http-backend'


def sha(data):
    return hashlib.sha256(data).hexdigest()


def chunked(body, piece=7000, ext=b''):
    out = b''
    for i in range(0, len(body), piece):
        part = body[i:i + piece]
        out += b'%x%s\r\n%s\r\n' % (len(part), ext, part)
    return out + b'0\r\n\r\n'


def exchange_while_sending(port, data, timeout=TIMEOUT):
    """Sends everything (a client that reads only once it has sent all),
    then reads the answer. A reset or broken pipe on the way is raised."""
    with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            d = s.recv(65536)
            if not d:
                return b''.join(chunks)
            chunks.append(d)


class ChunkedBodyTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_binary(cls)
        cls.origin = Origin(handler=Origin.framed_then_quiet)
        cls.addClassCleanup(cls.origin.close)
        cls.proxy = Proxy({'viaType': 2})
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)

    def head(self, version=b'HTTP/1.1', extra=b''):
        return (b'POST http://127.0.0.1:%d/up %s\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\n%s\r\n'
                % (self.origin.port, version, self.origin.port, extra))

    def expected(self, body):
        return (b'POST /up HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n'
                % (self.origin.port, len(body)) + body)

    def received(self, send):
        """What the origin got for the request `send()` makes, and the answer."""
        n = len(self.origin.wait(0))
        answer = send()
        self.assertEqual(answer, simple_response(), answer[:300])
        return self.origin.wait(n + 1)[n]

    def test_chunked_framings_go_on_as_one_body_with_its_length(self):
        big = os.urandom(3 * 1024 * 1024 + 5)   # past the memory share: held in a file
        rows = [
            ('one chunk', b'hello', chunked(b'hello')),
            ('empty', b'', b'0\r\n\r\n'),
            ('extensions and trailers', b'abcdef',
             b'3;a=b\r\nabc\r\n3 ; q="x;y"\r\ndef\r\n0\r\nX-Checksum: 1\r\n\r\n'),
            ('CR LF inside the data', b'\r\n0\r\n\r\n', b'7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n'),
            ('large, many chunks', big, chunked(big, 65536 - 3)),
        ]
        for what, body, framed in rows:
            with self.subTest(what):
                got = self.received(lambda: self.proxy.request(self.head() + framed))
                self.assertEqual(sha(got), sha(self.expected(body)), got[:300])

    def test_bytes_after_the_last_chunk_go_nowhere(self):
        smuggled = b'GET /smuggled HTTP/1.1\r\nHost: o\r\n\r\n'
        got = self.received(lambda: self.proxy.request(self.head() + chunked(b'hello') + smuggled))
        self.assertEqual(got, self.expected(b'hello'))

    def test_body_sent_slowly_in_pieces_across_its_framing(self):
        framed = chunked(b'slow body ' * 5000, piece=3000)

        def send():
            with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
                s.sendall(self.head())
                for i in range(0, len(framed), 9999):   # cuts sizes, data and line ends
                    s.sendall(framed[i:i + 9999])
                    time.sleep(0.01)
                return read_to_end(s)
        self.assertEqual(self.received(send), self.expected(b'slow body ' * 5000))

    def test_a_client_waiting_for_100_continue_is_told_to_go_on(self):
        body = b'x' * 5000
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=TIMEOUT) as s:
            n = len(self.origin.wait(0))
            s.sendall(self.head(extra=b'Expect: 100-continue\r\n'))
            s.settimeout(5)
            self.assertEqual(s.recv(100), b'HTTP/1.1 100 Continue\r\n\r\n')
            s.sendall(chunked(body))
            self.assertEqual(read_to_end(s), simple_response())
        got = self.origin.wait(n + 1)[n]
        self.assertEqual(got, b'POST /up HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nExpect: 100-continue\r\n'
                              b'Content-Length: %d\r\n\r\n' % (self.origin.port, len(body)) + body)

    def test_bad_framing_reaches_no_server(self):
        rows = [
            (b'5\r\nhelloX\r\n0\r\n\r\n', 'Invalid chunked body'),
            (b'5\nhello\r\n0\r\n\r\n', 'Invalid chunked body'),
            (b'5\rhello\r\n0\r\n\r\n', 'Invalid chunked body'),
            (b'-5\r\nhello\r\n0\r\n\r\n', 'Invalid chunked body'),
            (b'0x5\r\nhello\r\n0\r\n\r\n', 'Invalid chunked body'),
            (b'5;a b\r\nhello\r\n0\r\n\r\n', 'Invalid chunked body'),
            (b'5\r\nhello\r\n0\r\n folded: trailer\r\n\r\n', 'Invalid chunked body'),
            (b'5\r\nhello\r\n0\r\nX: \x00\r\n\r\n', 'Invalid chunked body'),
            (b'FFFFFFFFFFFFFFFFFFFFFFFF\r\n', 'Request body too large'),
            (b'40000001\r\n', 'Request body too large'),   # past 1 GiB
        ]
        before = self.origin.connections
        for framed, message in rows:
            with self.subTest(framed=framed):
                self.assertEqual(self.proxy.request(self.head() + framed), error_page(message))
        # Cut short: the client that shut its side still reads the page.
        self.assertEqual(self.proxy.request(self.head() + b'5\r\nhel', shut=True), error_page('Request incomplete'))
        # HTTP/1.0 has no chunked framing; with a length beside it, or any
        # other coding, a server could read another body.
        for head in (self.head(b'HTTP/1.0'), self.head(extra=b'Content-Length: 5\r\n'),
                     self.head(extra=b'Transfer-Encoding: chunked\r\n')):
            with self.subTest(head=head):
                self.assertEqual(self.proxy.request(head + chunked(b'hello')),
                                 error_page('Unsupported Transfer-Encoding'))
        self.assertEqual(self.origin.connections, before, 'a server heard of a badly framed body')

    def test_real_clients(self):
        data = os.urandom(2 * 1024 * 1024 + 17)
        url = 'http://127.0.0.1:%d/up' % self.origin.port
        tmp = tempfile.mkdtemp(prefix='hushnet-e2e-')
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, 'upload.bin')
        with open(path, 'wb') as f:
            f.write(data)

        def body_of(got):
            head, _, body = got.partition(b'\r\n\r\n')
            self.assertIn(b'\r\nContent-Length: %d' % len(data), head)
            self.assertNotIn(b'transfer-encoding', head.lower())
            return body

        with self.subTest('curl'):
            n = len(self.origin.wait(0))
            result = self.proxy.curl('-H', 'Transfer-Encoding: chunked', '--data-binary', '@' + path, url)
            self.assertEqual(result.stdout, b'hello\n', result.stderr)
            self.assertEqual(sha(body_of(self.origin.wait(n + 1)[n])), sha(data))

        with self.subTest('requests, generator body'):
            if not os.path.exists(DEBIAN_PYTHON):
                self.skipTest('no %s' % DEBIAN_PYTHON)
            script = ('import requests, sys\n'
                      'path, url, proxy = sys.argv[1:]\n'
                      'def pieces():\n'
                      '    with open(path, "rb") as f:\n'
                      '        while True:\n'
                      '            b = f.read(50000)\n'
                      '            if not b: return\n'
                      '            yield b\n'
                      'r = requests.post(url, data=pieces(), proxies={"http": proxy}, timeout=30)\n'
                      'sys.stdout.write("%d %s" % (r.status_code, r.text))\n')
            n = len(self.origin.wait(0))
            env = {k: v for k, v in os.environ.items() if k.lower() not in ('no_proxy', 'http_proxy')}
            result = subprocess.run([DEBIAN_PYTHON, '-c', script, path, url, 'http://127.0.0.1:%d' % self.proxy.port],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
            self.assertEqual(result.stdout, b'200 hello\n', result.stderr[-2000:])
            self.assertEqual(sha(body_of(self.origin.wait(n + 1)[n])), sha(data))

        with self.subTest('http.client, chunked'):
            import http.client
            n = len(self.origin.wait(0))
            conn = http.client.HTTPConnection('127.0.0.1', self.proxy.port, timeout=TIMEOUT)
            conn.request('POST', url, body=iter([data[:1000], data[1000:]]), encode_chunked=True)
            self.assertEqual(conn.getresponse().read(), b'hello\n')
            conn.close()
            self.assertEqual(sha(body_of(self.origin.wait(n + 1)[n])), sha(data))


class RefusalToASendingClientTest(unittest.TestCase):
    """A page given before the body has arrived (the head is refused, the
    server cannot be reached) reaches a client that reads only once it has
    sent everything: what it sends meanwhile is read and dropped."""

    def test_four_megabytes_still_coming(self):
        require_binary(self)
        body = os.urandom(4 * 1024 * 1024)
        with Origin() as origin, Proxy({'viaType': 2}) as proxy:
            url = b'http://127.0.0.1:%d/p' % origin.port
            rows = [
                ('refused header line', b'POST %s HTTP/1.1\r\nX: a\x01\r\nContent-Length: %d\r\n\r\n'
                 % (url, len(body)) + body, error_page('Invalid header line')),
                ('unknown host', b'POST http://%s/p HTTP/1.1\r\nContent-Length: %d\r\n\r\n'
                 % (UNKNOWN_HOST.encode(), len(body)) + body, None),
                ('bad chunk framing', b'POST %s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n' % url
                 + chunked(body), error_page('Invalid chunked body')),
            ]
            for what, request, page in rows:
                with self.subTest(what):
                    answer = exchange_while_sending(proxy.port, request)
                    if page is None:
                        self.assertTrue(answer.startswith(error_page('Unknown host')[:120]), answer[:300])
                    else:
                        self.assertEqual(answer, page)
            self.assertEqual(origin.connections, 0)


# ---- git push to git's own http-backend ---------------------------------------

class GitBackend:
    """git http-backend behind a small WSGI server on 127.0.0.1: each
    request runs the CGI program with the body the server received, and
    records the request's method, path, headers and body length."""

    def __init__(self, root):
        self.root = root
        self.requests = []
        self.server = wsgiref.simple_server.make_server('127.0.0.1', 0, self.app,
                                                        handler_class=QuietHandler)
        self.port = self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def app(self, environ, start_response):
        length = int(environ.get('CONTENT_LENGTH') or 0)
        body = environ['wsgi.input'].read(length) if length else b''
        self.requests.append({'method': environ['REQUEST_METHOD'], 'path': environ['PATH_INFO'],
                              'length': len(body), 'via': environ.get('HTTP_VIA', ''),
                              'te': environ.get('HTTP_TRANSFER_ENCODING', '')})
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'GIT_PROJECT_ROOT': self.root,
               'GIT_HTTP_EXPORT_ALL': '1', 'REQUEST_METHOD': environ['REQUEST_METHOD'],
               'PATH_INFO': environ['PATH_INFO'], 'QUERY_STRING': environ.get('QUERY_STRING', ''),
               'CONTENT_TYPE': environ.get('CONTENT_TYPE', ''), 'CONTENT_LENGTH': str(len(body)),
               'REMOTE_ADDR': '127.0.0.1', 'GIT_CONFIG_NOSYSTEM': '1', 'HOME': self.root}
        if environ.get('HTTP_CONTENT_ENCODING'):
            env['HTTP_CONTENT_ENCODING'] = environ['HTTP_CONTENT_ENCODING']
        if environ.get('HTTP_GIT_PROTOCOL'):
            env['GIT_PROTOCOL'] = environ['HTTP_GIT_PROTOCOL']
        out = subprocess.run([GIT_BACKEND], input=body, stdout=subprocess.PIPE, env=env, timeout=60).stdout
        head, _, rest = out.partition(b'\r\n\r\n')
        status = '200 OK'
        headers = []
        for line in head.decode('latin-1').split('\r\n'):
            name, _, value = line.partition(':')
            if name.lower() == 'status':
                status = value.strip()
            elif name:
                headers.append((name, value.strip()))
        start_response(status, headers)
        return [rest]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class QuietHandler(wsgiref.simple_server.WSGIRequestHandler):
    def log_message(self, *args):
        pass


@unittest.skipUnless(os.path.exists(GIT_BACKEND) and shutil.which('git'), 'git and its http-backend')
class GitPushTest(unittest.TestCase):

    def git(self, *args, cwd=None):
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ('no_proxy', 'http_proxy', 'all_proxy') and not k.startswith('GIT_')}
        env.update({'HOME': self.tmp, 'GIT_CONFIG_NOSYSTEM': '1', 'GIT_TERMINAL_PROMPT': '0'})
        result = subprocess.run(['git', '-c', 'user.name=T', '-c', 'user.email=t@example.invalid',
                                 '-c', 'init.defaultBranch=main'] + list(args),
                                cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode('latin-1')[-3000:])
        return result.stdout.decode().strip()

    def test_push_of_a_five_megabyte_pack(self):
        require_binary(self)
        self.tmp = tempfile.mkdtemp(prefix='hushnet-e2e-git-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        served = os.path.join(self.tmp, 'served')
        os.makedirs(served)
        self.git('init', '--bare', os.path.join(served, 'repo.git'))
        self.git('config', 'http.receivepack', 'true', cwd=os.path.join(served, 'repo.git'))
        work = os.path.join(self.tmp, 'work')
        self.git('init', work)
        with open(os.path.join(work, 'random.bin'), 'wb') as f:
            f.write(os.urandom(5 * 1024 * 1024))   # does not compress: the pack is as large
        self.git('add', 'random.bin', cwd=work)
        self.git('commit', '-q', '-m', 'five megabytes', cwd=work)
        head = self.git('rev-parse', 'HEAD', cwd=work)

        backend = GitBackend(served)
        self.addCleanup(backend.close)
        with Proxy({'viaType': 1, 'viaText': 'hushnet-under-test'}) as proxy:
            self.git('-c', 'http.proxy=http://127.0.0.1:%d' % proxy.port, 'push',
                     'http://127.0.0.1:%d/repo.git' % backend.port, 'main', cwd=work)
        self.assertEqual(self.git('rev-parse', 'main', cwd=os.path.join(served, 'repo.git')), head)
        self.git('fsck', '--strict', cwd=os.path.join(served, 'repo.git'))
        # The pack went through the proxy, as one body with its length.
        packs = [r for r in backend.requests if r['path'].endswith('/git-receive-pack')]
        self.assertTrue(packs, backend.requests)
        self.assertTrue(all(r['via'] == 'hushnet-under-test' for r in backend.requests), backend.requests)
        self.assertGreater(packs[-1]['length'], 5 * 1024 * 1024)
        self.assertEqual(packs[-1]['te'], '')


if __name__ == '__main__':
    unittest.main()

"""What the web presenter refuses, spoken over plain sockets: no token, a
foreign Host or Origin, an oversized or malformed WebSocket message; and
HTTPS with a certificate of the test's own.

    guard_test.py CLIENT DEVICE"""

import base64
import http.client
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture as wf  # noqa: E402

CLIENT = DEVICE = None


def get(port, path="/", host=None, headers=None, context=None):
    if context:
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=20, context=context)
    else:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.putrequest("GET", path, skip_host=True)
    conn.putheader("Host", "127.0.0.1:%d" % port if host is None else host)
    for name, value in (headers or {}).items():
        conn.putheader(name, value)
    conn.endheaders()
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response, body


class WebSocket:
    """A minimal client: the handshake, masked frames out, frames in."""

    def __init__(self, port, origin, path="/ws"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                   "Origin: %s\r\n\r\n" % (path, port, key, origin))
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ")[1]) if head else 0
        self.pending = head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""

    def send(self, payload, opcode=1):
        mask = os.urandom(4)
        n = len(payload)
        header = bytes([0x80 | opcode])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        try:
            self.sock.sendall(header + mask + masked)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def frame(self):
        a, b = self._read(2)
        n = b & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        return a & 0x0F, self._read(n)

    def until_close(self):
        """Reads frames until the server's close frame; its close code."""
        try:
            while True:
                opcode, payload = self.frame()
                if opcode == 8:
                    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0
        except (EOFError, ConnectionResetError, socket.timeout):
            return None

    def close(self):
        self.sock.close()


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.token_file = tempfile.NamedTemporaryFile("w", delete=False, suffix=".token")
        cls.token_file.write("correct-horse-battery-staple\n")
        cls.token_file.close()
        cls.rig = wf.Rig(CLIENT, DEVICE, extra=["--web-token-file", cls.token_file.name])

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()
        os.unlink(cls.token_file.name)

    def origin(self):
        return "http://127.0.0.1:%d" % self.rig.port

    def cookie(self):
        return {"Cookie": "kvt_token=correct-horse-battery-staple"}

    def test_token(self):
        port = self.rig.port
        self.assertIn("token=correct-horse-battery-staple", self.rig.url)
        for path in ("/", "/app.js", "/pictures.png", "/file/1", "/ws"):
            self.assertEqual(get(port, path)[0].status, 403, path)
        self.assertEqual(get(port, "/?token=wrong-horse-battery-staple")[0].status, 403)
        response, body = get(port, "/?token=correct-horse-battery-staple")
        self.assertEqual(response.status, 200)
        self.assertIn("kvt_token=correct-horse-battery-staple", response.getheader("Set-Cookie"))
        self.assertIn("HttpOnly", response.getheader("Set-Cookie"))
        self.assertEqual(get(port, "/app.js", headers=self.cookie())[0].status, 200)

    def test_host_against_dns_rebinding(self):
        port = self.rig.port
        for host in ("evil.example:%d" % port, "127.0.0.1:1", "127.0.0.1.evil.example:%d" % port, ""):
            self.assertEqual(get(port, "/", host=host, headers=self.cookie())[0].status, 403, host)
        for host in ("localhost:%d" % port, "127.0.0.1:%d" % port):
            self.assertEqual(get(port, "/", host=host, headers=self.cookie())[0].status, 200, host)

    def test_origin(self):
        port = self.rig.port
        for origin in ("http://evil.example", "http://127.0.0.1:1", "null"):
            ws = WebSocket(port, origin, "/ws?token=correct-horse-battery-staple")
            self.assertEqual(ws.status, 403, origin)
            ws.close()
        ws = WebSocket(port, self.origin(), "/ws?token=correct-horse-battery-staple")
        self.assertEqual(ws.status, 101)
        opcode, payload = ws.frame()
        self.assertIn(b'"hello"', payload)
        ws.close()

    def test_oversized_and_malformed_messages_close_only_that_connection(self):
        port = self.rig.port
        path = "/ws?token=correct-horse-battery-staple"
        other = WebSocket(port, self.origin(), path)
        self.assertEqual(other.status, 101)
        other.frame()  # hello
        for payload, code, said in ((b"x" * 100000, 1009, "larger than"),
                                    (b"{not json", 1008, "not a message object"),
                                    (b'{"t":"key","window":1,"boxes":0,"key":"launch"}', 1008, "unknown key"),
                                    (b'{"t":"view","window":1,"item":1,"first":-5,"count":9}', 1008, "bad view")):
            ws = WebSocket(port, self.origin(), path)
            self.assertEqual(ws.status, 101)
            ws.send(payload)
            self.assertEqual(ws.until_close(), code, payload[:40])
            ws.close()
            wf.wait_for(lambda: said in self.rig.client_log.text(), what="the line on standard error")
        # Nothing else changed: the other browser still gets the screen, the
        # client still serves, and the message's text reached no log.
        other.send(b'{"t":"view","window":0,"item":1,"first":0,"count":10}')
        opcode, payload = other.frame()
        self.assertIn(b'"t":"u"', payload)
        other.close()
        self.assertEqual(get(port, "/", headers=self.cookie())[0].status, 200)
        self.assertIsNone(self.rig.client.poll())
        self.assertNotIn("launch", self.rig.client_log.text())

    def test_other_methods(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.rig.port, timeout=20)
        conn.request("POST", "/", body=b"x" * 10, headers=self.cookie())
        self.assertIn(conn.getresponse().status, (405, 413))
        conn.close()


class Defaults(unittest.TestCase):
    def test_any_address_needs_a_made_token(self):
        rig = wf.Rig(CLIENT, DEVICE, web="0.0.0.0:0")
        try:
            token = rig.url.split("token=")[1]
            self.assertRegex(token, r"^[0-9a-f]{32}$")
            self.assertEqual(get(rig.port)[0].status, 403)
            self.assertEqual(get(rig.port, "/?token=" + token)[0].status, 200)
        finally:
            rig.close()

    def test_loopback_needs_none(self):
        rig = wf.Rig(CLIENT, DEVICE)
        try:
            self.assertNotIn("token", rig.url)
            self.assertTrue(rig.url.startswith("http://127.0.0.1:"))
            self.assertEqual(get(rig.port)[0].status, 200)
        finally:
            rig.close()

    @unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
    def test_https(self):
        folder = tempfile.mkdtemp(prefix="kvt-tls-")
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        rig = wf.Rig(CLIENT, DEVICE, extra=["--web-cert", cert, "--web-key", key])
        try:
            self.assertTrue(rig.url.startswith("https://"))
            context = ssl.create_default_context(cafile=cert)
            context.check_hostname = False
            response, body = get(rig.port, context=context)
            self.assertEqual(response.status, 200)
            self.assertIn(b"app.js", body)
            with self.assertRaises(ssl.SSLError):
                get(rig.port, context=ssl.create_default_context())  # not trusted by default
        finally:
            rig.close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    CLIENT, DEVICE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])

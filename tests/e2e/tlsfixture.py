"""A local stand-in for the SDK host: a test CA, an HTTPS server with a
certificate for the API host signed by it, and a CONNECT proxy on 127.0.0.1
that sends every tunnel to that server. Programs reach it through
HTTPS_PROXY, so they verify a real chain and host name."""

import http.server
import os
import select
import socket
import socketserver
import ssl
import subprocess
import threading


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name="Test Root CA"):
    """Creates ca.key/ca.pem in `folder`; returns the PEM path."""
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=" + name, "-keyout", "ca.key", "-out", "ca.pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    return os.path.join(folder, "ca.pem")


def make_server_cert(folder, host, ca_folder, stem="server"):
    """Issues a certificate for `host` signed by the CA in `ca_folder`."""
    ext = os.path.join(folder, stem + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n" % host)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + host,
             "-keyout", stem + ".key", "-out", stem + ".csr", cwd=folder)
    _openssl("x509", "-req", "-in", stem + ".csr", "-days", "2",
             "-CA", os.path.join(ca_folder, "ca.pem"), "-CAkey", os.path.join(ca_folder, "ca.key"),
             "-CAcreateserial", "-out", stem + ".pem", "-extfile", ext, cwd=folder)
    return os.path.join(folder, stem + ".pem"), os.path.join(folder, stem + ".key")


class _Threaded(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer:
    """HTTPS server; `respond(handler)` answers each GET. Records requests."""

    def __init__(self, cert, key, respond):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.path, dict(self.headers)))
                respond(self)

            def log_message(self, *a):
                pass

        self.httpd = _Threaded(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ConnectProxy:
    """Accepts CONNECT host:port and tunnels it to 127.0.0.1:`target_port`."""

    def __init__(self, target_port):
        self.targets = []
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = self.request.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                line = data.split(b"\r\n", 1)[0].decode("latin-1")
                outer.targets.append(line)
                if not line.startswith("CONNECT "):
                    self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
                    return
                up = socket.create_connection(("127.0.0.1", target_port))
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                socks = [self.request, up]
                try:
                    while True:
                        r, _, _ = select.select(socks, [], [], 30)
                        if not r:
                            return
                        for s in r:
                            buf = s.recv(65536)
                            if not buf:
                                return
                            (up if s is self.request else self.request).sendall(buf)
                finally:
                    up.close()

        self.server = _Threaded(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

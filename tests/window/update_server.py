"""A local HTTPS update server for the window test: a test CA and server certificate, a minisign key,
and a signed release archive of a bundle folder, all made fresh in the test's folder."""
import base64
import http.server
import json
import os
import ssl
import subprocess
import tarfile
import threading


def run(args, **kw):
    subprocess.run(args, check=True, capture_output=True, **kw)


def make_ca_and_cert(folder):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = os.path.join(folder, "server.key"), os.path.join(folder, "server.csr"), os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "2",
         "-subj", "/CN=Kadenza Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext])
    return ca_pem, pem, key


def make_release(folder, version):
    bundle = os.path.join(folder, "release", "Kadenza.app")
    os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
    with open(os.path.join(bundle, "Contents", "MacOS", "kadenza"), "w") as f:
        f.write("#!/bin/sh\necho new " + version + "\n")
    os.chmod(os.path.join(bundle, "Contents", "MacOS", "kadenza"), 0o755)
    with open(os.path.join(bundle, "Contents", "VERSION"), "w") as f:
        f.write(version + "\n")
    archive = os.path.join(folder, "Kadenza.app.tar.gz")
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(bundle, arcname="Kadenza.app")
    pub, sec = os.path.join(folder, "test.pub"), os.path.join(folder, "test.key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    run(["minisign", "-S", "-s", sec, "-m", archive])
    with open(archive + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(pub, "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    return archive, signature, pubkey


class UpdateServer:
    def __init__(self, folder, version="0.2.0", hold=None):
        """With `hold` (a FIFO), a download asked for with X-Kadenza-Test: hold sends half the
        archive and the rest only once a line is written to the FIFO; checks then find no release."""
        self.ca, cert, key = make_ca_and_cert(folder)
        self.released = False
        self.archive, signature, self.pubkey = make_release(folder, version)
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, dict(self.headers)))
                if self.path.startswith("/v1/") and server.released:
                    body = b""
                    self.send_response(404)
                elif self.path.startswith("/v1/"):
                    body = json.dumps({
                        "version": "v" + version,
                        "notes": "新しいリリース",
                        "pub_date": "2026-12-01T10:00:00+09:00",
                        "platforms": {"darwin-x86_64": {"url": f"https://localhost:{server.port}/Kadenza.app.tar.gz", "signature": signature}},
                    }).encode()
                    if self.headers.get("X-Kadenza-Test") == "deep-manifest":
                        # The same manifest with one more key, nested 100,000 levels deep.
                        body = body[:-1] + b', "extra": ' + b"[" * 100000 + b"]" * 100000 + b"}"
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                elif self.path == "/Kadenza.app.tar.gz":
                    with open(server.archive, "rb") as f:
                        body = f.read()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                else:
                    body = b""
                    self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if hold and self.headers.get("X-Kadenza-Test") == "hold":
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    with open(hold) as f:
                        f.readline()
                    server.released = True
                    body = body[len(body) // 2:]
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def endpoint(self):
        return f"https://localhost:{self.port}/v1/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}"

    def close(self):
        self.httpd.shutdown()

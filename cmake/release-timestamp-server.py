#!/usr/bin/env python3
"""A timestamp authority for the release checks alone: answers RFC 3161 requests on 127.0.0.1 with `openssl ts
-reply`, signed by a test certificate made in WORK (tsa.pem), until it is ended. Writes its URL to WORK/url once it
listens.

Usage: release-timestamp-server.py OPENSSL WORK"""

import http.server
import os
import subprocess
import sys
import tempfile

openssl, work = sys.argv[1], sys.argv[2]
config = os.path.join(work, "tsa.cnf")
with open(config, "w") as f:
    f.write("""[tsa]
default_tsa = test
[test]
serial = {work}/tsa.serial
signer_cert = {work}/tsa.pem
certs = {work}/tsa.pem
signer_key = {work}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha1
""".format(work=work))
with open(os.path.join(work, "tsa.serial"), "w") as f:
    f.write("01\n")
subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500",
                "-subj", "/CN=Torvix release checks timestamp authority",
                "-addext", "extendedKeyUsage=critical,timeStamping", "-addext", "keyUsage=critical,digitalSignature",
                "-keyout", os.path.join(work, "tsa.key"), "-out", os.path.join(work, "tsa.pem")],
               check=True, capture_output=True)


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory(dir=work) as d:
            with open(os.path.join(d, "query"), "wb") as f:
                f.write(query)
            made = subprocess.run([openssl, "ts", "-reply", "-config", config, "-queryfile", os.path.join(d, "query"),
                                   "-out", os.path.join(d, "reply")], capture_output=True)
            reply = open(os.path.join(d, "reply"), "rb").read() if made.returncode == 0 else b""
        if not reply:
            self.send_error(500, made.stderr.decode(errors="replace")[:200])
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
with open(os.path.join(work, "url.tmp"), "w") as f:
    f.write("http://127.0.0.1:%d/\n" % server.server_address[1])
os.replace(os.path.join(work, "url.tmp"), os.path.join(work, "url"))
server.serve_forever()

#!/usr/bin/python3
"""A time-stamping authority on 127.0.0.1 for the signing test, standing in
for the RFC 3161 server a distributor names in NBQ_SIGN_TIMESTAMP_URL:

    local_tsa.py CONFIG SECONDS

answers each POSTed time-stamp query with `openssl ts -reply -config CONFIG`
(section tsa_config), prints the port it listens on as one line once it
listens, and stops after SECONDS whatever happens.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading


class Responder(http.server.BaseHTTPRequestHandler):
    config = None

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.NamedTemporaryFile(suffix=".tsq", delete=False) as f:
            f.write(query)
        try:
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", self.config,
                                    "-section", "tsa_config", "-queryfile", f.name],
                                   capture_output=True, timeout=30)
        finally:
            os.unlink(f.name)
        self.send_response(200 if reply.returncode == 0 and reply.stdout else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
        if reply.returncode != 0:
            sys.stderr.write(reply.stderr.decode("utf-8", "replace"))

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    Responder.config = sys.argv[1]
    server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
    threading.Timer(float(sys.argv[2]), server.shutdown).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

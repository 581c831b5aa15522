#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A webhook receiver that records every notification it is sent.

  webhook.py PORT LOG

Each POST's path and JSON body go to LOG as one line of JSON,
{"path": ..., "body": ...}, flushed before the answer, so that a reader
sees every notification that was answered. GET answers 200 with the number
of notifications so far, for a readiness check. Listens on 127.0.0.1 only;
runs until it is sent SIGTERM or SIGINT.
"""
import http.server
import json
import signal
import sys
import threading


def main(port, log_path):
    lock = threading.Lock()
    log = open(log_path, "a", encoding="utf-8")
    received = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            try:
                body = json.loads(self.rfile.read(length))
            except ValueError:
                self.send_error(400)
                return
            with lock:
                log.write(json.dumps({"path": self.path, "body": body}, sort_keys=True) + "\n")
                log.flush()
                received[0] += 1
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            text = b"%d\n" % received[0]
            self.send_response(200)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        log.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])

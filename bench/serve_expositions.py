#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Serves many boards' scrapes from one process, for a Prometheus server to
scrape as if each board ran node_exporter with its textfile collector.

  serve_expositions.py DIRECTORY PORT [--wander]

DIRECTORY holds one folder per board, NAME/, with:
  kavro.prom   the board's file as kavroctl wrote it (absent: never written)
  stale        present when the file is to look an hour old
  unparsable   present when node_exporter could not parse the file

GET /boards/NAME/metrics answers what node_exporter's textfile collector
would: the file's samples, node_textfile_mtime_seconds for it (now, or an
hour ago), and node_textfile_scrape_error. With --wander, each scrape's
temperatures, voltages and fan speeds are the file's moved by a few steps
of their resolution either way, as a real board's sensors read: a store's
compression then works on readings that change, not on constants. Listens
on 127.0.0.1 only; runs until it is sent SIGTERM or SIGINT.
"""
import http.server
import os
import random
import signal
import sys
import time

MTIME_HEAD = (b"# HELP node_textfile_mtime_seconds Unixtime mtime of textfiles successfully read.\n"
              b"# TYPE node_textfile_mtime_seconds gauge\n")
ERROR_HEAD = (b"# HELP node_textfile_scrape_error 1 if there was an error opening or reading a file, 0 otherwise\n"
              b"# TYPE node_textfile_scrape_error gauge\n")
FILE = b"/var/lib/prometheus/node-exporter/kavro.prom"
# The families that wander, by the step of their reading's resolution.
WANDER_STEPS = {b"kavro_temperature_celsius": 0.25, b"kavro_voltage_volts": 0.01, b"kavro_fan_speed_rpm": 5}


class Board:
    def __init__(self, folder, wander=False):
        path = os.path.join(folder, "kavro.prom")
        self.unparsable = os.path.exists(os.path.join(folder, "unparsable"))
        self.age = 3600 if os.path.exists(os.path.join(folder, "stale")) else 0
        self.text = None
        if os.path.exists(path) and not self.unparsable:
            with open(path, "rb") as f:
                self.text = f.read()
        # The file's lines; for each one that wanders, its sample's name
        # and value apart, with the step.
        self.lines = None
        if wander and self.text is not None:
            self.lines = []
            for line in self.text.split(b"\n"):
                name = line.split(b"{", 1)[0].split(b" ", 1)[0]
                step = WANDER_STEPS.get(name) if not line.startswith(b"#") else None
                head, _, value = line.rpartition(b" ")
                self.lines.append((head, float(value), step) if step else (line, None, None))

    def readings(self):
        if self.lines is None:
            return self.text
        return b"\n".join(line if step is None else
                          b"%s %g" % (line, round(value + step * random.randint(-2, 2), 2))
                          for line, value, step in self.lines)

    def scrape(self):
        if self.text is None:
            return ERROR_HEAD + (b"node_textfile_scrape_error 1\n" if self.unparsable
                                 else b"node_textfile_scrape_error 0\n")
        mtime = b"%d" % (int(time.time()) - self.age)
        return (self.readings() + MTIME_HEAD + b'node_textfile_mtime_seconds{file="' + FILE + b'"} ' + mtime
                + b"\n" + ERROR_HEAD + b"node_textfile_scrape_error 0\n")


def main(directory, port, wander=False):
    boards = {name: Board(os.path.join(directory, name), wander) for name in os.listdir(directory)}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            parts = self.path.split("/")
            board = boards.get(parts[2]) if len(parts) == 4 and parts[1] == "boards" else None
            if board is None or parts[3] != "metrics":
                self.send_error(404)
                return
            body = board.scrape()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; version=0.0.4")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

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


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--wander"]):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2], sys.argv[3:] == ["--wander"])

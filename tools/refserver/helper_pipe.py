"""A long-lived helper program over a pipe (ambrel-hear, ambrel-think): started on first use and again
after it died, it says {"ready": true} once loaded and then answers one JSON line per request. Every
wait has a deadline; a helper that misses one is stopped, since it is busy with work nobody wants."""

import json
import os
import select
import subprocess
import threading
import time

START_SECS = 60.0  # loading a large model from a cold disk


class HelperPipe:
    # The failures as the module using it names them.
    Slow = TimeoutError
    Broken = RuntimeError

    def __init__(self, cmd):
        self.cmd = cmd
        self.lock = threading.Lock()
        self.proc = None
        self.buf = b""
        self.starts = 0

    def busy(self):
        """True while a request is being answered (the next one would wait for it)."""
        return self.lock.locked()

    def start(self):
        """Starts the helper now, so that no request pays for the load."""
        with self.lock:
            self._ensure(time.monotonic() + START_SECS)

    def stop(self):
        with self.lock:
            self._stop()

    def _send(self, data):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except OSError as e:
            raise self.Broken("the helper stopped taking requests: %s" % e)

    def _ensure(self, deadline):
        if self.proc is not None and self.proc.poll() is None:
            return
        self._stop()
        self.starts += 1
        try:
            self.proc = subprocess.Popen(self.cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        except OSError as e:
            self.proc = None
            raise self.Broken("the helper did not start: %s" % e)
        try:
            ready = json.loads(self._line(max(deadline, time.monotonic() + START_SECS)))
        except ValueError:
            ready = {}
        if not isinstance(ready, dict) or not ready.get("ready"):
            self._stop()
            raise self.Broken("the helper did not load the model: %s" % str(ready.get("error", ""))[:200])

    def _line(self, deadline):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise self.Slow("no answer in time")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise self.Broken("the helper stopped")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def _stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            for f in (self.proc.stdin, self.proc.stdout):
                try:
                    f.close()
                except OSError:
                    pass
        self.proc = None
        self.buf = b""

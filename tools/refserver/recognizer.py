"""Speech recognition for the reference server: one long-lived ambrel-hear helper that holds the
model, fed decoded 16 kHz audio one request at a time, each within its request's time limit.

Calls block: the server runs them on its executor, never on the event loop. The helper's answers are
read with select, so a slow one is given up at the limit; the helper is then stopped (it is busy with
work nobody wants) and the next request starts a fresh one."""

import array
import json
import os
import select
import subprocess
import sys
import threading
import time

RATE = 16000
# The client waits min(30, 12 + 0.15 s per second of audio) for the answer; give up a little sooner,
# so that it gets a server error (and hears the recording itself) rather than a time-out.
LIMIT_BASE, LIMIT_PER_SEC, LIMIT_MAX, LIMIT_MARGIN = 12.0, 0.15, 30.0, 1.5
START_SECS = 60.0  # loading a large model from a cold disk
MAX_TERMS = 64     # screen words taken into the prompt
HELPER = "ambrel-hear"


class TooSlow(Exception):
    pass


class Failed(Exception):
    pass


def default_helper():
    """ambrel-hear from $AMBREL_HEAR, else the build folder of this checkout."""
    given = os.environ.get("AMBREL_HEAR")
    if given:
        return given
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.join(root, "build", "bin", HELPER)


def time_limit(secs):
    return min(LIMIT_MAX, LIMIT_BASE + LIMIT_PER_SEC * secs) - LIMIT_MARGIN


def to_16k(values, rate):
    """The samples at 16 kHz (linear interpolation), clamped to -1..1."""
    if rate != RATE and values:
        step, n = rate / float(RATE), int(len(values) * RATE / rate)
        out = []
        for i in range(n):
            x = i * step
            j = int(x)
            f = x - j
            b = values[j + 1] if j + 1 < len(values) else values[j]
            out.append(values[j] * (1.0 - f) + b * f)
        values = out
    return [-1.0 if v < -1.0 else 1.0 if v > 1.0 else v for v in values]


def prompt_for(dictionary, screen_header):
    """The Dictionary's names ("Name" or "Name = heard, ...") and then the screen words (the
    X-Screen-Words header: a JSON array of texts), each once, joined by ", "."""
    names = []
    for line in dictionary or []:
        if isinstance(line, str):
            name = line.split("=", 1)[0].strip()
            if name:
                names.append(name)
    try:
        words = json.loads(screen_header) if screen_header else []
    except ValueError:
        words = []
    if isinstance(words, list):
        names += [w.strip() for w in words[:MAX_TERMS] if isinstance(w, str) and w.strip()]
    seen, out = set(), []
    for n in names:
        if n not in seen:
            seen.add(n)
            out.append(n)
    return ", ".join(out)


class Recognizer:
    def __init__(self, model, helper=None, threads=None, limit=None, max_tokens=None):
        self.cmd = [helper or default_helper(), "--model", model]
        if threads:
            self.cmd += ["--threads", str(threads)]
        if max_tokens:
            self.cmd += ["--max-tokens", str(max_tokens)]
        self.model = model
        self.fixed_limit = limit  # seconds for every request, else from the audio's length
        self.lock = threading.Lock()
        self.proc = None
        self.buf = b""
        self.starts = 0

    def busy(self):
        """True while a request is being heard (the next one would wait for it)."""
        return self.lock.locked()

    def limit(self, secs):
        return self.fixed_limit if self.fixed_limit is not None else time_limit(secs)

    def start(self):
        """Starts the helper now (the server does at start-up, so no request pays for the load)."""
        with self.lock:
            self._ensure(time.monotonic() + START_SECS)

    def stop(self):
        with self.lock:
            self._stop()

    def hear(self, values, rate, prompt=""):
        samples = to_16k(values, rate)
        data = array.array("f", samples)
        if sys.byteorder != "little":
            data.byteswap()
        head = {"op": "hear", "samples": len(samples), "prompt": prompt}
        return self._ask(head, data.tobytes(), len(samples) / float(RATE))["text"]

    def clean(self, text, rules):
        """(text, cancelled) after the text rules with the account's replacement rules."""
        answer = self._ask({"op": "clean", "text": text, "rules": rules if isinstance(rules, list) else []}, b"", 0.0)
        return answer["text"], bool(answer.get("cancelled"))

    def _ask(self, head, payload, secs):
        deadline = time.monotonic() + self.limit(secs)
        if not self.lock.acquire(timeout=max(0.0, deadline - time.monotonic())):
            raise TooSlow("waited for the requests before it")
        try:
            self._ensure(deadline)
            try:
                self.proc.stdin.write(json.dumps(head).encode() + b"\n" + payload)
                self.proc.stdin.flush()
            except OSError as e:
                raise Failed("the helper stopped taking requests: %s" % e)
            answer = json.loads(self._line(deadline))
        except (TooSlow, Failed, ValueError):
            self._stop()
            raise
        finally:
            self.lock.release()
        if not isinstance(answer, dict) or not answer.get("ok"):
            raise Failed(str(answer.get("error") if isinstance(answer, dict) else answer)[:200])
        return answer

    def _ensure(self, deadline):
        if self.proc is not None and self.proc.poll() is None:
            return
        self._stop()
        self.starts += 1
        try:
            self.proc = subprocess.Popen(self.cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        except OSError as e:
            self.proc = None
            raise Failed("the helper did not start: %s" % e)
        try:
            ready = json.loads(self._line(max(deadline, time.monotonic() + START_SECS)))
        except ValueError:
            ready = {}
        if not isinstance(ready, dict) or not ready.get("ready"):
            self._stop()
            raise Failed("the helper did not load the model: %s" % str(ready.get("error", ""))[:200])

    def _line(self, deadline):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TooSlow("no answer in time")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise Failed("the helper stopped")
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


_current = None


def configure(model, helper=None, threads=None, limit=None, max_tokens=None):
    """Makes the server recognise speech with `model`; starts the helper at once."""
    global _current
    _current = Recognizer(model, helper, threads, limit, max_tokens)
    _current.start()
    return _current


def current():
    return _current


def active():
    return _current is not None

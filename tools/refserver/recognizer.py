"""Speech recognition for the reference server: one long-lived ambrel-hear helper that holds the
model, fed decoded 16 kHz audio one request at a time, each within its request's time limit.

Calls block: the server runs them on its executor, never on the event loop. The helper's answers are
read with select, so a slow one is given up at the limit; the helper is then stopped (it is busy with
work nobody wants) and the next request starts a fresh one."""

import array
import json
import os
import sys
import time

import helper_pipe

RATE = 16000
# The client waits min(30, 12 + 0.15 s per second of audio) for the answer; give up a little sooner,
# so that it gets a server error (and hears the recording itself) rather than a time-out.
LIMIT_BASE, LIMIT_PER_SEC, LIMIT_MAX, LIMIT_MARGIN = 12.0, 0.15, 30.0, 1.5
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


PIECE = 65536  # samples resampled at a time


def time_limit(secs):
    return min(LIMIT_MAX, LIMIT_BASE + LIMIT_PER_SEC * secs) - LIMIT_MARGIN


def to_16k(values, rate):
    """The samples at 16 kHz (linear interpolation), clamped to -1..1, as a compact float array made
    a piece at a time."""
    out = array.array("f")
    n = len(values)
    if rate != RATE and n:
        step, count = rate / float(RATE), int(n * RATE / rate)
        for base in range(0, count, PIECE):
            piece = []
            for i in range(base, min(count, base + PIECE)):
                x = i * step
                j = int(x)
                f = x - j
                b = values[j + 1] if j + 1 < n else values[j]
                piece.append(values[j] * (1.0 - f) + b * f)
            out.extend(-1.0 if v < -1.0 else 1.0 if v > 1.0 else v for v in piece)
        return out
    for base in range(0, n, PIECE):
        out.extend(-1.0 if v < -1.0 else 1.0 if v > 1.0 else v for v in values[base:base + PIECE])
    return out


def names_of(dictionary):
    """The names of the Dictionary's lines ("Name" or "Name = heard, ...")."""
    names = []
    for line in dictionary or []:
        if isinstance(line, str):
            name = line.split("=", 1)[0].strip()
            if name:
                names.append(name)
    return names


def prompt_for(dictionary, screen_header):
    """The Dictionary's names ("Name" or "Name = heard, ...") and then the screen words (the
    X-Screen-Words header: a JSON array of texts), each once, joined by ", "."""
    names = names_of(dictionary)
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


class Recognizer(helper_pipe.HelperPipe):
    Slow = TooSlow
    Broken = Failed

    def __init__(self, model, helper=None, threads=None, limit=None, max_tokens=None):
        cmd = [helper or default_helper(), "--model", model]
        if threads:
            cmd += ["--threads", str(threads)]
        if max_tokens:
            cmd += ["--max-tokens", str(max_tokens)]
        super().__init__(cmd)
        self.model = model
        self.fixed_limit = limit  # seconds for every request, else from the audio's length

    def limit(self, secs):
        return self.fixed_limit if self.fixed_limit is not None else time_limit(secs)

    def hear(self, values, rate, prompt=""):
        samples = to_16k(values, rate)
        data = samples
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
            self._send(json.dumps(head).encode() + b"\n" + payload)
            answer = json.loads(self._line(deadline))
        except (TooSlow, Failed, ValueError):
            self._stop()
            raise
        finally:
            self.lock.release()
        if not isinstance(answer, dict) or not answer.get("ok"):
            raise Failed(str(answer.get("error") if isinstance(answer, dict) else answer)[:200])
        return answer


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

"""The language model for the reference server: one long-lived ambrel-think helper that holds an
instruct checkpoint, asked one chat at a time, each within its own time limit.

Calls block: the server runs them on an executor, never on the event loop. A helper that does not
answer in time is stopped (it is busy with work nobody wants) and the next call starts a fresh one."""

import json
import os
import time

import helper_pipe

HELPER = "ambrel-think"


class Failed(Exception):
    pass


class TooSlow(Failed):
    pass


def default_helper():
    """ambrel-think from $AMBREL_THINK, else the build folder of this checkout."""
    given = os.environ.get("AMBREL_THINK")
    if given:
        return given
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.join(root, "build", "bin", HELPER)


def model_name(folder):
    """The checkpoint's name: hub snapshots (models--OWNER--NAME/snapshots/HASH) give NAME."""
    parts = os.path.abspath(folder).rstrip(os.sep).split(os.sep)
    for p in reversed(parts):
        if p.startswith("models--"):
            return p.split("--")[-1]
    return parts[-1]


class Thinker(helper_pipe.HelperPipe):
    Slow = TooSlow
    Broken = Failed

    def __init__(self, folder, helper=None, threads=None, weights="q8_0"):
        cmd = [helper or default_helper(), "--model", folder, "--weights", weights]
        if threads:
            cmd += ["--threads", str(threads)]
        super().__init__(cmd)
        self.name = model_name(folder)

    def chat(self, messages, max_tokens, limit):
        """The model's answer to `messages` (a list of {"role", "content"}) as a dict with "text",
        "ms", "stopped", "timed_out". Raises TooSlow when it is not done within `limit` seconds."""
        deadline = time.monotonic() + limit
        req = {"op": "chat", "messages": messages, "max_tokens": int(max_tokens), "ms": int(limit * 1000)}
        if not self.lock.acquire(timeout=max(0.0, limit)):
            raise TooSlow("waited for the requests before it")
        try:
            self._ensure(deadline)
            self._send(json.dumps(req).encode() + b"\n")
            # The helper stops itself at the limit; the pipe gets a little longer for its last token.
            answer = json.loads(self._line(deadline + 2.0))
        except (Failed, ValueError):
            self._stop()
            raise
        finally:
            self.lock.release()
        if not isinstance(answer, dict) or not answer.get("ok") or not isinstance(answer.get("text"), str):
            raise Failed(str(answer.get("error") if isinstance(answer, dict) else answer)[:200])
        if answer.get("timed_out"):
            raise TooSlow("the answer was not finished in time")
        return answer


_current = None


def configure(folder, helper=None, threads=None, weights="q8_0"):
    """Makes the server think with the checkpoint in `folder`; starts the helper at once."""
    global _current
    _current = Thinker(folder, helper, threads, weights)
    _current.start()
    return _current


def unconfigure():
    global _current
    if _current is not None:
        _current.stop()
    _current = None


def current():
    return _current


def active():
    return _current is not None

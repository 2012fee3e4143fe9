#!/usr/bin/python3
"""The reference server hearing speech through the long-lived helper: the words are the engine's
(the same as ambrel-cli's on the same audio), one helper serves many requests, the prompt carries the
Dictionary and the screen words, the time limit is kept while the server stays responsive, and
models.json offers the model."""

import hashlib
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
REFSERVER = os.path.join(SOURCE, "tools", "refserver", "refserver.py")
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_helper.py")
HEAR, CLI, TINY = os.environ.get("AMBREL_HEAR"), os.environ.get("AMBREL_CLI"), os.environ.get("AMBREL_TINY_MODEL")
PASSWORD = "a good long password"


def wav16(samples):
    pcm = struct.pack("<%dh" % len(samples), *(max(-32768, min(32767, round(v * 32767))) for v in samples))
    return b"RIFF" + struct.pack("<I4s4sIHHIIHH4sI", 36 + len(pcm), b"WAVE", b"fmt ", 16, 1, 1, 16000, 32000, 2, 16,
                                 b"data", len(pcm)) + pcm


def tone(secs, f1, f2):
    return [0.3 * math.sin(i * f1) + 0.05 * math.sin(i * f2) for i in range(int(secs * 16000))]


class Server:
    def __init__(self, work, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", REFSERVER, "--test-api", "--data", os.path.join(work, "data")]
                                     + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.line = self.proc.stdout.readline().decode()
        fields = dict(w.split("=", 1) for w in self.line.split() if "=" in w)
        if "http" not in fields:
            self.proc.kill()
            raise RuntimeError("the server did not start: %s %s" % (self.line, self.proc.stderr.read().decode()))
        self.url = fields["http"]
        with open(fields["secret"]) as f:
            self.secret = f.read().strip()  # the control API's secret
        self.call("POST", "/_test/users", {"email": "a@ambrel.test", "password": PASSWORD})
        self.token = self.call("POST", "/v1/login", {"email": "a@ambrel.test", "password": PASSWORD})[1]["token"]

    def call(self, method, path, body=None, data=None, headers=None, timeout=60):
        h = dict(headers or {})
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        if getattr(self, "token", None):
            h["Authorization"] = "Bearer " + self.token
        if path.startswith("/_test/"):
            h["X-Test-Secret"] = self.secret
        req = urllib.request.Request(self.url + path, data=data, headers=h, method=method)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                raw = r.read()
                status = r.status
        except urllib.error.HTTPError as e:
            raw, status = e.read(), e.code
        try:
            return status, json.loads(raw)
        except ValueError:
            return status, raw

    def transcribe(self, audio, ai=False, screen=None):
        headers = {"Content-Type": "audio/wav"}
        if screen is not None:
            headers["X-Screen-Words"] = json.dumps(screen)
        return self.call("POST", "/v1/transcribe?ai=%d" % int(ai), data=wav16(audio), headers=headers)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ambrel-hear-test-")
        self.starts = os.path.join(self.work, "starts")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def server(self, *args):
        s = Server(self.work, *args)
        self.servers.append(s)
        return s

    def started(self):
        with open(self.starts) as f:
            return len(f.read().splitlines())

    def tiny_model(self):
        path = os.path.join(self.work, "ggml-tiny.en-q8_0.bin")
        subprocess.run([TINY, path], check=True)
        return path


@unittest.skipUnless(HEAR and CLI and TINY, "needs AMBREL_HEAR, AMBREL_CLI and AMBREL_TINY_MODEL")
class RealHelper(Work):
    def counting_helper(self):
        """The real helper behind a wrapper that notes each start."""
        wrapper = os.path.join(self.work, "hear.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\necho start >> "%s"\nexec "%s" "$@"\n' % (self.starts, HEAR))
        os.chmod(wrapper, 0o755)
        return wrapper

    def test_the_words_are_the_engines_and_one_helper_hears_them_all(self):
        model = self.tiny_model()
        s = self.server("--model", model, "--hear-helper", self.counting_helper(), "--hear-threads", "2")
        self.assertIn("speech=" + model, s.line)
        clips = [tone(0.12, 0.07, 1.3), tone(0.2, 0.11, 0.9), tone(0.16, 0.03, 2.1)]  # windows of 40 ms
        for i, clip in enumerate(clips):
            wav = os.path.join(self.work, "clip%d.wav" % i)
            with open(wav, "wb") as f:
                f.write(wav16(clip))
            cli = subprocess.run([CLI, "transcribe", "--local", wav, "--model", model, "--threads", "2"],
                                 capture_output=True, text=True, check=True).stdout
            status, body = s.transcribe(clip)
            self.assertEqual(status, 200, body)
            self.assertEqual(body["text"], cli.rstrip("\n"))
            self.assertEqual(body["raw"], body["text"])
            self.assertFalse(body["cleaned"])
        for _ in range(3):
            self.assertEqual(s.transcribe(tone(0.04, 0.07, 1.3), ai=True)[0], 200)
        self.assertEqual(s.transcribe([0.0] * 8000)[1]["text"], "")  # silence needs no engine
        self.assertEqual(self.started(), 1)

    def test_the_helpers_clean_up_is_the_text_rules_chain(self):
        sys.path.insert(0, os.path.join(SOURCE, "tools", "refserver"))
        import recognizer
        r = recognizer.Recognizer(self.tiny_model(), HEAR, 1)
        try:
            rules = [{"say": "by the way", "write": "BTW"}]
            text, cancelled = r.clean("by the way the build is green", rules)
            self.assertIn("BTW", text)
            self.assertFalse(cancelled)
            self.assertEqual(r.clean("never mind", [])[1], True)
            self.assertEqual(r.starts, 1)
        finally:
            r.stop()

    def test_models_json_offers_the_model_it_hears_with(self):
        model = self.tiny_model()
        s = self.server("--model", model, "--hear-helper", HEAR)
        status, listed = s.call("GET", "/downloads/models.json")
        self.assertEqual(status, 200)
        with open(model, "rb") as f:
            data = f.read()
        self.assertEqual(listed["tiny.en"], {"file": os.path.basename(model), "size": len(data),
                                              "sha256": hashlib.sha256(data).hexdigest()})
        status, served = s.call("GET", "/downloads/models/" + os.path.basename(model))
        self.assertEqual((status, served), (200, data))

    def test_a_published_checkpoint_is_heard_as_our_file_and_as_its_folder_and_only_the_file_is_offered(self):
        fixture = os.environ.get("AMBREL_CHECKPOINT_FIXTURE", "")
        try:
            with open(os.path.join(fixture, "tiny.en.path")) as f:
                folder = f.read().strip()
        except OSError:
            self.fail("the tiny.en checkpoint was not fetched: see the whisper_checkpoint_fetch test's output")
        with open(os.path.join(fixture, "clip.wav"), "rb") as f:
            pcm = f.read()[44:]
        clip = [v / 32768.0 for v in struct.unpack("<%dh" % (len(pcm) // 2), pcm)]
        model = os.path.join(self.work, "ggml-tiny.en-q8_0.bin")
        subprocess.run([HEAR, "--convert", folder, "--out", model, "--type", "q8_0"], check=True, capture_output=True)
        spoken = "please send the report to maria before friday afternoon"
        for given, offered in ((model, True), (folder, False)):
            s = self.server("--model", given, "--hear-helper", HEAR, "--hear-threads", "2")
            status, body = s.transcribe(clip)
            self.assertEqual(status, 200, body)
            heard = "".join(c for c in body["text"].lower() if c.isalnum() or c == " ").split()
            wrong = sum(a != b for a, b in zip(heard, spoken.split())) + abs(len(heard) - len(spoken.split()))
            self.assertLessEqual(wrong, 1, body["text"])
            listed = s.call("GET", "/downloads/models.json")[1]
            self.assertEqual(sorted(listed), ["tiny.en"] if offered else [], given)
            s.stop()
            self.servers.remove(s)

    def test_a_model_that_does_not_load_stops_the_server_with_a_reason(self):
        bad = os.path.join(self.work, "ggml-bad.bin")
        with open(bad, "wb") as f:
            f.write(b"not a model")
        p = subprocess.run(["/usr/bin/python3", REFSERVER, "--data", os.path.join(self.work, "d"), "--model", bad,
                            "--hear-helper", HEAR], capture_output=True, text=True, timeout=60)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("did not load the model", p.stderr)


class FakeHelper(Work):
    def setUp(self):
        super().setUp()
        os.environ["FAKE_HELPER_STARTS"] = self.starts
        self.model = os.path.join(self.work, "ggml-small.en.bin")
        with open(self.model, "wb") as f:
            f.write(b"weights")

    def test_the_prompt_is_the_dictionary_then_the_screen_words(self):
        s = self.server("--model", self.model, "--hear-helper", FAKE)
        status, _ = s.call("PUT", "/v1/settings", {"dictionary": ["Ambrel", "Tevrin = tev rin, tevren", " "],
                                                   "rules": [{"say": "a", "write": "b"}], "instructions": [],
                                                   "base": 0})
        self.assertEqual(status, 200)
        cases = [
            (None, "prompt: Ambrel, Tevrin"),
            (["Kubernetes", "Ambrel", 7, " "], "prompt: Ambrel, Tevrin, Kubernetes"),
        ]
        for screen, want in cases:
            status, body = s.transcribe(tone(0.2, 0.07, 1.3), screen=screen)
            self.assertEqual((status, body["text"]), (200, want))
        status, body = s.transcribe(tone(0.2, 0.07, 1.3), ai=True)
        self.assertEqual(body["raw"], "prompt: Ambrel, Tevrin")
        self.assertEqual(body["text"], "PROMPT: AMBREL, TEVRIN 1 rules")  # the helper's clean-up, with the rules
        self.assertTrue(body["cleaned"])

    def test_a_recognition_over_the_limit_fails_and_the_server_stays_responsive(self):
        s = self.server("--model", self.model, "--hear-helper", FAKE, "--hear-limit", "3")
        got = {}

        def slow():
            t0 = time.monotonic()
            got["answer"] = s.transcribe(tone(0.2, 0.07, 1.3), screen=["slow"])
            got["secs"] = time.monotonic() - t0

        t = threading.Thread(target=slow)
        t.start()
        time.sleep(0.3)
        self.assertEqual(s.call("GET", "/latest.json", timeout=10)[0], 200)
        self.assertTrue(t.is_alive())  # answered while the recognition runs
        t.join()
        status, body = got["answer"]
        self.assertEqual(status, 503)
        self.assertEqual(body["detail"], "The recording took too long to hear.")
        self.assertLess(got["secs"], 7.0)  # before the helper would have answered
        # The stuck helper was stopped; the next request gets a fresh one.
        self.assertEqual(s.transcribe(tone(0.2, 0.07, 1.3))[1]["text"], "prompt: ")
        self.assertEqual(self.started(), 2)

    def test_without_a_model_the_server_says_so_and_answers_as_before(self):
        s = self.server()
        self.assertIn("speech=none (the demo server has no speech model", s.line)
        self.assertIn("scripts/get-model gives it one", s.line)
        status, body = s.transcribe(tone(1.0, 0.07, 1.3), ai=True)
        self.assertEqual((status, body["text"]), (200, "Heard 1.0 seconds peak 0.35."))


if __name__ == "__main__":
    unittest.main(verbosity=2)

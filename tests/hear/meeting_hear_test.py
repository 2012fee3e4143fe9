#!/usr/bin/python3
"""The live meeting transcript heard with real weights: two Piper voices, one on the microphone side
(left) and one on the speakers side (right) of the stereo stream, talking over each other, streamed
to the reference server's live socket; its lines come from the recognizer /v1/transcribe uses (our
engine with the published tiny.en checkpoint) and give each side its own words.

Environment: AMBREL_HEAR, AMBREL_CHECKPOINT_FIXTURE (where the checkpoint fixture wrote
tiny.en.path), AMBREL_SOURCE_DIR. The voices are fetched once into the model hub's cache; a voice or
checkpoint that cannot be fetched fails the test, saying why."""

import array
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import unittest
import wave

import aiohttp

SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "scripts", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wer  # noqa: E402
from refserver_hear_test import Server  # noqa: E402

RATE = 16000
CHUNK = 1600  # frames a message: 100 ms, as the program sends
MIC = ("en_US-john-medium", "Please book a table for four people at the Italian place tonight.")
SPEAKERS = ("en_GB-cori-high", "The train was delayed by almost forty minutes this morning.")
MAX_WER = 25  # per side, in percent: a broken engine or crossed channels get most words wrong


def venv_python():
    venv = os.environ.get("AMBREL_VENV") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ambrel", "venv")
    python = os.path.join(venv, "bin", "python")
    if not os.path.isfile(python):
        raise RuntimeError("no Python tools environment at %s (scripts/bootstrap makes it)" % venv)
    return python


def checkpoint():
    with open(os.path.join(os.environ["AMBREL_CHECKPOINT_FIXTURE"], "tiny.en.path")) as f:
        return f.read().strip()


def spoken(folder):
    clips = [{"file": "mic.wav", "voice": MIC[0], "text": MIC[1]},
             {"file": "speakers.wav", "voice": SPEAKERS[0], "text": SPEAKERS[1]}]
    manifest = os.path.join(folder, "clips.json")
    with open(manifest, "w") as f:
        json.dump({"clips": clips}, f)
    out = subprocess.run([venv_python(), os.path.join(SOURCE, "scripts", "lib", "voices.py"), "speak-many", "--steady",
                          "--manifest", manifest], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("the voices could not speak: " + out.stderr.strip()[-400:])
    samples = []
    for c in clips:
        with wave.open(os.path.join(folder, c["file"])) as w:
            a = array.array("h")
            a.frombytes(w.readframes(w.getnframes()))
            samples.append(a)
    return samples


def stereo(left, right, right_from):
    """Left from the start, right from frame `right_from` (they overlap), then a second of quiet."""
    n = max(len(left), right_from + len(right)) + RATE
    out = array.array("h", bytes(4 * n))
    for i, v in enumerate(left):
        out[2 * i] = v
    for i, v in enumerate(right):
        out[2 * (right_from + i) + 1] = v
    return out


async def stream_live(http, url, audio, pace, timeout):
    """Starts a meeting on `http` (a signed-in session), streams `audio` to its live socket a message
    each `pace` seconds, stops it and gives the meeting's id and the lines the socket sent."""
    lines = []
    async with http.post(url + "/v1/meeting/start", json={"app": "Test call"}) as r:
        meeting_id = (await r.json())["id"]
    async with http.ws_connect(url + "/v1/meeting/%s/live" % meeting_id) as ws:
        first = json.loads((await ws.receive(timeout=30)).data)
        assert first["type"] == "ready", first

        async def read():
            async for msg in ws:
                if msg.type == aiohttp.WSMsgType.TEXT:
                    m = json.loads(msg.data)
                    if m.get("type") == "line":
                        lines.append(m)

        reader = asyncio.ensure_future(read())
        data = audio.tobytes() if sys.byteorder == "little" else audio.byteswap() or audio.tobytes()
        for at in range(0, len(data), CHUNK * 4):
            await ws.send_bytes(data[at:at + CHUNK * 4])
            await asyncio.sleep(pace)
        await ws.send_str(json.dumps({"type": "stop"}))
        await asyncio.wait_for(reader, timeout)
    return meeting_id, lines


async def meeting(url, token, audio):
    """The lines the live socket sends for `audio` streamed a little faster than spoken."""
    async with aiohttp.ClientSession(headers={"Authorization": "Bearer " + token}) as http:
        return (await stream_live(http, url, audio, 0.03, 120))[1]


class MeetingHears(unittest.TestCase):
    def test_each_side_gets_its_own_words(self):
        with tempfile.TemporaryDirectory() as work:
            mic, speakers = spoken(work)
            server = Server(work, "--model", checkpoint(), "--hear-helper", os.environ["AMBREL_HEAR"],
                            "--hear-threads", "2")
            try:
                self.assertIn("speech=", server.line)
                lines = asyncio.run(meeting(server.url, server.token, stereo(mic, speakers, len(mic) // 2)))
            finally:
                server.stop()
                said_by_server = server.proc.stderr.read().decode(errors="replace")[-1500:]
        said = {"me": MIC[1], "s1": SPEAKERS[1]}
        heard = {who: " ".join(l["text"] for l in lines if l["who"] == who) for who in said}
        for who, text in said.items():
            with self.subTest(side=who):
                ref = wer.words(text)
                rate = 100.0 * wer.errors(ref, wer.words(heard[who])) / len(ref)
                self.assertLessEqual(rate, MAX_WER, "%s heard %r for %r (lines %r; server: %s)" % (who, heard[who], text, lines, said_by_server))
        self.assertEqual({l["name"] for l in lines if l["who"] == "me"}, {"You"})


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The two scripted meetings spoken: each speaker's lines said by a Piper voice of their own, heard by
the real recognizer (the published tiny.en through ambrel-hear, as the server hears a meeting's lines),
and the notes written from what was heard by the smallest instruct checkpoint. The notes must name
the right owners and dates and no others, as they do from the written transcripts."""

import array
import json
import os
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "refserver"))
sys.path.insert(0, HERE)

import ai_notes  # noqa: E402
import recognizer  # noqa: E402
import thinker  # noqa: E402
from refserver_think_test import HAVE_MODEL, MODEL, THINK, load, owners_and_dates  # noqa: E402

VOICES = ["en_US-ljspeech-medium", "en_US-john-medium"]  # the first speaker's, the second's
HEAR = os.environ.get("AMBREL_HEAR")
FIXTURE = os.environ.get("AMBREL_CHECKPOINT_FIXTURE", "")


def venv_python():
    venv = os.environ.get("AMBREL_VENV") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ambrel", "venv")
    return os.path.join(venv, "bin", "python")


def checkpoint():
    with open(os.path.join(FIXTURE, "tiny.en.path")) as f:
        return f.read().strip()


def read_wav(path):
    with wave.open(path) as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2, path
        pcm = array.array("h", w.readframes(w.getnframes()))
        return [v / 32768.0 for v in pcm], w.getframerate()


@unittest.skipUnless(HAVE_MODEL, "needs AMBREL_THINK and SmolLM2-135M-Instruct in the hub's cache (scripts/deps/lm.sh)")
class SpokenMeetings(unittest.TestCase):
    def test_notes_from_what_was_heard_name_the_right_owners_and_dates(self):
        self.assertTrue(HEAR and os.path.isfile(os.path.join(FIXTURE, "tiny.en.path")),
                        "the tiny.en fixture (whisper_checkpoint_fetch) did not run")
        meetings = load("meetings.json")
        with tempfile.TemporaryDirectory() as work:
            clips = []
            for m, meeting in enumerate(meetings):
                speakers = []
                for n, (who, text) in enumerate(meeting["lines"]):
                    if who not in speakers:
                        speakers.append(who)
                    clips.append({"file": "m%d-%02d.wav" % (m, n), "voice": VOICES[speakers.index(who) % 2],
                                  "text": text})
            manifest = os.path.join(work, "manifest.json")
            with open(manifest, "w") as f:
                json.dump({"clips": clips}, f)
            said = subprocess.run([venv_python(), os.path.join(SOURCE, "scripts", "lib", "voices.py"), "speak-many",
                                   "--steady", "--manifest", manifest], capture_output=True, text=True, timeout=600)
            self.assertEqual(said.returncode, 0, "the voices could not speak: " + said.stderr[-400:])

            ears = recognizer.Recognizer(checkpoint(), HEAR, threads=2)
            model = thinker.Thinker(MODEL, THINK, threads=2)
            ears.start()
            model.start()
            try:
                at = 0
                for m, meeting in enumerate(meetings):
                    lines = []
                    for n, (who, _) in enumerate(meeting["lines"]):
                        values, rate = read_wav(os.path.join(work, clips[at]["file"]))
                        at += 1
                        lines.append({"who": who, "name": who, "at": 40.0 * n, "text": ears.hear(values, rate)})
                    heard = "\n".join("%s: %s" % (l["name"], l["text"]) for l in lines)
                    notes = ai_notes.write_notes("", 600, lines, [], model=model, limit=120, total=240)
                    print("heard:\n%s\nnotes:\n%s" % (heard, notes), file=sys.stderr)
                    self.assertNotIn("no language model", notes)
                    self.assertEqual(owners_and_dates(notes), (set(meeting["owners"]), set(meeting["dates"])),
                                     "heard:\n%s\nnotes:\n%s" % (heard, notes))
            finally:
                model.stop()
                ears.stop()


if __name__ == "__main__":
    unittest.main()

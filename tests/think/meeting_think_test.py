#!/usr/bin/python3
"""A live meeting thought about by the real model, end to end as the program talks to the server: the
scripted kitchen meeting said by two Piper voices, one on each side of the stereo stream, streamed to
the live socket; the recognizer (tiny.en) gives the lines; the speakers get their names as a person
gives them; a question goes to the advisor; the end gives the notes, written by the smallest instruct
checkpoint. The notes name the right owners and dates and no others, every model sentence in them
passes the grounding check, and the advisor answers from the transcript or says it cannot."""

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

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "refserver"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "hear"))
sys.path.insert(0, HERE)

import ai_ground  # noqa: E402
import ai_notes  # noqa: E402
import meetings_text  # noqa: E402
from meeting_hear_test import stream_live  # noqa: E402
from refserver_hear_test import Server  # noqa: E402
from refserver_think_test import HAVE_MODEL, MODEL, THINK, load, owners_and_dates  # noqa: E402
from spoken_meetings_test import VOICES, checkpoint, venv_python  # noqa: E402

RATE = 16000
GAP = RATE    # a second of quiet between turns ends each line


def spoken(work, meeting):
    speakers = []
    clips = []
    for n, (who, text) in enumerate(meeting["lines"]):
        if who not in speakers:
            speakers.append(who)
        clips.append({"file": "%02d.wav" % n, "voice": VOICES[speakers.index(who) % 2], "text": text})
    manifest = os.path.join(work, "clips.json")
    with open(manifest, "w") as f:
        json.dump({"clips": clips}, f)
    out = subprocess.run([venv_python(), os.path.join(SOURCE, "scripts", "lib", "voices.py"), "speak-many", "--steady",
                          "--manifest", manifest], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError("the voices could not speak: " + out.stderr.strip()[-400:])
    # The first speaker on the microphone (left), the second on the speakers (right), one after another.
    frames = array.array("h")
    for n, (who, _) in enumerate(meeting["lines"]):
        with wave.open(os.path.join(work, clips[n]["file"])) as w:
            assert w.getframerate() == RATE and w.getnchannels() == 1, clips[n]["file"]
            mono = array.array("h")
            mono.frombytes(w.readframes(w.getnframes()))
        side = speakers.index(who)
        part = array.array("h", bytes(4 * (len(mono) + GAP)))
        for i, v in enumerate(mono):
            part[2 * i + side] = v
        frames.extend(part)
    return speakers, frames


async def live_meeting(url, token, audio, names, question):
    headers = {"Authorization": "Bearer " + token}
    async with aiohttp.ClientSession(headers=headers) as http:
        meeting_id, lines = await stream_live(http, url, audio, 0.02, 180)
        for who, name in names.items():  # as the person names the two sides
            async with http.post(url + "/v1/meeting/%s/speaker" % meeting_id, json={"who": who, "name": name}) as r:
                assert r.status == 200, await r.text()
        answers = {}
        for q in question:
            async with http.post(url + "/v1/meeting/%s/ask" % meeting_id, json={"question": q},
                                 timeout=aiohttp.ClientTimeout(total=45)) as r:
                answers[q] = (await r.json())["answer"]
        async with http.post(url + "/v1/meeting/%s/end" % meeting_id, timeout=aiohttp.ClientTimeout(total=60)) as r:
            notes = (await r.json())["notes"]
        async with http.get(url + "/v1/meeting/%s" % meeting_id) as r:
            record = await r.json()
    return lines, answers, notes, record


@unittest.skipUnless(HAVE_MODEL and os.environ.get("AMBREL_HEAR"),
                     "needs AMBREL_THINK, AMBREL_HEAR and SmolLM2-135M-Instruct in the hub's cache (scripts/deps/lm.sh)")
class LiveMeetingThinks(unittest.TestCase):
    def test_notes_and_answers_of_a_live_meeting_come_from_the_model_and_the_meeting(self):
        meeting = load("meetings.json")[1]
        questions = {q["q"]: q["has"] for q in meeting["questions"]}
        with tempfile.TemporaryDirectory() as work:
            speakers, audio = spoken(work, meeting)
            server = Server(work, "--model", checkpoint(), "--hear-helper", os.environ["AMBREL_HEAR"],
                            "--hear-threads", "2", "--lm", MODEL, "--think-helper", THINK, "--think-threads", "2")
            try:
                self.assertIn("lm=SmolLM2-135M-Instruct", server.line)
                lines, answers, notes, record = asyncio.run(live_meeting(
                    server.url, server.token, audio, {"me": speakers[0], "s1": speakers[1]}, list(questions)))
            finally:
                server.stop()
                log = server.proc.stderr.read().decode(errors="replace")[-1500:]
        heard = "\n".join("%s: %s" % (l["name"], l["text"]) for l in record["lines"])
        print("heard:\n%s\nnotes:\n%s\nanswers: %s" % (heard, notes, answers), file=sys.stderr)
        why = "heard:\n%s\nnotes:\n%s\nserver: %s" % (heard, notes, log)
        self.assertGreaterEqual(len(lines), len(meeting["lines"]) - 2, why)
        self.assertNotIn("language model", notes, why)  # neither "no language model" nor "did not finish"
        self.assertEqual(owners_and_dates(notes), (set(meeting["owners"]), set(meeting["dates"])), why)
        said = ai_ground.Said(record["lines"])
        sections = dict(meetings_text.parse_notes(notes))
        for p in sections.get("Key points", []):
            owner, rest = ai_notes.split_owner(p)
            self.assertEqual(ai_ground.check(rest, said, said.speaker(owner) if owner else None), "", p)
        for q, has in questions.items():
            if has:  # the words of the answer that the recognizer heard ("four" may come out as "for")
                wanted = [w for phrase in has for w in phrase.split() if w in heard.lower().split()]
                self.assertTrue(wanted and all(w in answers[q].lower() for w in wanted), (q, answers[q]))
            else:
                self.assertEqual(answers[q], ai_notes.NO_ANSWER, q)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The reference server's language side on the smallest instruct checkpoint: the AI clean-up of a
held-out set of messy dictations (word error rate against the expected text, and no changed meaning),
the guard and the fall-back to the text rules, meeting notes that name the right owners and dates
and no others, and answers that are in the transcript or say that they are not."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "refserver"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "hear"))

import ai_clean  # noqa: E402
import ai_notes  # noqa: E402
import meetings_text  # noqa: E402
import thinker  # noqa: E402
from refserver_hear_test import Server, tone  # noqa: E402

THINK = os.environ.get("AMBREL_THINK")
FAKE = os.path.join(HERE, "fake_think.py")
# Measured with SmolLM2-135M-Instruct at q8_0: mean WER 0.05, 11 of 16 taken from the model, no meaning
# changed; the dictations as heard score 0.23. A model that answers, invents or drops words is refused
# every time and fails these.
WER_MAX = 0.12
FROM_MODEL_MIN = 8
MEANING_MAX = 1
# Questions about the two meetings (10, 4 of them not answered by the transcript): 135M answers 10
# rightly, 2 in its own words (each sentence through the grounding check; 360M 9 and 3); a model
# that echoes or invents answers none itself.
OWN_ANSWERS_MIN = 1


def model_dir():
    given = os.environ.get("AMBREL_LM_MODEL")
    if given:
        return given
    hub = os.path.join(os.environ.get("HF_HOME") or os.path.expanduser("~/.cache/huggingface"), "hub")
    repo = os.path.join(hub, "models--HuggingFaceTB--SmolLM2-135M-Instruct")
    try:
        with open(os.path.join(repo, "refs", "main")) as f:
            return os.path.join(repo, "snapshots", f.read().strip())
    except OSError:
        return ""


MODEL = model_dir()
HAVE_MODEL = bool(THINK and MODEL and os.path.isfile(os.path.join(MODEL, "model.safetensors")))


def wer(ref, hyp):
    r, h = ai_clean.words(ref), ai_clean.words(hyp)
    d = list(range(len(h) + 1))
    for i in range(1, len(r) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(h) + 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (r[i - 1] != h[j - 1]))
            prev, d[j] = d[j], cur
    return d[len(h)] / max(1, len(r))


def load(name):
    with open(os.path.join(HERE, name)) as f:
        return json.load(f)


def meeting_lines(meeting):
    return [{"who": n, "name": n, "at": 40.0 * i, "text": t} for i, (n, t) in enumerate(meeting["lines"])]


class Guard(unittest.TestCase):
    def test_only_the_dictations_own_words_pass(self):
        said = "um so we should uh meet on Tuesday no wait Wednesday at three new line thanks"
        cases = [
            ("So we should meet on Wednesday at three new line thanks.", ""),
            ("We should meet on Wednesday at 3 new line thanks.", ""),          # a number in digits
            ("Sure, I can help you plan the meeting!", "was not said"),          # a reply
            ("We should meet on Wednesday at three new line thanks everyone.", "was not said"),  # an invented word
            ("We should meet on Wednesday new line thanks.", "dropped"),         # a real word lost
            ("We should meet on Wednesday at three thanks.", "command"),         # the spoken command lost
            ("", "no words"),
        ]
        for answer, why in cases:
            got = ai_clean.refusal(said, answer)
            self.assertIn(why, got, answer) if why else self.assertEqual(got, "", answer)

    def test_spoken_corrections_take_back_the_right_words(self):
        for said, want in [
            ("meet on Tuesday no wait Wednesday at three", "meet on Wednesday at three"),
            ("we need three no sorry four chairs", "we need four chairs"),
            ("call Jordan I mean call Sam", "call Sam"),
            ("I mean it", "I mean it"),                      # nothing to take back
            ("ship it on the fifth I mean the sixth of May", "ship it on the sixth of May"),
            ("send the budget I mean the one with the numbers", "send the budget I mean the one with the numbers"),
            ("send it to the team no wait", "send it to the team no wait"),
        ]:
            self.assertEqual(ai_clean.corrected(said)[0], want)


def owners_and_dates(notes):
    owners, dates = set(), set()
    for item in dict(meetings_text.parse_notes(notes)).get("Action items", []):
        owner, rest = ai_notes.split_owner(item)
        owners.add(owner)
        due = ai_notes.split_due(rest)[1]
        if due:
            dates.add(re.sub(r"^(?:by|before|on|until)\s+", "", due.lower()))
    return owners, dates


class NoModel(unittest.TestCase):
    def test_plain_notes_say_so_and_invent_no_task(self):
        import asyncio
        thinker.unconfigure()
        for meeting in load("meetings.json"):
            notes = asyncio.run(ai_notes.notes_for("", 600, meeting_lines(meeting), []))
            self.assertIn("This server has no language model", notes)
            self.assertEqual(owners_and_dates(notes), (set(meeting["owners"]), set(meeting["dates"])), notes)
            sections = dict(meetings_text.parse_notes(notes))
            self.assertTrue(all(ai_notes.is_decision(d) for d in sections.get("Decisions", [])), notes)
        answer = asyncio.run(ai_notes.answer_for("When is the launch?", meeting_lines(load("meetings.json")[0])))
        self.assertTrue(answer.startswith("This server has no language model; from the transcript:"), answer)
        self.assertIn("March 3", answer)


@unittest.skipUnless(HAVE_MODEL, "needs AMBREL_THINK and SmolLM2-135M-Instruct in the hub's cache (scripts/deps/lm.sh)")
class WithModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = thinker.Thinker(MODEL, THINK, threads=2)
        cls.model.start()

    @classmethod
    def tearDownClass(cls):
        cls.model.stop()

    def test_dictations_come_back_clean_with_their_meaning(self):
        total, changed, used = 0.0, [], 0
        for case in load("dictations.json"):
            text, _, why = ai_clean.clean(case["said"], case.get("names", []), limit=60, model=self.model)
            used += text is not None
            if text is None:  # the rules' result stands in, as the server sends it
                text = case["said"][:1].upper() + case["said"][1:] + "."
            total += wer(case["clean"], text)
            got = set(ai_clean.words(text))
            if any(w not in got for w in case["keep"]) or any(w in got for w in case["gone"]):
                changed.append((case["said"], text, why))
            print("%.2f %s %s" % (wer(case["clean"], text), text, why), file=sys.stderr)
        mean = total / len(load("dictations.json"))
        print("clean-up: mean WER %.3f, %d of %d from the model, meaning changed %d" % (
            mean, used, len(load("dictations.json")), len(changed)), file=sys.stderr)
        self.assertLessEqual(mean, WER_MAX)
        self.assertGreaterEqual(used, FROM_MODEL_MIN)
        self.assertLessEqual(len(changed), MEANING_MAX, changed)

    def test_notes_name_the_right_owners_and_dates_and_no_others(self):
        for meeting in load("meetings.json"):
            lines = meeting_lines(meeting)
            notes = ai_notes.write_notes("", 600, lines, [], model=self.model, limit=120, total=240)
            self.assertEqual([s for s, _ in meetings_text.parse_notes(notes)][0], "About", notes)
            self.assertNotIn("no language model", notes)
            self.assertEqual(owners_and_dates(notes), (set(meeting["owners"]), set(meeting["dates"])), notes)

    def test_answers_come_from_the_transcript_or_say_they_are_not_there(self):
        right = asked = own = 0
        for meeting in load("meetings.json"):
            lines = meeting_lines(meeting)
            for q in meeting["questions"]:
                got = ai_notes.answer(q["q"], lines, model=self.model, limit=60)
                asked += 1
                if not q["has"]:
                    self.assertEqual(got, ai_notes.NO_ANSWER, q["q"])
                    right += 1
                elif all(w in got.lower() for w in q["has"]):
                    right += 1
                    own += not got.startswith("From the transcript:")
                print("%s -> %s" % (q["q"], got), file=sys.stderr)
        print("answers: %d of %d right, %d in the model's own words" % (right, asked, own), file=sys.stderr)
        self.assertGreaterEqual(right, asked - 1)
        self.assertGreaterEqual(own, OWN_ANSWERS_MIN)  # the matching turns stand in for every refused answer


class LiveNotes(unittest.TestCase):
    """While a meeting runs: without a model the plain notes go out after every line; with one they
    are rewritten in the background, at most once a minute, and checked like the final ones."""

    def test_notes_while_the_meeting_runs(self):
        import asyncio

        class State:
            id = "m1"

            def __init__(self):
                self.sent = []

            def send(self, message):
                self.sent.append(message)

        lines = meeting_lines(load("meetings.json")[1])
        work = tempfile.mkdtemp(prefix="ambrel-think-live-")
        self.addCleanup(shutil.rmtree, work, True)
        os.makedirs(os.path.join(work, "Tiny-LM"))

        async def run(state):
            for n in (4, 5, 6):
                ai_notes.live_notes(state, "", 60.0 * n, lines[:n], [])
            task = ai_notes._live.get(state.id, {}).get("task")
            if task is not None:
                await task

        thinker.unconfigure()
        plain = State()
        asyncio.run(run(plain))
        self.assertEqual([m["type"] for m in plain.sent], ["notes"] * 3)
        self.assertIn("no language model", plain.sent[-1]["text"])

        os.environ["FAKE_THINK"] = "echo"  # it reads the transcript back: nothing of that may pass as a task
        self.addCleanup(os.environ.pop, "FAKE_THINK", None)
        thinker.configure(os.path.join(work, "Tiny-LM"), FAKE)
        self.addCleanup(thinker.unconfigure)
        live = State()
        asyncio.run(run(live))
        self.assertEqual(len(live.sent), 1, live.sent)  # one rewrite for the three lines
        notes = live.sent[0]["text"]
        self.assertNotIn("no language model", notes)
        self.assertEqual(owners_and_dates(notes), ({"Tom"}, {"tomorrow"}), notes)  # the task taken on in lines 1-4
        self.assertNotIn("Transcript:", notes)  # a summary that reads the transcript back is no summary


class ServerClean(unittest.TestCase):
    """The transcription route with a stand-in helper: the model's text when the guard takes it, the
    rules' text with `cleaned` false when the model replies, is slow or dies."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ambrel-think-test-")
        self.folder = os.path.join(self.work, "Tiny-LM")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "config.json"), "w") as f:
            f.write("{}")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def server(self, *args, env=None):
        old = dict(os.environ)
        os.environ.update(env or {})
        try:
            s = Server(self.work, *args)
        finally:
            os.environ.clear()
            os.environ.update(old)
        self.servers.append(s)
        return s

    def test_the_models_text_when_it_passes_else_the_rules_text(self):
        s = self.server("--lm", self.folder, "--think-helper", FAKE, env={"FAKE_THINK": "echo"})
        self.assertIn("lm=Tiny-LM", s.line)
        status, body = s.transcribe(tone(1.0, 0.05, 0.3), ai=True)
        self.assertEqual(status, 200, body)
        self.assertEqual((body["cleaned"], body["model"]), (True, "Tiny-LM"), body)
        self.assertEqual(body["text"], body["raw"][:1].upper() + body["raw"][1:] + ".")
        status, plain = s.transcribe(tone(1.0, 0.05, 0.3), ai=False)
        self.assertEqual((plain["cleaned"], plain["model"], plain["text"]), (False, "", plain["raw"]))
        for mode in ("reply", "slow", "die"):
            s = self.server("--lm", self.folder, "--think-helper", FAKE, env={"FAKE_THINK": mode})
            status, body = s.transcribe(tone(1.0, 0.05, 0.3), ai=True)
            self.assertEqual(status, 200, (mode, body))
            self.assertEqual((body["cleaned"], body["model"]), (False, ""), mode)
            self.assertEqual(body["text"], body["raw"][:1].upper() + body["raw"][1:] + ".", mode)
        self.assertIn("lm=none (the demo server has no language model", self.server().line)


if __name__ == "__main__":
    unittest.main()

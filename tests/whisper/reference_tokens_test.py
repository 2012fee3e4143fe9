#!/usr/bin/env python3
"""Our engine against the transformers reference, fixed: a few sentences spoken by Piper voices
(without their random variation, so the audio is the same every run) heard by the published tiny.en
checkpoint. The greedy tokens must be the reference's, token for token, at f16 and at q8_0, and the
beam search with the fallback must give the reference's words. The reference's answers are stored
in data/reference_tokens.json (this test needs no PyTorch); --write makes them again with
bench/reference/hf_reference.py (PyTorch and transformers, from the Python tools' environment).

  reference_tokens_test.py [--write]
Environment: AMBREL_CLI, AMBREL_HEAR (the built programs), AMBREL_CHECKPOINT_FIXTURE (the folder
where the checkpoint fixture wrote tiny.en.path), AMBREL_SOURCE_DIR."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("AMBREL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "reference_tokens.json")
sys.path.insert(0, os.path.join(SOURCE, "scripts", "lib"))
import wer  # noqa: E402

CLIPS = [
    ("en_US-ljspeech-medium", "Please send the quarterly report to Maria Lopez before Friday."),
    ("en_US-john-medium", "Buy milk, eggs, bread and a bag of coffee beans."),
    ("en_GB-cori-high", "Sorry, I meant the second floor, not the third one."),
    ("en_US-john-medium", "Jennifer and Thomas will join the call from London."),
]


def venv_python():
    venv = os.environ.get("AMBREL_VENV") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ambrel", "venv")
    python = os.path.join(venv, "bin", "python")
    if not os.path.isfile(python):
        raise RuntimeError("no Python tools environment at %s (scripts/bootstrap makes it)" % venv)
    return python


def checkpoint():
    fixture = os.environ.get("AMBREL_CHECKPOINT_FIXTURE")
    if fixture:
        with open(os.path.join(fixture, "tiny.en.path")) as f:
            return f.read().strip()
    out = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "get-model"), "openai/whisper-tiny.en", "--checkpoint"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("the tiny.en checkpoint could not be fetched: " + out.stderr.strip()[-400:])
    return out.stdout.strip().splitlines()[-1]


def speak_all(folder):
    """The clips as WAV files in `folder`, and a manifest of them. Fails saying why when a voice
    cannot be fetched."""
    clips = [{"file": "%d-%s.wav" % (i, voice), "voice": voice, "text": text} for i, (voice, text) in enumerate(CLIPS)]
    manifest = os.path.join(folder, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({"rate": 16000, "clips": clips}, f)
    out = subprocess.run([venv_python(), os.path.join(SOURCE, "scripts", "lib", "voices.py"), "speak-many", "--steady",
                          "--manifest", manifest], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("the test speech could not be made: " + out.stderr.strip()[-400:])
    return clips, manifest


def write():
    with tempfile.TemporaryDirectory() as tmp:
        clips, manifest = speak_all(tmp)
        folder = checkpoint()
        out = subprocess.run([venv_python(), os.path.join(SOURCE, "bench", "reference", "hf_reference.py"), "--model",
                              folder, "--manifest", manifest], capture_output=True, text=True, check=True)
        answers = [json.loads(l) for l in out.stdout.splitlines() if l.startswith("{")]
    stored = {"checkpoint": "openai/whisper-tiny.en", "revision": os.path.basename(folder.rstrip("/")), "clips": []}
    for c, r in zip(clips, answers):
        stored["clips"].append({"voice": c["voice"], "text": c["text"], "greedy": r["greedy"]["tokens"],
                                "beam_text": r["beam"]["text"]})
    with open(DATA, "w") as f:  # a clip a line
        head = json.dumps({k: v for k, v in stored.items() if k != "clips"})[:-1]
        f.write(head + ', "clips": [\n' + ",\n".join(json.dumps(c) for c in stored["clips"]) + "\n]}\n")
    print("wrote", DATA)


class ReferenceTokens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DATA) as f:
            cls.stored = json.load(f)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.clips, _ = speak_all(cls.tmp.name)
        cls.folder = checkpoint()
        cls.q8 = os.path.join(cls.tmp.name, "tiny.en-q8_0.bin")
        subprocess.run([os.environ["AMBREL_HEAR"], "--convert", cls.folder, "--out", cls.q8, "--type", "q8_0"],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def hear(self, model, *options):
        files = [os.path.join(self.tmp.name, c["file"]) for c in self.clips]
        out = subprocess.run([os.environ["AMBREL_CLI"], "transcribe", "--model", model, "--threads", "2", "--json"]
                             + list(options) + ["--local"] + files, capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return [json.loads(l) for l in out.stdout.splitlines()]

    def test_the_stored_answers_are_for_these_clips(self):
        self.assertEqual([(c["voice"], c["text"]) for c in self.stored["clips"]], CLIPS,
                         "the clips changed: make the answers again with --write")

    def test_greedy_tokens_are_the_references(self):
        for kind, model in (("f16", self.folder), ("q8_0", self.q8)):
            answers = self.hear(model, "--beam", "1", "--no-fallback")
            for want, got in zip(self.stored["clips"], answers):
                with self.subTest(kind=kind, text=want["text"]):
                    tokens = [t for s in got["segments"] for t in s["tokens"]]
                    self.assertEqual(tokens, want["greedy"], "ours: %r" % got["text"])

    def test_beam_search_with_the_fallback_gives_the_references_words(self):
        for kind, model in (("f16", self.folder), ("q8_0", self.q8)):
            answers = self.hear(model)
            errors = sum(wer.errors(wer.words(want["beam_text"]), wer.words(got["text"]))
                         for want, got in zip(self.stored["clips"], answers))
            # One word of slack in all: a tie between two beams may fall either way at q8_0.
            self.assertLessEqual(errors, 0 if kind == "f16" else 1,
                                 "%s: %r against %r" % (kind, [a["text"] for a in answers],
                                                        [c["beam_text"] for c in self.stored["clips"]]))


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        write()
    else:
        unittest.main()

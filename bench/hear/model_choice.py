#!/usr/bin/python3
"""Which published checkpoint the demo should hear with: word error rate on everyday dictation spoken
by espeak-ng against the time a 5 s dictation takes to hear, for each model file (our own format,
converted by scripts/get-model from the hub's checkpoints), through the reference server's helper
(one load, then one request after another, as the server runs it).

  bench/hear/model_choice.py [--bin build/bin] [--threads 4] [--runs 5] MODEL...

MODEL is a model file or a checkpoint folder. Prints, per model: the load time, the median time of
the 5 s dictation, and the word error rate over the sentences (with each sentence's errors)."""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "refserver"))
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import recognizer  # noqa: E402
import wer  # noqa: E402

SENTENCES = [
    "Hello from Ambrel, this sentence was spoken into the virtual microphone.",
    "Please send the report to Maria before Friday afternoon.",
    "The meeting moved to three thirty, so I will call you after lunch.",
    "Buy milk, eggs, bread and two bags of coffee on the way home.",
    "Thanks for the quick reply, the new design looks great.",
    "Our train leaves at seven in the morning from platform nine.",
    "Can you check whether the invoice was paid last week?",
    "I think we should start with the budget and then talk about hiring.",
    "The weather was cold and windy, but the children played outside anyway.",
    "Remind me to water the plants and feed the cat tomorrow.",
]
# About five seconds of speech: the dictation whose time is measured.
FIVE_SECONDS = "Please book a table for four people at the Italian place near the station tonight."


def speak(text, path):
    raw = path + ".raw.wav"
    subprocess.run(["espeak-ng", "-w", raw, text], check=True)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", path], check=True)
    os.remove(raw)
    with open(path, "rb") as f:
        data = f.read()
    pcm = data[44:]
    return [v / 32768.0 for v in struct.unpack("<%dh" % (len(pcm) // 2), pcm)]


def label(model):
    """A model file's name; a checkpoint folder in the hub's cache as "owner/name (folder)"."""
    parts = os.path.abspath(model).split(os.sep)
    if os.path.isdir(model) and len(parts) >= 3 and parts[-2] == "snapshots" and parts[-3].startswith("models--"):
        return parts[-3][len("models--"):].replace("--", "/") + " (folder)"
    return os.path.basename(model.rstrip("/"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("models", nargs="+")
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="ambrel-model-choice-")
    clips = [speak(s, os.path.join(work, "s%d.wav" % i)) for i, s in enumerate(SENTENCES)]
    five = speak(FIVE_SECONDS, os.path.join(work, "five.wav"))
    five = (five + [0.0] * 80000)[:80000]  # the speech and the pause after it, 5 s in all
    print("a 5 s dictation on %d threads; %d sentences, %d words" %
          (a.threads, len(SENTENCES), sum(len(wer.words(s)) for s in SENTENCES)))
    print("%-34s %8s %10s %8s" % ("model", "load s", "5 s dict", "WER"))
    for model in a.models:
        r = recognizer.Recognizer(model, os.path.join(a.bin, "ambrel-hear"), a.threads, limit=600)
        t0 = time.monotonic()
        r.start()
        load = time.monotonic() - t0
        r.hear(five, 16000)  # warm
        times = []
        for _ in range(a.runs):
            t0 = time.monotonic()
            r.hear(five, 16000)
            times.append(time.monotonic() - t0)
        errors = words = 0
        notes = []
        for s, clip in zip(SENTENCES, clips):
            heard = r.hear(clip, 16000)
            ref = wer.words(s)
            e = wer.errors(ref, wer.words(heard))
            errors += e
            words += len(ref)
            if e:
                notes.append("    %d: %s" % (e, heard))
        r.stop()
        print("%-34s %8.2f %10.3f %7.1f%%" % (label(model), load, statistics.median(times),
                                           100.0 * errors / words))
        for n in notes:
            print(n)
        sys.stdout.flush()


if __name__ == "__main__":
    main()

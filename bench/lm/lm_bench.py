"""Time and memory of the language side: the AI clean-up of a 30-word dictation and the notes of a
30-minute meeting, with ambrel-think on an instruct checkpoint.

    python3 bench/lm/lm_bench.py MODEL_FOLDER [--threads 4] [--weights q8_0] [--think build/bin/ambrel-think]

Prints the median clean-up time over a few dictations (after one warm-up, as the server keeps the
helper and its cached instructions), the time of the meeting's notes (about 4,500 words: the two
scripted meetings of tests/think again and again), the helper's resident memory and its load time."""

import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "refserver"))

import ai_clean  # noqa: E402
import ai_notes  # noqa: E402
import thinker  # noqa: E402

DICTATIONS = [
    "um so I think we should uh move the team meeting to Thursday afternoon because the the client call on "
    "Wednesday is going to run late and you know we need time to prepare the slides",
    "hey can you send me the the latest version of the budget I mean the one with the new hiring numbers before "
    "lunch so I can uh check it",
    "so basically the server went down at two in the morning and um nobody noticed until the the first customer "
    "emails came in around seven",
]


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def meeting(words_wanted=4500):
    with open(os.path.join(ROOT, "tests", "think", "meetings.json")) as f:
        meetings = json.load(f)
    lines, at = [], 0.0
    while sum(len(l["text"].split()) for l in lines) < words_wanted:
        for m in meetings:
            for name, text in m["lines"]:
                lines.append({"who": name, "name": name, "at": at, "text": text})
                at += len(text.split()) / 2.5  # 150 words a minute
    return lines, at


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--weights", default="q8_0", choices=("f16", "q8_0"))
    ap.add_argument("--think", default=os.path.join(ROOT, "build", "bin", "ambrel-think"))
    args = ap.parse_args()
    t0 = time.monotonic()
    model = thinker.Thinker(args.model, args.think, args.threads, args.weights)
    model.start()
    load = time.monotonic() - t0
    ai_clean.clean(DICTATIONS[0], model=model, limit=120)  # warm-up: the fixed instructions are read once
    times = []
    for d in DICTATIONS * 2:
        t = time.monotonic()
        text, _, why = ai_clean.clean(d, model=model, limit=120)
        times.append(time.monotonic() - t)
        print("  %.2fs %s" % (times[-1], text if text is not None else "(refused: %s)" % why))
    lines, secs = meeting()
    t = time.monotonic()
    notes = ai_notes.write_notes("", secs, lines, [], model=model, limit=300, total=600)
    notes_secs = time.monotonic() - t
    print("%s %s, %d threads: load %.1fs, clean-up of ~30 words median %.2fs (max %.2fs, goal 0.5s); notes of a "
          "%.0f-minute meeting (%d words) %.1fs (goal 60s); peak memory %.0f MiB" % (
              thinker.model_name(args.model), args.weights, args.threads, load, statistics.median(times), max(times),
              secs / 60, sum(len(l["text"].split()) for l in lines), notes_secs, rss_kib(model.proc.pid) / 1024))
    model.stop()


if __name__ == "__main__":
    main()

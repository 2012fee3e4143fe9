"""The quality of a checkpoint's work against its time, for choosing the model: the AI clean-up of the
held-out dictations (mean WER, how many taken from the model, meanings changed, median time), the
answers to the questions about the two scripted meetings (right, in the model's own words) and the
notes of those meetings (model sentences failing the grounding check, owners and dates right, time).

    python3 bench/lm/quality.py MODEL_FOLDER [--threads 4] [--think build/bin/ambrel-think]"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "refserver"))
sys.path.insert(0, os.path.join(ROOT, "tests", "think"))

import ai_clean  # noqa: E402
import ai_notes  # noqa: E402
import thinker  # noqa: E402
from refserver_think_test import load, meeting_lines, owners_and_dates, wer  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--think", default=os.path.join(ROOT, "build", "bin", "ambrel-think"))
    args = ap.parse_args()
    model = thinker.Thinker(args.model, args.think, args.threads)
    model.start()
    try:
        dictations = load("dictations.json")
        ai_clean.clean(dictations[0]["said"], model=model, limit=120)  # warm-up
        total, used, changed, times = 0.0, 0, 0, []
        for case in dictations:
            t = time.monotonic()
            text, _, _ = ai_clean.clean(case["said"], case.get("names", []), limit=120, model=model)
            times.append(time.monotonic() - t)
            used += text is not None
            if text is None:
                text = case["said"][:1].upper() + case["said"][1:] + "."
            total += wer(case["clean"], text)
            got = set(ai_clean.words(text))
            changed += any(w not in got for w in case["keep"]) or any(w in got for w in case["gone"])
        right = own = asked = 0
        written = failed = 0
        exact = 0
        t = time.monotonic()
        for meeting in load("meetings.json"):
            lines = meeting_lines(meeting)
            tally = {}
            notes = ai_notes.write_notes("", 600, lines, [], model=model, limit=300, total=600, tally=tally)
            written += tally.get("written", 0)
            failed += len(tally.get("failed", []))
            exact += owners_and_dates(notes) == (set(meeting["owners"]), set(meeting["dates"]))
        notes_secs = time.monotonic() - t
        for meeting in load("meetings.json"):
            lines = meeting_lines(meeting)
            for q in meeting["questions"]:
                got = ai_notes.answer(q["q"], lines, model=model, limit=120)
                asked += 1
                ok = got == ai_notes.NO_ANSWER if not q["has"] else all(w in got.lower() for w in q["has"])
                right += ok
                own += ok and bool(q["has"]) and not got.startswith("From the transcript:")
        n = len(dictations)
        print("%s: clean-up mean WER %.3f, %d/%d from the model, %d meaning changed, median %.2fs | answers %d/%d "
              "right, %d own words | notes: %d/%d model sentences failed the check, owners and dates right %d/2, "
              "%.1fs for both" % (thinker.model_name(args.model), total / n, used, n, changed,
                                  statistics.median(times), right, asked, own, failed, written, exact, notes_secs))
    finally:
        model.stop()


if __name__ == "__main__":
    main()

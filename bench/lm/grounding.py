"""How much of what the model writes in meeting notes was not said: the notes of the two scripted
meetings and of a 31-minute one, each About sentence and key point put to the grounding check.

    python3 bench/lm/grounding.py MODEL_FOLDER [--threads 4] [--refserver DIR] [--think build/bin/ambrel-think]

--refserver points at another copy of tools/refserver (an older commit's, from `git archive`) to
measure the notes it wrote; the check is always this checkout's. Prints, per meeting, the sentences
in the notes that fail it (and, for code that counts them, the model's sentences before the check)."""

import argparse
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--refserver", default=os.path.join(ROOT, "tools", "refserver"))
    ap.add_argument("--think", default=os.path.join(ROOT, "build", "bin", "ambrel-think"))
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    sys.path.insert(0, args.refserver)
    import ai_notes
    import meetings_text
    import thinker
    sys.path.insert(0, os.path.join(ROOT, "tools", "refserver"))
    sys.modules.pop("ai_ground", None)
    import importlib.util
    found = importlib.util.spec_from_file_location("ground_now", os.path.join(ROOT, "tools", "refserver",
                                                                             "ai_ground.py"))
    ground = importlib.util.module_from_spec(found)
    found.loader.exec_module(ground)
    sys.path.insert(0, HERE)
    from lm_bench import meeting as long_meeting

    with open(os.path.join(ROOT, "tests", "think", "meetings.json")) as f:
        scripted = json.load(f)
    cases = [(m["title"], [{"who": n, "name": n, "at": 40.0 * i, "text": t} for i, (n, t) in enumerate(m["lines"])],
              600) for m in scripted]
    lines, secs = long_meeting()
    cases.append(("31-min", lines, secs))

    model = thinker.Thinker(args.model, args.think, args.threads)
    model.start()
    total_shown = total_bad = total_written = total_failed = 0
    try:
        for title, lines, secs in cases:
            tally = {}
            t = time.monotonic()
            try:
                notes = ai_notes.write_notes("", secs, lines, [], model=model, limit=300, total=600, tally=tally)
            except TypeError:  # code that does not count
                tally = None
                notes = ai_notes.write_notes("", secs, lines, [], model=model, limit=300, total=600)
            took = time.monotonic() - t
            said = ground.Said(lines)
            sections = dict(meetings_text.parse_notes(notes))
            shown, bad = [], []
            about = sections.get("About", [""])[0]
            about = about.rsplit(" (", 1)[0] if about.endswith(".)") else about
            for s in ground.finished(about):
                if not s.startswith("A meeting"):
                    shown.append(s)
                    why = ground.check(s, said)
                    if why:
                        bad.append((why, s))
            for p in sections.get("Key points", []):
                owner, rest = p.split(":", 1) if ":" in p else ("", p)
                shown.append(p)
                who = said.speaker(owner) if owner else None
                rest = rest.strip()
                why = ("not a speaker: " + owner) if owner and not who else \
                    ground.check(rest + ("" if ground.END.search(rest) else "."), said, who)
                if why:
                    bad.append((why, p))
            total_shown += len(shown)
            total_bad += len(bad)
            line = "%-8s %5.1fs  in the notes: %d sentences, %d fail the check" % (title, took, len(shown), len(bad))
            if tally is not None:
                total_written += tally.get("written", 0)
                total_failed += len(tally.get("failed", []))
                line += "; the model wrote %d, %d failed and were dropped or replaced" % (
                    tally.get("written", 0), len(tally.get("failed", [])))
            print(line)
            if not args.quiet:
                for why, s in bad:
                    print("    FAILS (%s): %s" % (why, s))
                for why, s in (tally or {}).get("failed", []):
                    print("    model (%s): %s" % (why, s))
                print("    " + notes.replace("\n", "\n    "))
    finally:
        model.stop()
    print("all: %d sentences in the notes, %d fail the check%s" % (
        total_shown, total_bad, "; model sentences %d, failed %d" % (total_written, total_failed)
        if total_written else ""))


if __name__ == "__main__":
    main()

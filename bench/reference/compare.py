"""Our engine against the transformers reference on the same published checkpoint and the same
audio (the Piper corpus of bench/voices/make_corpus.py): the share of windows whose greedy tokens
are identical, and the word error rate of both with beam 5 and the temperature fallback, for each
model at f16 (the checkpoint as published, loaded directly) and q8_0 (converted from it).

  $AMBREL_PYTHON bench/reference/compare.py --corpus DIR [--models tiny.en,base.en,small.en]
      [--types f16,q8_0] [--limit N] [--threads 4] [--jobs 3] [--bin build/bin] [--cache DIR]

The reference is slow (PyTorch 1.13 on a generic BLAS): its answers are kept in --cache (default
$XDG_CACHE_HOME/ambrel/reference) by checkpoint revision and audio digest, and made again only for
new clips. --limit takes the first N clips of each voice. Prints one block per model and type, then
a table."""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import wer  # noqa: E402


def checkpoint(name):
    """The checked checkpoint folder of a model (fetched once into the hub's cache)."""
    out = subprocess.run([os.path.join(ROOT, "scripts", "get-model"), name, "--checkpoint"], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compare: %s could not be fetched: %s" % (name, out.stderr.strip()[-400:]))
    return out.stdout.strip().splitlines()[-1]


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read())
    return h.hexdigest()[:16]


def reference(folder, clips, corpus, cache, jobs, threads):
    """{file: answer} from hf_reference.py, from the cache where it has them."""
    key = hashlib.sha256(os.path.realpath(folder).encode()).hexdigest()[:16]
    path = os.path.join(cache, key + ".jsonl")
    have = {}
    if os.path.isfile(path):
        with open(path) as f:
            for line in f:
                r = json.loads(line)
                have[r["digest"]] = r
    todo = [c for c in clips if c["digest"] not in have]
    if todo:
        print("reference: %d clips to hear with %s (%d at a time)" % (len(todo), folder, jobs), file=sys.stderr)
        parts = [todo[i::jobs] for i in range(jobs)]

        def run(part):
            with tempfile.NamedTemporaryFile("w", suffix=".json", dir=corpus, delete=False) as m:
                json.dump({"rate": 16000, "clips": part}, m)
            try:
                out = subprocess.run([sys.executable, os.path.join(HERE, "hf_reference.py"), "--model", folder,
                                      "--manifest", m.name, "--threads", str(threads)], capture_output=True, text=True)
            finally:
                os.unlink(m.name)
            if out.returncode != 0:
                raise RuntimeError("the reference failed: " + out.stderr.strip()[-600:])
            return [json.loads(l) for l in out.stdout.splitlines() if l.startswith("{")]

        with ThreadPoolExecutor(jobs) as pool:
            results = [r for rs in pool.map(run, [p for p in parts if p]) for r in rs]
        by_file = {c["file"]: c for c in todo}
        os.makedirs(cache, exist_ok=True)
        with open(path, "a") as f:
            for r in results:
                r["digest"] = by_file[r["file"]]["digest"]
                have[r["digest"]] = r
                f.write(json.dumps(r) + "\n")
    return {c["file"]: have[c["digest"]] for c in clips}


def ours(bin_dir, model, clips, corpus, threads, greedy):
    cmd = [os.path.join(bin_dir, "ambrel-cli"), "transcribe", "--model", model, "--threads", str(threads), "--json"]
    if greedy:
        cmd += ["--beam", "1", "--no-fallback"]
    files = [os.path.join(corpus, c["file"]) for c in clips]
    started = time.monotonic()
    out = subprocess.run(cmd + ["--local"] + files, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compare: our engine failed on %s: %s" % (model, out.stderr.strip()[-400:]))
    answers = {}
    for line in out.stdout.splitlines():
        r = json.loads(line)
        answers[os.path.basename(r["file"])] = r
    return answers, time.monotonic() - started


def tokens_of(answer):
    return [t for s in answer["segments"] for t in s["tokens"]]


def ref_tokens(r):
    return [] if r["silent"] else r["tokens"]


def ref_text(r):
    return "" if r["silent"] else r["text"]


# Spoken numbers come back as digits ("nine thirty" as "9:30"), which a plain word match counts as
# errors on both sides alike; the rate without those sentences shows the rest.
NUMBER_WORDS = set("zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
                   "sixteen seventeen eighteen nineteen twenty thirty forty fifty sixty seventy eighty ninety "
                   "hundred thousand".split())


def has_numbers(text):
    return any(w in NUMBER_WORDS for w in wer.words(text))


def corpus_wer(clips, texts):
    errors = words = 0
    for c in clips:
        ref = wer.words(c["text"])
        errors += wer.errors(ref, wer.words(texts[c["file"]]))
        words += len(ref)
    return 100.0 * errors / max(words, 1)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--corpus", required=True)
    p.add_argument("--models", default="tiny.en,base.en,small.en")
    p.add_argument("--types", default="f16,q8_0")
    p.add_argument("--limit", type=int, default=0)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    p.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                                                   "ambrel", "reference"))
    a = p.parse_args(argv)
    with open(os.path.join(a.corpus, "manifest.json")) as f:
        clips = json.load(f)["clips"]
    if a.limit:
        seen = {}
        clips = [c for c in clips if seen.setdefault(c["voice"], []).append(c) or len(seen[c["voice"]]) <= a.limit]
    for c in clips:
        c["digest"] = digest(os.path.join(a.corpus, c["file"]))
    print("corpus: %d clips (%s)" % (len(clips), ", ".join(sorted({c["voice"] for c in clips}))))
    table = []
    for name in a.models.split(","):
        folder = checkpoint(name)
        started = time.monotonic()
        ref = reference(folder, clips, a.corpus, a.cache, a.jobs, 1)
        ref_secs = time.monotonic() - started
        ref_wer = corpus_wer(clips, {f: ref_text(r["beam"]) for f, r in ref.items()})
        ref_greedy_wer = corpus_wer(clips, {f: ref_text(r["greedy"]) for f, r in ref.items()})
        for kind in a.types.split(","):
            model = folder
            if kind == "q8_0":
                model = os.path.join(a.cache, "%s-%s-q8_0.bin" % (name, hashlib.sha256(folder.encode()).hexdigest()[:8]))
                if not os.path.isfile(model):
                    os.makedirs(a.cache, exist_ok=True)
                    subprocess.run([os.path.join(a.bin, "ambrel-hear"), "--convert", folder, "--out", model, "--type", "q8_0"],
                                   check=True, stdout=subprocess.DEVNULL)
            greedy, greedy_secs = ours(a.bin, model, clips, a.corpus, a.threads, True)
            beam, beam_secs = ours(a.bin, model, clips, a.corpus, a.threads, False)
            same = [c for c in clips if tokens_of(greedy[c["file"]]) == ref_tokens(ref[c["file"]]["greedy"])]
            ours_wer = corpus_wer(clips, {f: r["text"] for f, r in beam.items()})
            ours_greedy_wer = corpus_wer(clips, {f: r["text"] for f, r in greedy.items()})
            plain = [c for c in clips if not has_numbers(c["text"])]
            ours_plain = corpus_wer(plain, {f: r["text"] for f, r in beam.items()})
            ref_plain = corpus_wer(plain, {f: ref_text(r["beam"]) for f, r in ref.items()})
            hot = sum(1 for r in beam.values() if any(s["temperature"] > 0 for s in r["segments"]))
            agree = 100.0 * len(same) / len(clips)
            print("\n%s %s: greedy tokens identical on %d of %d windows (%.1f %%)" % (name, kind, len(same), len(clips), agree))
            for c in clips:
                if c not in same:
                    print("  differs %s\n    ours: %s\n    ref:  %s" % (c["file"], greedy[c["file"]]["text"],
                                                                     ref_text(ref[c["file"]]["greedy"])))
            print("  WER beam 5 + fallback: ours %.2f %%, reference %.2f %% (difference %+.2f points; %d windows hotter)"
                  % (ours_wer, ref_wer, ours_wer - ref_wer, hot))
            print("  WER greedy: ours %.2f %%, reference %.2f %%" % (ours_greedy_wer, ref_greedy_wer))
            print("  WER beam 5 + fallback without the %d sentences with numbers: ours %.2f %%, reference %.2f %%"
                  % (len(clips) - len(plain), ours_plain, ref_plain))
            print("  time: ours greedy %.1f s, beam %.1f s (%d threads); reference both %.1f s this run"
                  % (greedy_secs, beam_secs, a.threads, ref_secs))
            table.append((name, kind, len(clips), agree, ours_wer, ref_wer, ours_greedy_wer, ref_greedy_wer, ours_plain,
                          ref_plain))
    print("\n%-10s %-5s %5s %8s %9s %9s %6s %11s %10s %9s %9s" % (
        "model", "type", "clips", "greedy=", "WER ours", "WER ref", "diff", "greedy ours", "greedy ref", "no-num ours",
        "no-num ref"))
    for name, kind, n, agree, o, r, og, rg, op, rp in table:
        print("%-10s %-5s %5d %7.1f%% %8.2f%% %8.2f%% %+6.2f %10.2f%% %9.2f%% %10.2f%% %9.2f%%"
              % (name, kind, n, agree, o, r, o - r, og, rg, op, rp))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

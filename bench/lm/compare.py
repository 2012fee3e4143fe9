"""Our engine against the reference's greedy tokens (from reference.py): the tokenizer's ids for each
prompt and the greedy answer at f16 must be identical; q8_0 is reported as agreement only.

    python3 bench/lm/compare.py EXPECTED.json MODEL_FOLDER [--think build/bin/ambrel-think]"""

import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(think, model, weights, prompts, max_tokens):
    p = subprocess.Popen([think, "--model", model, "--weights", weights, "--threads", "4"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    ready = json.loads(p.stdout.readline())
    assert ready.get("ready"), ready
    out = []
    for item in prompts:
        p.stdin.write(json.dumps({"op": "encode", "text": item["text"]}) + "\n")
        p.stdin.flush()
        enc = json.loads(p.stdout.readline())["tokens"]
        t0 = time.monotonic()
        p.stdin.write(json.dumps({"op": "complete", "tokens": item["prompt_tokens"], "max_tokens": max_tokens}) + "\n")
        p.stdin.flush()
        got = json.loads(p.stdout.readline())
        out.append((enc, got["tokens"], time.monotonic() - t0))
    p.stdin.close()
    p.wait()
    return ready, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("expected")
    ap.add_argument("model")
    ap.add_argument("--think", default=os.path.join(ROOT, "build", "bin", "ambrel-think"))
    args = ap.parse_args()
    with open(args.expected) as f:
        prompts = json.load(f)["prompts"]
    bad = 0
    for weights in ("f16", "q8_0"):
        ready, results = run(args.think, args.model, weights, prompts, 48)
        same_tok = same_gen = 0
        for item, (enc, got, secs) in zip(prompts, results):
            ok_tok = enc == item["prompt_tokens"]
            want = item["tokens"]
            agree = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            ok_gen = got == want
            same_tok += ok_tok
            same_gen += ok_gen
            print("%-5s tokenizer %s  greedy %s (first %d of %d agree)  %.2fs" % (
                weights, "same" if ok_tok else "DIFFERENT", "same" if ok_gen else "different", agree, len(want), secs))
        print("%s: tokenizer %d/%d, greedy %d/%d identical, load %d ms" % (
            weights, same_tok, len(prompts), same_gen, len(prompts), ready["load_ms"]))
        if weights == "f16":
            bad += (len(prompts) - same_tok) + (len(prompts) - same_gen)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()

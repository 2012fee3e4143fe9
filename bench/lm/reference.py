"""Greedy tokens of an instruct checkpoint from transformers (CPU, float32), for checking our engine.

    $AMBREL_PYTHON bench/lm/reference.py MODEL_FOLDER [--max-tokens N] > expected.json

Prints {"prompts": [{"text", "prompt_tokens", "tokens"}...]}: the chat prompts below, their token ids
from the checkpoint's own tokenizer and the reference's greedy answer. generate() cannot be imported
with Debian's torch, so the loop here feeds the model one token at a time with its key-value cache."""

import argparse
import json
import sys

PROMPTS = [
    ("Clean up this dictation. Remove fillers and false starts, fix punctuation and capitals, keep the words.",
     "um so I think we should uh meet on Tuesday no wait Wednesday at 3 pm"),
    ("Clean up this dictation. Remove fillers and false starts, fix punctuation and capitals, keep the words.",
     "send the report to Priya Nair by friday and uh copy Tom"),
    ("You answer questions about a meeting from its transcript only.",
     "Transcript:\nAlex: We ship version 2 on March 3.\nSam: I will write the release notes.\n\nQuestion: Who writes the release notes?"),
    ("", "What is 17 times 3? Answer with the number."),
    ("", "Write one sentence about the sea, with the word caf\u00e9 and an emoji \U0001F30A."),
    ("", "List three colours, one per line."),
]


def chat(system, user):
    msgs = [{"role": "system", "content": system}] if system else []
    return msgs + [{"role": "user", "content": user}]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--max-tokens", type=int, default=48)
    args = ap.parse_args()
    import torch
    from transformers import AutoModelForCausalLM, AutoTokenizer
    torch.set_num_threads(4)
    tok = AutoTokenizer.from_pretrained(args.model)
    model = AutoModelForCausalLM.from_pretrained(args.model, torch_dtype=torch.float32)
    model.eval()
    stops = {tok.convert_tokens_to_ids("<|im_end|>"), tok.eos_token_id}
    out = []
    for system, user in PROMPTS:
        text = tok.apply_chat_template(chat(system, user), tokenize=False, add_generation_prompt=True)
        ids = tok(text, add_special_tokens=False)["input_ids"]
        got = []
        with torch.no_grad():
            res = model(torch.tensor([ids]), use_cache=True)
            for _ in range(args.max_tokens):
                nxt = int(torch.argmax(res.logits[0, -1]))
                if nxt in stops:
                    break
                got.append(nxt)
                res = model(torch.tensor([[nxt]]), past_key_values=res.past_key_values, use_cache=True)
        out.append({"text": text, "prompt_tokens": ids, "tokens": got})
        print(repr(tok.decode(got)), file=sys.stderr)
    json.dump({"model": args.model, "prompts": out}, sys.stdout)


if __name__ == "__main__":
    main()

"""The independent reference for our engine: a published Whisper checkpoint run by transformers
(CPU, float32), with the decoding written here from Whisper's published rules, since transformers'
own generate() does not import with Debian's PyTorch. Only the model's forward passes are
transformers': the encoder once per window, the decoder step by step with its key/value cache.

  $AMBREL_PYTHON bench/reference/hf_reference.py --model DIR|HUB_ID --manifest FILE [--out FILE.jsonl]

For each clip of the manifest (one 30 s window each), one JSON line: file, and for "greedy" (no
fallback) and "beam" (beam 5 with the fallback) the tokens (the window's text tokens, end-of-text
excluded), text, temperature and scores. The decoding matches the dictation's:
no timestamps, the checkpoint's suppressed tokens and every special token but end-of-text, a blank
or end-of-text never first; beam search of 5 (or greedy), and with the fallback a window whose text
repeats itself (compression ratio above 2.4) or is unsure (average log-probability below -1) is
sampled again at 0.2, 0.4, ... 1.0 with 5 samples, unless it is silence."""

import argparse
import json
import os
import sys
import wave
import zlib

import numpy as np
import torch

BEAM = 5
BEST_OF = 5
TEMPERATURES = (0.0, 0.2, 0.4, 0.6, 0.8, 1.0)
COMPRESSION_RATIO_THRESHOLD = 2.4
LOGPROB_THRESHOLD = -1.0
NO_SPEECH_THRESHOLD = 0.6
MAX_TOKENS = 224
RATE = 16000


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise ValueError("%s: not 16 kHz mono 16-bit" % path)
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float32) / 32768.0


def checkpoint_dir(model):
    if os.path.isdir(model):
        return model
    from huggingface_hub import snapshot_download

    return snapshot_download(model, allow_patterns=["*.json", "*.txt", "model.safetensors"])


class Reference:
    def __init__(self, model):
        from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration, WhisperTokenizerFast

        path = checkpoint_dir(model)
        torch.set_grad_enabled(False)
        self.model = WhisperForConditionalGeneration.from_pretrained(path, torch_dtype=torch.float32).eval()
        self.features = WhisperFeatureExtractor.from_pretrained(path)
        self.tok = WhisperTokenizerFast.from_pretrained(path)
        cfg, gen = self.model.config, self.model.generation_config
        self.eot = gen.eos_token_id
        self.sot = gen.decoder_start_token_id
        self.no_timestamps = gen.no_timestamps_token_id
        self.no_speech = self.tok.convert_tokens_to_ids("<|nospeech|>")
        if self.no_speech is None or self.no_speech == self.tok.unk_token_id:
            self.no_speech = self.tok.convert_tokens_to_ids("<|nocaptions|>")
        self.initial = [self.sot]
        if getattr(gen, "is_multilingual", False):
            self.initial += [gen.lang_to_id["<|en|>"], gen.task_to_id["transcribe"]]
        self.initial.append(self.no_timestamps)
        n_vocab = cfg.vocab_size
        always = set(gen.suppress_tokens or []) | set(range(self.eot + 1, n_vocab))
        self.suppress = torch.tensor(sorted(always))
        self.suppress_first = torch.tensor(sorted(set(gen.begin_suppress_tokens or []) | {self.eot}))

    def encode(self, audio):
        feats = self.features(audio, sampling_rate=RATE, return_tensors="pt").input_features
        return self.model.model.encoder(feats).last_hidden_state

    def step(self, enc, tokens, past):
        out = self.model(encoder_outputs=(enc,), decoder_input_ids=tokens, past_key_values=past, use_cache=True)
        return out.logits[:, -1, :].float(), out.past_key_values

    def filtered(self, logits, first):
        logits = logits.clone()
        logits[:, self.suppress] = -float("inf")
        if first:
            logits[:, self.suppress_first] = -float("inf")
        return logits

    @staticmethod
    def expand(past, index):
        """The cache for the rows `index`: the self-attention part reordered, the cross-attention part
        (the same for every row) viewed, never copied."""
        n = index.shape[0]
        return tuple((k.index_select(0, index), v.index_select(0, index),
                      ck[:1].expand(n, -1, -1, -1), cv[:1].expand(n, -1, -1, -1)) for k, v, ck, cv in past)

    def start(self, enc, width):
        """The logits after the initial tokens, the no-speech probability and the cache, for `width` rows."""
        ids = torch.tensor([self.initial])
        out = self.model(encoder_outputs=(enc,), decoder_input_ids=ids, use_cache=True)
        no_speech = torch.softmax(out.logits[0, 0].float(), -1)[self.no_speech].item()
        idx = torch.zeros(width, dtype=torch.long)
        past = out.past_key_values
        past = past.to_legacy_cache() if hasattr(past, "to_legacy_cache") else past
        return out.logits[:, -1, :].float().index_select(0, idx), self.expand(past, idx), no_speech

    def beam(self, enc, width):
        logits, past, no_speech = self.start(enc, 1)
        enc_w = enc
        beams = [([], 0.0)]
        finished = []
        for step in range(MAX_TOKENS):
            lp = torch.log_softmax(self.filtered(logits, step == 0), -1)
            cands = []
            for b, (toks, score) in enumerate(beams):
                top = torch.topk(lp[b], width + 1)
                for v, t in zip(top.values.tolist(), top.indices.tolist()):
                    cands.append((score + v, b, t))
            cands.sort(key=lambda c: -c[0])
            nxt = []
            for score, b, t in cands:
                if t == self.eot:
                    if len(finished) < width:
                        finished.append((beams[b][0], score))
                else:
                    nxt.append((score, b, t))
                    if len(nxt) == width:
                        break
            if len(finished) >= width or step == MAX_TOKENS - 1:
                beams = [(beams[b][0] + [t], s) for s, b, t in nxt]
                break
            index = torch.tensor([b for _, b, _ in nxt])
            beams = [(beams[b][0] + [t], s) for s, b, t in nxt]
            if enc_w.shape[0] != len(nxt):
                enc_w = enc.expand(len(nxt), -1, -1)
            past = past.to_legacy_cache() if hasattr(past, "to_legacy_cache") else past
            logits, past = self.step(enc_w, torch.tensor([[t] for _, _, t in nxt]), self.expand(past, index))
        pool = finished if finished else beams
        best = max(pool, key=lambda p: p[1] / max(len(p[0]), 1))
        return best[0], best[1], no_speech

    def sample(self, enc, temperature, generator):
        logits, past, no_speech = self.start(enc, BEST_OF)
        enc_w = enc.expand(BEST_OF, -1, -1)
        seqs = [[] for _ in range(BEST_OF)]
        sums = [0.0] * BEST_OF
        done = [False] * BEST_OF
        for step in range(MAX_TOKENS):
            x = self.filtered(logits, step == 0)
            lp = torch.log_softmax(x, -1)
            probs = torch.softmax(x / temperature, -1)
            drawn = torch.multinomial(probs, 1, generator=generator).squeeze(1).tolist()
            feed = []
            for b in range(BEST_OF):
                if done[b]:
                    feed.append(self.eot)
                    continue
                t = drawn[b]
                seqs[b].append(t)
                sums[b] += lp[b, t].item()
                done[b] = t == self.eot
                feed.append(t)
            if all(done):
                break
            past = past.to_legacy_cache() if hasattr(past, "to_legacy_cache") else past
            logits, past = self.step(enc_w, torch.tensor([[t] for t in feed]), past)
        ranked = []
        for s, v in zip(seqs, sums):
            toks = s[:-1] if s and s[-1] == self.eot else s
            ranked.append((toks, v, v / max(len(toks), 1)))
        best = max(ranked, key=lambda r: r[2])
        return best[0], best[1], no_speech

    def window(self, audio, greedy=False, fallback=True, seed=0, enc=None):
        enc = self.encode(audio) if enc is None else enc
        generator = torch.Generator().manual_seed(seed)
        for temperature in TEMPERATURES:
            if temperature == 0.0:
                toks, total, no_speech = self.beam(enc, 1 if greedy else BEAM)
            else:
                toks, total, no_speech = self.sample(enc, temperature, generator)
            text = self.tok.decode(toks)
            avg = total / (len(toks) + 1)
            ratio = compression_ratio(text)
            silent = no_speech > NO_SPEECH_THRESHOLD and (avg < LOGPROB_THRESHOLD or not any(c.isalnum() for c in text))
            if not fallback or silent or (ratio <= COMPRESSION_RATIO_THRESHOLD and avg >= LOGPROB_THRESHOLD):
                break
        return {"tokens": toks, "text": text.strip(), "temperature": temperature, "avg_logprob": avg,
                "no_speech_prob": no_speech, "silent": bool(silent)}


def compression_ratio(text):
    data = text.encode("utf-8")
    return len(data) / len(zlib.compress(data, 9)) if data else 0.0


def main(argv):
    p = argparse.ArgumentParser(description="the transformers reference on a clip manifest")
    p.add_argument("--model", required=True)
    p.add_argument("--manifest", required=True)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--out")
    a = p.parse_args(argv)
    torch.set_num_threads(a.threads)
    ref = Reference(a.model)
    with open(a.manifest) as f:
        manifest = json.load(f)
    base = os.path.dirname(os.path.abspath(a.manifest))
    out = open(a.out, "w") if a.out else sys.stdout
    for clip in manifest["clips"]:
        enc = ref.encode(read_wav(os.path.join(base, clip["file"])))
        r = {"file": clip["file"], "greedy": ref.window(None, greedy=True, fallback=False, enc=enc),
             "beam": ref.window(None, enc=enc)}
        out.write(json.dumps(r) + "\n")
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

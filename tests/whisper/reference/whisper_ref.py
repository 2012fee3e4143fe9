"""A reference Whisper forward pass and beam search in PyTorch, written from the published
architecture, and the generator of the small random test models the engine is checked against.

Usage: whisper_ref.py --vocab DIR --out DIR --ftype f16|q8_0 [--seed N] [--seconds S] [--steps N] [--prompt TEXT]
Writes model.bin, audio.f32, mel.f32, encoder.f32, tokens.i32 (initial + chosen beam), logits.f32
(the logits that produced every chosen token, teacher-forced) and meta.json.
"""
import argparse
import json
import math
import os
import re

import torch
import torch.nn.functional as F

from ggml_writer import TYPE_F16, TYPE_F32, TYPE_Q8_0, stored, write_ggml

N_FFT, HOP, SAMPLE_RATE = 400, 160, 16000
CHUNK = 30 * SAMPLE_RATE
EOT = 50256  # English-only vocabulary: text tokens below, special tokens above
N_VOCAB = 51864
TS_BEGIN = N_VOCAB - 1501
SOT, SOT_PREV, NO_SPEECH, NO_TIMESTAMPS = EOT + 1, TS_BEGIN - 3, TS_BEGIN - 2, TS_BEGIN - 1


# ---- vocabulary and a merges-based BPE (independent of the engine's rank-based one) ----

def byte_decoder():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {chr(c): b for b, c in zip(bs, cs)}


def load_vocab(vocab_dir):
    with open(os.path.join(vocab_dir, "encoder.json"), encoding="utf-8") as f:
        enc = json.load(f)
    dec = byte_decoder()
    by_id = sorted(enc.items(), key=lambda kv: kv[1])
    tokens = [bytes(dec[c] for c in s) for s, i in by_id if i < EOT]
    with open(os.path.join(vocab_dir, "vocab.bpe"), encoding="utf-8") as f:
        merges = [tuple(l.split()) for l in f.read().split("\n")[1:] if l.strip()]
    return enc, tokens, {m: i for i, m in enumerate(merges)}


ASCII_SPLIT = re.compile(r"""'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\sA-Za-z0-9]+|\s+(?!\S)|\s+""")


def bpe_encode(text, enc, ranks):
    """GPT-2 BPE by its merge list; ASCII text only (the split pattern here covers ASCII classes)."""
    benc = {v: k for k, v in byte_decoder().items()}
    out = []
    for piece in ASCII_SPLIT.findall(text):
        word = [benc[b] for b in piece.encode()]
        while len(word) > 1:
            pairs = [(ranks.get((word[i], word[i + 1]), math.inf), i) for i in range(len(word) - 1)]
            r, i = min(pairs)
            if r == math.inf:
                break
            a, b = word[i], word[i + 1]
            merged, j = [], 0
            while j < len(word):
                if j < len(word) - 1 and word[j] == a and word[j + 1] == b:
                    merged.append(a + b)
                    j += 2
                else:
                    merged.append(word[j])
                    j += 1
            word = merged
        out.extend(enc[w] for w in word)
    return out


# ---- the model ----

def mel_filters(n_mels, sr=SAMPLE_RATE, n_fft=N_FFT):
    """Triangular filters evenly spaced on the mel scale, area-normalised."""
    def hz_to_mel(f):
        return 2595.0 * math.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    freqs = torch.linspace(0, sr / 2, n_fft // 2 + 1, dtype=torch.float64)
    pts = torch.tensor([mel_to_hz(m) for m in torch.linspace(hz_to_mel(0), hz_to_mel(8000), n_mels + 2).tolist()],
                       dtype=torch.float64)
    fb = torch.zeros(n_mels, n_fft // 2 + 1, dtype=torch.float64)
    for i in range(n_mels):
        lo, c, hi = pts[i], pts[i + 1], pts[i + 2]
        up = (freqs - lo) / (c - lo)
        down = (hi - freqs) / (hi - c)
        fb[i] = torch.clamp(torch.minimum(up, down), min=0) * (2.0 / (hi - lo))
    return fb.to(torch.float32)


def sinusoids(length, channels):
    inc = math.log(10000) / (channels // 2 - 1)
    inv = torch.exp(-inc * torch.arange(channels // 2))
    t = torch.arange(length)[:, None] * inv[None, :]
    return torch.cat([torch.sin(t), torch.cos(t)], dim=1)


def random_model(hp, seed):
    g = torch.Generator().manual_seed(seed)

    def rnd(*shape, scale=1.0):
        return torch.randn(*shape, generator=g) * scale

    n, nm = hp["n_audio_state"], hp["n_mels"]
    w = {}
    w["encoder.conv1.weight"] = rnd(n, nm, 3, scale=1 / math.sqrt(nm * 3))
    w["encoder.conv1.bias"] = rnd(n, scale=0.1)
    w["encoder.conv2.weight"] = rnd(n, n, 3, scale=1 / math.sqrt(n * 3))
    w["encoder.conv2.bias"] = rnd(n, scale=0.1)
    w["encoder.positional_embedding"] = sinusoids(hp["n_audio_ctx"], n)

    def norm(p, size):
        w[p + ".weight"] = 1 + rnd(size, scale=0.1)
        w[p + ".bias"] = rnd(size, scale=0.1)

    def attn(p, size):
        for k in ("query", "key", "value", "out"):
            w[f"{p}.{k}.weight"] = rnd(size, size, scale=(3 if k == "out" else 1) / math.sqrt(size))
            if k != "key":
                w[f"{p}.{k}.bias"] = rnd(size, scale=0.1)

    def block(p, size, cross):
        norm(p + ".attn_ln", size)
        attn(p + ".attn", size)
        if cross:
            norm(p + ".cross_attn_ln", size)
            attn(p + ".cross_attn", size)
        norm(p + ".mlp_ln", size)
        w[p + ".mlp.0.weight"] = rnd(4 * size, size, scale=1 / math.sqrt(size))
        w[p + ".mlp.0.bias"] = rnd(4 * size, scale=0.1)
        w[p + ".mlp.2.weight"] = rnd(size, 4 * size, scale=3 / math.sqrt(4 * size))
        w[p + ".mlp.2.bias"] = rnd(size, scale=0.1)

    for i in range(hp["n_audio_layer"]):
        block(f"encoder.blocks.{i}", n, False)
    norm("encoder.ln_post", n)
    nt = hp["n_text_state"]
    w["decoder.token_embedding.weight"] = rnd(hp["n_vocab"], nt, scale=0.5)
    w["decoder.positional_embedding"] = rnd(hp["n_text_ctx"], nt, scale=1.0)
    for i in range(hp["n_text_layer"]):
        block(f"decoder.blocks.{i}", nt, True)
    norm("decoder.ln", nt)
    # Random signs on the final norm keep the tied output from favouring the token just read.
    w["decoder.ln.weight"] *= torch.randint(0, 2, (nt,), generator=g) * 2 - 1
    return w


def tensor_type(name, t, ftype):
    """As the published converters store them: 1-D tensors, conv biases and positions in f32,
    convolution kernels in f16, the other matrices in the file's type."""
    if t.dim() == 1 or "positional_embedding" in name or name.endswith("conv1.bias") or name.endswith("conv2.bias"):
        return TYPE_F32
    if t.dim() == 3:
        return TYPE_F16
    return TYPE_Q8_0 if ftype == "q8_0" else TYPE_F16


# ---- the forward pass ----

def quantize_activations(x):
    """Rows split in blocks of 32, each rounded to int8 steps of max|x| / 127 (as the engine's q8_0 path)."""
    shape = x.shape
    b = x.reshape(-1, 32)
    d = b.abs().amax(dim=1, keepdim=True) / 127.0
    inv = torch.where(d != 0, 1.0 / d, torch.zeros_like(d))
    return (torch.round(b * inv) * d).reshape(shape)


class Ref:
    def __init__(self, hp, weights, types):
        self.hp = hp
        self.w = weights  # the values the file gives back
        self.q8 = {k for k, t in types.items() if t == TYPE_Q8_0}

    def linear(self, x, name, bias=True, narrow=False):
        if narrow and name + ".weight" in self.q8:
            x = quantize_activations(x)
        y = x @ self.w[name + ".weight"].T
        if bias:
            y = y + self.w[name + ".bias"]
        return y

    def ln(self, x, name):
        return F.layer_norm(x, (x.shape[-1],), self.w[name + ".weight"], self.w[name + ".bias"], eps=1e-5)

    def attention(self, x, kv, name, heads, narrow, mask=False, cross_kv=None):
        q = self.linear(x, name + ".query", narrow=narrow)
        if cross_kv is None:
            k = self.linear(kv, name + ".key", bias=False, narrow=narrow)
            v = self.linear(kv, name + ".value", narrow=narrow)
            if mask:  # the decoder's cache keeps them in fp16
                k, v = k.half().float(), v.half().float()
        else:
            k, v = cross_kv
        t, n = q.shape
        dh = n // heads
        qh = q.view(t, heads, dh).transpose(0, 1)
        kh = k.view(-1, heads, dh).transpose(0, 1)
        vh = v.view(-1, heads, dh).transpose(0, 1)
        s = qh @ kh.transpose(1, 2) / math.sqrt(dh)
        if mask:
            s = s + torch.full((t, t), float("-inf")).triu(1)
        o = (s.softmax(dim=-1) @ vh).transpose(0, 1).reshape(t, n)
        return self.linear(o, name + ".out", narrow=narrow)

    def log_mel(self, audio, filters):
        padded = torch.cat([audio, torch.zeros(CHUNK)])
        st = torch.stft(padded, N_FFT, HOP, window=torch.hann_window(N_FFT), return_complex=True)
        power = st[..., :-1].abs() ** 2
        mel = filters @ power
        log = torch.clamp(mel, min=1e-10).log10()
        log = torch.maximum(log, log.max() - 8.0)
        return (log + 4.0) / 4.0

    def encode(self, mel):
        w = self.w
        x = F.gelu(F.conv1d(mel[None], w["encoder.conv1.weight"], w["encoder.conv1.bias"], padding=1))
        x = F.gelu(F.conv1d(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], stride=2, padding=1))
        x = x[0].T + w["encoder.positional_embedding"]
        for i in range(self.hp["n_audio_layer"]):
            p = f"encoder.blocks.{i}"
            x = x + self.attention(self.ln(x, p + ".attn_ln"), self.ln(x, p + ".attn_ln"), p + ".attn",
                                   self.hp["n_audio_head"], narrow=False)
            h = F.gelu(self.linear(self.ln(x, p + ".mlp_ln"), p + ".mlp.0"))
            x = x + self.linear(h, p + ".mlp.2")
        return self.ln(x, "encoder.ln_post")

    def cross_kv(self, audio):
        out = []
        for i in range(self.hp["n_text_layer"]):
            p = f"decoder.blocks.{i}.cross_attn"
            # kept in fp16, as the engine keeps them
            k = self.linear(audio, p + ".key", bias=False).half().float()
            v = self.linear(audio, p + ".value").half().float()
            out.append((k, v))
        return out

    def decode(self, tokens, ckv):
        """Logits [len(tokens) x n_vocab], the whole causal sequence at once (no cache)."""
        w = self.w
        emb = w["decoder.token_embedding.weight"]
        x = emb[torch.tensor(tokens)] + w["decoder.positional_embedding"][: len(tokens)]
        heads = self.hp["n_text_head"]
        for i in range(self.hp["n_text_layer"]):
            p = f"decoder.blocks.{i}"
            h = self.ln(x, p + ".attn_ln")
            x = x + self.attention(h, h, p + ".attn", heads, narrow=True, mask=True)
            x = x + self.attention(self.ln(x, p + ".cross_attn_ln"), None, p + ".cross_attn", heads, narrow=True,
                                   cross_kv=ckv[i])
            h = F.gelu(self.linear(self.ln(x, p + ".mlp_ln"), p + ".mlp.0", narrow=True))
            x = x + self.linear(h, p + ".mlp.2", narrow=True)
        x = self.ln(x, "decoder.ln")
        if "decoder.token_embedding.weight" in self.q8:
            x = quantize_activations(x)
        return x @ emb.T


# ---- decoding ----

def suppressed(enc, ranks):
    symbols = list('"#()*+/:;<=>@[\\]^_`{|}~') + ["\u300c", "\u300d", "\u300e", "\u300f"]
    symbols += "<< >> <<< >>> -- --- -( -[ (' (\" (( )) ((( ))) [[ ]] {{ }} ♪♪ ♪♪♪".split()
    music = list("♩♪♫♬♭♮♯")
    s = {bpe_encode(" -", enc, ranks)[0], bpe_encode(" '", enc, ranks)[0]}
    for sym in symbols + music:
        for text in (sym, " " + sym):
            if all(ord(c) < 128 for c in text):
                t = bpe_encode(text, enc, ranks)
            else:
                t = utf8_symbol_tokens(text, enc)
            if t and (len(t) == 1 or sym in music):
                s.add(t[0])
    s.update(range(EOT + 1, N_VOCAB))
    return sorted(s)


def utf8_symbol_tokens(text, enc):
    """Non-ASCII symbols: the whole piece when it is one token, else its leading byte tokens merged as far as the
    vocabulary allows from the left (enough to tell one token from several, and to find the first)."""
    benc = {v: k for k, v in byte_decoder().items()}
    out = []
    for piece in ([" ", text[1:]] if text.startswith(" ") and False else [text]):
        chars = "".join(benc[b] for b in piece.encode())
        if chars in enc:
            out.append(enc[chars])
            continue
        i = 0
        while i < len(chars):
            j = len(chars)
            while j > i + 1 and chars[i:j] not in enc:
                j -= 1
            out.append(enc[chars[i:j]])
            i = j
    return out


def initial_tokens(prompt, n_text_ctx):
    t = []
    if prompt:
        t = [SOT_PREV] + prompt[-(n_text_ctx // 2 - 1):]
    sot_index = len(t)
    return t + [SOT, NO_TIMESTAMPS], sot_index


def beam_search(ref, ckv, init, steps, width, supp, blank):
    """Beam search with length-normalised ranking; candidates best-first, ties keep the earlier beam and the lower
    token id; finished sequences are taken while the next beams are gathered."""
    beams = [([], 0.0)]
    finished = []
    for step in range(steps):
        cands = []
        for toks, score in beams:
            logits = ref.decode(init + toks, ckv)[-1].clone()
            logits[supp] = float("-inf")
            if step == 0:
                logits[blank] = float("-inf")
            lp = F.log_softmax(logits.double(), dim=-1).float()
            vals, ids = torch.sort(lp, descending=True, stable=True)
            for v, t in zip(vals[: width + 1].tolist(), ids[: width + 1].tolist()):
                cands.append((score + v, toks, t))
        cands.sort(key=lambda c: -c[0])
        nxt, done = [], []
        for c in cands:
            if c[2] == EOT:
                done.append(c)
            else:
                nxt.append((c[1] + [c[2]], c[0]))
                if len(nxt) == width:
                    break
        for score, toks, t in done:
            if len(finished) >= width:
                break
            finished.append((toks + [EOT], score))
        beams = nxt
        if len(finished) >= width:
            break
    for b in beams:
        if len(finished) >= width:
            break
        finished.append(b)

    def rank(seq):
        toks, score = seq
        n = len(toks) - (1 if toks and toks[-1] == EOT else 0)
        return score / max(n, 1)

    best = max(finished, key=rank)  # the first of equals
    toks = best[0][:-1] if best[0] and best[0][-1] == EOT else best[0]
    return toks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vocab", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--ftype", choices=["f16", "q8_0"], required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=3.5)
    ap.add_argument("--steps", type=int, default=12)
    ap.add_argument("--prompt", default="")
    ap.add_argument("--state", type=int, default=64)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--heads", type=int, default=2)
    ap.add_argument("--only-model", action="store_true")
    a = ap.parse_args()
    torch.manual_seed(a.seed)
    torch.set_num_threads(2)
    os.makedirs(a.out, exist_ok=True)

    hp = dict(n_vocab=N_VOCAB, n_audio_ctx=1500, n_audio_state=a.state, n_audio_head=a.heads, n_audio_layer=a.layers,
              n_text_ctx=448, n_text_state=a.state, n_text_head=a.heads, n_text_layer=a.layers, n_mels=80)
    enc, vocab, ranks = load_vocab(a.vocab)
    weights = random_model(hp, a.seed)
    types = {k: tensor_type(k, t, a.ftype) for k, t in weights.items()}
    filters = mel_filters(hp["n_mels"])
    tensors = []
    for k, t in weights.items():
        if k.endswith("conv1.bias") or k.endswith("conv2.bias"):
            t = t.reshape(-1, 1)
        tensors.append((k, t, types[k]))
    write_ggml(os.path.join(a.out, "model.bin"), hp, 1 if a.ftype == "f16" else 7, filters, vocab, tensors)
    if a.only_model:
        return
    ref = Ref(hp, {k: stored(t, types[k]) for k, t in weights.items()}, types)

    n = int(a.seconds * SAMPLE_RATE)
    t = torch.arange(n, dtype=torch.float32) / SAMPLE_RATE
    g = torch.Generator().manual_seed(a.seed + 7)
    audio = (0.3 * torch.sin(2 * math.pi * 220 * t) * torch.sin(2 * math.pi * 1.5 * t)
             + 0.1 * torch.sin(2 * math.pi * 1250 * t) + 0.05 * torch.randn(n, generator=g)).to(torch.float32)

    with torch.no_grad():
        mel = ref.log_mel(audio, filters)
        window = mel[:, :3000]
        audio_out = ref.encode(window)
        ckv = ref.cross_kv(audio_out)
        prompt = bpe_encode(" " + a.prompt.strip(), enc, ranks) if a.prompt.strip() else []
        init, sot_index = initial_tokens(prompt, hp["n_text_ctx"])
        supp = suppressed(enc, ranks)
        blank = bpe_encode(" ", enc, ranks) + [EOT]
        best = beam_search(ref, ckv, init, a.steps, 5, supp, blank)
        logits = ref.decode(init + best, ckv)[len(init) - 1:]

    audio.numpy().astype("<f4").tofile(os.path.join(a.out, "audio.f32"))
    window.numpy().astype("<f4").tofile(os.path.join(a.out, "mel.f32"))
    audio_out.numpy().astype("<f4").tofile(os.path.join(a.out, "encoder.f32"))
    torch.tensor(init + best, dtype=torch.int32).numpy().astype("<i4").tofile(os.path.join(a.out, "tokens.i32"))
    logits.numpy().astype("<f4").tofile(os.path.join(a.out, "logits.f32"))
    with open(os.path.join(a.out, "meta.json"), "w") as f:
        json.dump({"hparams": hp, "initial": len(init), "sot_index": sot_index, "prompt": prompt, "best": best,
                   "suppressed": supp, "frames": int(mel.shape[1])}, f)


if __name__ == "__main__":
    main()

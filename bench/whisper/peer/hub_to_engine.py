"""A hub checkpoint (safetensors, config, vocabulary, feature extractor) written as the engine's model
file, for the bench: the matrices q8_0 (or f16), the convolutions f16, the rest fp32.

hub_to_engine.py SNAPSHOT_DIR OUT.bin q8_0|f16"""
import json, struct, sys, os, numpy as np
from safetensors.numpy import load_file
from transformers import WhisperFeatureExtractor
src, out, kind = sys.argv[1], sys.argv[2], sys.argv[3]
cfg = json.load(open(os.path.join(src, "config.json")))
W = load_file(os.path.join(src, "model.safetensors"))
fe = WhisperFeatureExtractor.from_pretrained(src)
filters = fe.mel_filters.T.astype(np.float32)  # [80, 201]
vocab = json.load(open(os.path.join(src, "vocab.json")))
# Byte-level BPE: undo the mapping of bytes to printable characters; text tokens are those below 50256.
bs = list(range(ord("!"), ord("~")+1)) + list(range(ord("¡"), ord("¬")+1)) + list(range(ord("®"), ord("ÿ")+1))
cs = bs[:]; n = 0
for b in range(256):
    if b not in bs: bs.append(b); cs.append(256+n); n += 1
dec = {chr(c): b for b, c in zip(bs, cs)}
toks = sorted(vocab.items(), key=lambda kv: kv[1])
words = [bytes(dec[ch] for ch in t) for t, i in toks if i < 50256]
def hname(k):
    k = k.replace("model.", "", 1)
    r = [("encoder.layers.", "encoder.blocks."), ("decoder.layers.", "decoder.blocks."),
         (".self_attn.k_proj", ".attn.key"), (".self_attn.q_proj", ".attn.query"), (".self_attn.v_proj", ".attn.value"),
         (".self_attn.out_proj", ".attn.out"), (".self_attn_layer_norm", ".attn_ln"),
         (".encoder_attn.k_proj", ".cross_attn.key"), (".encoder_attn.q_proj", ".cross_attn.query"),
         (".encoder_attn.v_proj", ".cross_attn.value"), (".encoder_attn.out_proj", ".cross_attn.out"),
         (".encoder_attn_layer_norm", ".cross_attn_ln"), (".fc1", ".mlp.0"), (".fc2", ".mlp.2"),
         (".final_layer_norm", ".mlp_ln"), ("encoder.layer_norm", "encoder.ln_post"), ("decoder.layer_norm", "decoder.ln"),
         ("encoder.embed_positions.weight", "encoder.positional_embedding"),
         ("decoder.embed_positions.weight", "decoder.positional_embedding"),
         ("decoder.embed_tokens", "decoder.token_embedding")]
    for a, b in r: k = k.replace(a, b)
    return k
def f16(x): return x.astype(np.float16).tobytes()
def q8(x):
    # One fp16 scale per 32 values, max|x| / 127, values rounded half to even.
    x = x.reshape(-1, 32).astype(np.float32)
    amax = np.abs(x).max(axis=1)
    d = amax / 127.0
    inv = np.where(d > 0, 1.0 / np.where(d > 0, d, 1), 0)
    q = np.rint(x * inv[:, None]).astype(np.int8)
    blk = np.zeros((x.shape[0], 34), np.uint8)
    blk[:, :2] = d.astype(np.float16).view(np.uint8).reshape(-1, 2)
    blk[:, 2:] = q.view(np.uint8)
    return blk.tobytes()
ns = cfg["d_model"]
with open(out + ".part", "wb") as f:
    i32 = lambda v: f.write(struct.pack("<i", v))
    i32(0x67676d6c)
    for v in [cfg["vocab_size"], cfg["max_source_positions"], ns, cfg["encoder_attention_heads"], cfg["encoder_layers"],
              cfg["max_target_positions"], ns, cfg["decoder_attention_heads"], cfg["decoder_layers"], cfg["num_mel_bins"],
              7 if kind == "q8_0" else 1]: i32(v)
    i32(filters.shape[0]); i32(filters.shape[1]); f.write(filters.tobytes())
    i32(len(words))
    for w in words: i32(len(w)); f.write(w)
    for k, v in W.items():
        if k.startswith("proj_out"): continue
        name = hname(k)
        v = v.astype(np.float32)
        is_mat = v.ndim >= 2 and not name.endswith("positional_embedding")
        if is_mat and v.ndim == 3: t = 1  # the convolutions stay f16
        elif is_mat: t = 8 if kind == "q8_0" and v.shape[-1] % 32 == 0 else 1
        else: t = 0
        dims = list(reversed(v.shape))
        nb = name.encode()
        i32(len(dims)); i32(len(nb)); i32(t)
        for d in dims: i32(d)
        f.write(nb)
        f.write(v.tobytes() if t == 0 else f16(v) if t == 1 else q8(v))
os.rename(out + ".part", out)
print("wrote", out)

"""Writes Whisper models in the ggml file layout, with f32, f16 and q8_0 tensors."""
import struct

import numpy as np
import torch

MAGIC = 0x67676D6C
TYPE_F32, TYPE_F16, TYPE_Q8_0 = 0, 1, 8
HPARAM_ORDER = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
                "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels"]


def quantize_q8_0(t):
    """Rows of 32-value blocks: an fp16 scale (max|x| / 127) and 32 int8 values (round half to even)."""
    x = t.detach().to(torch.float32).reshape(-1, 32)
    amax = x.abs().amax(dim=1, keepdim=True)
    d = amax / 127.0
    inv = torch.where(d != 0, 1.0 / d, torch.zeros_like(d))
    q = torch.round(x * inv).clamp(-127, 127).to(torch.int8)
    d16 = d.to(torch.float16)
    return d16, q


def dequantize_q8_0(d16, q, shape):
    return (d16.to(torch.float32) * q.to(torch.float32)).reshape(shape)


def tensor_bytes(t, ttype):
    if ttype == TYPE_F32:
        return t.detach().to(torch.float32).numpy().astype("<f4").tobytes()
    if ttype == TYPE_F16:
        return t.detach().to(torch.float16).numpy().astype("<f2").tobytes()
    d16, q = quantize_q8_0(t)
    d = d16.numpy().astype("<f2").view(np.uint8).reshape(-1, 2)
    qs = q.numpy().view(np.uint8).reshape(-1, 32)
    return np.concatenate([d, qs], axis=1).tobytes()


def stored(t, ttype):
    """The values a reader gets back from the file."""
    if ttype == TYPE_F32:
        return t.detach().to(torch.float32)
    if ttype == TYPE_F16:
        return t.detach().to(torch.float16).to(torch.float32)
    d16, q = quantize_q8_0(t)
    return dequantize_q8_0(d16, q, t.shape)


def write_ggml(path, hparams, ftype, filters, vocab, tensors):
    """tensors: list of (name, torch tensor, ttype); vocab: list of token byte strings."""
    with open(path, "wb") as f:
        f.write(struct.pack("<i", MAGIC))
        for k in HPARAM_ORDER:
            f.write(struct.pack("<i", hparams[k]))
        f.write(struct.pack("<i", ftype))
        f.write(struct.pack("<ii", filters.shape[0], filters.shape[1]))
        f.write(filters.to(torch.float32).numpy().astype("<f4").tobytes())
        f.write(struct.pack("<i", len(vocab)))
        for tok in vocab:
            f.write(struct.pack("<i", len(tok)))
            f.write(tok)
        for name, t, ttype in tensors:
            dims = list(t.shape)[::-1]
            nb = name.encode()
            f.write(struct.pack("<iii", len(dims), len(nb), ttype))
            for d in dims:
                f.write(struct.pack("<i", d))
            f.write(nb)
            f.write(tensor_bytes(t, ttype))

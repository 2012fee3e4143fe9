"""CTranslate2 int8 on the clips: load excluded, the same decoding as our engine (beam 5 at
temperature 0, then the fallback's temperatures while the text degenerates), time per clip.

ct2_run.py CT2_MODEL_DIR HUB_SNAPSHOT_DIR THREADS RUNS CLIP.wav...   prints one JSON line a clip."""
import json, sys, time, wave, zlib
import numpy as np
import ctranslate2
from transformers import WhisperFeatureExtractor, WhisperTokenizer

TEMPERATURES = [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]


def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32) / 32768.0


def main():
    ct2_dir, hub_dir, threads, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    model = ctranslate2.models.Whisper(ct2_dir, device="cpu", compute_type="int8", intra_threads=threads)
    fe = WhisperFeatureExtractor.from_pretrained(hub_dir)
    tok = WhisperTokenizer.from_pretrained(hub_dir)
    prompt = tok.convert_tokens_to_ids(["<|startoftranscript|>", "<|notimestamps|>"])
    for path in sys.argv[5:]:
        audio = read_wav(path)
        best, text, temps = 1e9, "", 0
        for _ in range(runs):
            t0 = time.perf_counter()
            feats = fe(audio, sampling_rate=16000, return_tensors="np").input_features
            sv = ctranslate2.StorageView.from_array(np.ascontiguousarray(feats))
            enc = model.encode(sv, to_cpu=False)
            for i, t in enumerate(TEMPERATURES):
                opts = dict(beam_size=5, return_scores=True, max_length=224, suppress_blank=True)
                if t > 0:
                    opts = dict(beam_size=1, num_hypotheses=5, sampling_temperature=t, sampling_topk=0,
                                return_scores=True, max_length=224)
                r = model.generate(enc, [prompt], **opts)[0]
                ids = r.sequences_ids[0]
                text = tok.decode(ids, skip_special_tokens=True)
                # Scores come divided by the length; the fallback's rule reads the sum over length + 1.
                logprob = r.scores[0] * len(ids) / (len(ids) + 1) if r.scores else 0.0
                data = text.encode()
                ratio = len(data) / max(1, len(zlib.compress(data))) if data else 0.0
                if ratio <= 2.4 and logprob >= -1.0:
                    break
            dt = time.perf_counter() - t0
            best, temps = min(best, dt), i + 1
        print(json.dumps({"clip": path, "seconds": best, "temperatures": temps, "text": text.strip()}), flush=True)


main()

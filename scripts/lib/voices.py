"""Natural test speech: Piper voices, fetched from the model hub by name into its cache, speak text
as 16 kHz mono 16-bit WAV (the rate the engine hears at).

  voices.py speak --voice NAME --out FILE.wav [--steady] TEXT
  voices.py speak-many --manifest FILE [--steady]   each clip {"file", "voice", "text"} of FILE's
                                 "clips", written beside FILE (one process loads each voice once)
  voices.py fetch NAME...        download the voices now (once; later runs use the cache)

NAME is a voice of rhasspy/piper-voices, for example en_US-ljspeech-medium. --steady turns off the
voice's random variation, so that the same text always gives the same samples (for tests that store
what the recognizer must hear). Run it with the tools' environment ($AMBREL_PYTHON, scripts/lib/venv.sh)."""

import argparse
import re
import sys
import wave

import numpy as np

REPO = "rhasspy/piper-voices"
RATE = 16000
VOICES = ("en_US-ljspeech-medium", "en_US-john-medium", "en_GB-cori-high")
_NAME = re.compile(r"^([a-z]{2,3})_([A-Z]{2})-([a-z0-9_]+)-(x_low|low|medium|high)$")


class VoiceError(Exception):
    pass


def voice_paths(name):
    """(model, config) paths of a voice in the hub's cache, downloaded first when missing."""
    m = _NAME.match(name)
    if not m:
        raise VoiceError("not a voice name: %r (like en_US-ljspeech-medium)" % name)
    from huggingface_hub import hf_hub_download

    base = "%s/%s_%s/%s/%s/%s" % (m.group(1), m.group(1), m.group(2), m.group(3), m.group(4), name)
    try:
        return hf_hub_download(REPO, base + ".onnx"), hf_hub_download(REPO, base + ".onnx.json")
    except Exception as e:  # no network, unknown voice, refused: say which and why
        raise VoiceError("the voice %s could not be fetched from %s: %s" % (name, REPO, str(e).splitlines()[0][:300]))


def resample(x, rate, to=RATE):
    """Band-limited resampling through the spectrum (zero-padded so the ends do not wrap)."""
    if rate == to or len(x) == 0:
        return x.astype(np.float32)
    pad = rate // 10
    y = np.concatenate([np.zeros(pad), x.astype(np.float64), np.zeros(pad)])
    n_out = int(round(len(y) * to / rate))
    spec = np.fft.rfft(y)
    keep = n_out // 2 + 1
    out = np.fft.irfft(spec[:keep] if keep <= len(spec) else np.pad(spec, (0, keep - len(spec))), n_out) * (n_out / len(y))
    cut = int(round(pad * to / rate))
    return out[cut:len(out) - cut].astype(np.float32)


_loaded = {}


def load(name):
    if name not in _loaded:
        from piper import PiperVoice

        model, config = voice_paths(name)
        _loaded[name] = PiperVoice.load(model, config_path=config)
    return _loaded[name]


def speak(name, text, steady=False):
    """The voice saying `text`: float32 samples at 16 kHz, peak 0.9, with a short quiet lead-in and tail."""
    from piper import SynthesisConfig

    voice = load(name)
    cfg = SynthesisConfig(noise_scale=0.0, noise_w_scale=0.0) if steady else None
    chunks = [c.audio_float_array for c in voice.synthesize(text, syn_config=cfg)]
    if not chunks:
        raise VoiceError("the voice %s said nothing for %r" % (name, text))
    # The sentences of one text, with a breath between them.
    gap = np.zeros(int(0.25 * voice.config.sample_rate), np.float32)
    parts = []
    for c in chunks:
        parts += [c, gap]
    x = resample(np.concatenate(parts[:-1]), voice.config.sample_rate)
    peak = float(np.max(np.abs(x))) or 1.0
    quiet = np.zeros(int(0.2 * RATE), np.float32)
    return np.concatenate([quiet, x * (0.9 / peak), quiet])


def write_wav(path, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def main(argv):
    p = argparse.ArgumentParser(description="Piper voices for test speech")
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("speak")
    s.add_argument("--voice", required=True)
    s.add_argument("--out", required=True)
    s.add_argument("--steady", action="store_true")
    s.add_argument("text", nargs="+")
    m = sub.add_parser("speak-many")
    m.add_argument("--manifest", required=True)
    m.add_argument("--steady", action="store_true")
    f = sub.add_parser("fetch")
    f.add_argument("names", nargs="*", default=list(VOICES))
    a = p.parse_args(argv)
    try:
        if a.cmd == "fetch":
            for n in a.names:
                print(n, voice_paths(n)[0])
        elif a.cmd == "speak-many":
            import json
            import os

            with open(a.manifest) as f:
                clips = json.load(f)["clips"]
            base = os.path.dirname(os.path.abspath(a.manifest))
            for c in clips:
                name = os.path.basename(c["file"])
                if name != c["file"] or not name.endswith(".wav"):
                    raise VoiceError("a clip's file must be a plain name ending in .wav: %r" % c["file"])
                write_wav(os.path.join(base, name), speak(c["voice"], c["text"], a.steady))
        else:
            write_wav(a.out, speak(a.voice, " ".join(a.text), a.steady))
    except VoiceError as e:
        print("voices: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""POST /v1/transcribe: decode the uploaded recording and answer with a text made from it.

With a speech model (--model) the words are heard by our own engine (recognizer.py). Without one
the text is deterministic (the recording's length and loudest sample), so that tests can tell
that the very bytes they sent were heard."""

import array
import asyncio
import concurrent.futures
import functools
import os
import struct
import subprocess
import sys
import tempfile
import time

from aiohttp import web

import ai_clean
import lists
import recognizer
import thinker
from common import STORE, fail, signed_in

MAX_BODY = 25 * 1024 * 1024
MAX_SECONDS = 600
SILENCE = 0.01
OPUSDEC = "/usr/bin/opusdec"
DECODE_SECS = 30.0   # the most one decode may take; longer counts as a recording too long
DECODERS = 2         # decodes at once, off the event loop; the rest wait their turn
OPUS_RATE = 48000    # Ogg Opus granule positions count 48 kHz samples
MIN_RATE, MAX_RATE = 4000, 48000  # what a microphone records at; a header beyond is a lie
MAX_CHANNELS = 8
PIECE_SAMPLES = 65536  # samples decoded at a time
STREAMING_SIZES = (0, 0xFFFFFFFF)  # a data size some writers leave for "up to the end"


class Unreadable(Exception):
    pass


class TooLong(Exception):
    pass


def wav_chunks(data):
    """(id, declared size, where its body starts) of each chunk of a RIFF WAVE body, in order."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Unreadable("not a WAVE file")
    pos = 12
    while pos + 8 <= len(data):
        n = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        yield data[pos:pos + 4], n, pos + 8
        pos += 8 + n + (n & 1)  # bodies of odd size are padded


def wav_format(data):
    """(tag, channels, rate, bits, data start, data size) of a RIFF WAVE body, from its header
    alone, checked against the body: a format no recorder makes, or a data size larger than the
    body holds, is unreadable before any sample is decoded."""
    fmt, body = None, None
    for cid, n, at in wav_chunks(data):
        if cid == b"fmt ":
            if n < 16 or at + 16 > len(data):
                raise Unreadable("short fmt chunk")
            tag, channels, rate, _, block, bits = struct.unpack("<HHIIHH", data[at:at + 16])
            if tag == 0xFFFE and n >= 26 and at + 26 <= len(data):  # extensible: the sub-format's tag decides
                tag = struct.unpack("<H", data[at + 24:at + 26])[0]
            fmt = (tag, channels, rate, bits, block)
        elif cid == b"data":
            left = len(data) - at
            if n in STREAMING_SIZES:
                n = left
            elif n > left:
                raise Unreadable("the header claims %d bytes of sound, the body holds %d" % (n, left))
            body = (at, n)
            break
    if fmt is None or body is None:
        raise Unreadable("no fmt or data chunk")
    tag, channels, rate, bits, block = fmt
    if not (1 <= channels <= MAX_CHANNELS and MIN_RATE <= rate <= MAX_RATE):
        raise Unreadable("bad format")
    if (tag, bits) not in ((1, 8), (1, 16), (1, 32), (3, 32)) or block != channels * bits // 8:
        raise Unreadable("unsupported sample format %d/%d" % (tag, bits))
    return tag, channels, rate, bits, body[0], body[1]


def wav_seconds(data):
    """The length a RIFF WAVE body claims in its header, read before any sample is decoded."""
    _, channels, rate, bits, _, size = wav_format(data)
    return size / float(channels * rate * (bits // 8))


def ogg_seconds(data):
    """The length an Ogg Opus stream claims: the last page's granule position less the pre-skip."""
    if data[:4] != b"OggS":
        raise Unreadable("not an Ogg stream")
    last = data.rfind(b"OggS")
    while last >= 0 and last + 14 > len(data):
        last = data.rfind(b"OggS", 0, last)
    granule = struct.unpack("<q", data[last + 6:last + 14])[0] if last >= 0 else -1
    head = data.find(b"OpusHead")
    preskip = struct.unpack("<H", data[head + 10:head + 12])[0] if 0 <= head <= len(data) - 12 else 0
    if granule < 0:
        raise Unreadable("no granule position")
    return max(0, granule - preskip) / float(OPUS_RATE)


def claimed_seconds(data, ctype):
    kind = ctype.split(";")[0].strip().lower()
    if kind in ("audio/wav", "audio/x-wav", "audio/wave"):
        return wav_seconds(data)
    if kind in ("audio/ogg", "audio/opus"):
        return ogg_seconds(data)
    raise Unreadable("unknown media type " + kind)


def read_wav(data):
    """(samples as 32-bit floats in -1..1, rate) of a RIFF WAVE body: PCM 8/16/32-bit or 32-bit
    float. Decoded a piece at a time into a compact array: memory stays near 4 bytes a sample."""
    tag, channels, rate, bits, at, size = wav_format(data)
    width = bits // 8
    size -= size % width
    code, scale = {(1, 8): ("B", 128.0), (1, 16): ("h", 32768.0), (1, 32): ("i", 2147483648.0),
                   (3, 32): ("f", 1.0)}[(tag, bits)]
    out = array.array("f")
    view = memoryview(data)[at:at + size]
    step = PIECE_SAMPLES * width
    for start in range(0, size, step):
        piece = array.array(code)
        piece.frombytes(view[start:start + step])
        if sys.byteorder != "little" and width > 1:
            piece.byteswap()
        if code == "B":
            out.extend((v - 128) / scale for v in piece)
        elif code == "f":
            out.extend(piece)
        else:
            out.extend(v / scale for v in piece)
    return out, rate * channels


def read_ogg(data):
    if data[:4] != b"OggS":
        raise Unreadable("not an Ogg stream")
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.opus"), os.path.join(tmp, "out.wav")
        with open(src, "wb") as f:
            f.write(data)
        try:
            done = subprocess.run([OPUSDEC, "--quiet", "--rate", "16000", src, dst], capture_output=True,
                                  timeout=DECODE_SECS)
        except subprocess.TimeoutExpired:
            raise TooLong("opusdec took too long")
        if done.returncode != 0 or not os.path.exists(dst):
            raise Unreadable("opusdec: " + done.stderr.decode("utf-8", "replace").strip()[:100])
        with open(dst, "rb") as f:
            decoded = f.read()
        # The granule position may lie: the decoded length is checked before the samples are read.
        if wav_seconds(decoded) > MAX_SECONDS:
            raise TooLong("decoded past the limit")
        return read_wav(decoded)


def hear(data, ctype, prompt=""):
    """(raw words, seconds) for a recording. Blocks while a speech model hears it: call it off the
    event loop. Raises recognizer.TooSlow past the recording's time limit, recognizer.Failed."""
    kind = ctype.split(";")[0].strip().lower()
    if kind in ("audio/wav", "audio/x-wav", "audio/wave"):
        values, rate = read_wav(data)
    elif kind in ("audio/ogg", "audio/opus"):
        values, rate = read_ogg(data)
    else:
        raise Unreadable("unknown media type " + kind)
    secs = len(values) / float(rate)
    peak = max((abs(v) for v in values), default=0.0)
    if peak < SILENCE:
        return "", secs
    if recognizer.active() and secs <= MAX_SECONDS:
        return recognizer.current().hear(values, rate, prompt), secs
    return "heard %.1f seconds peak %.2f" % (secs, peak), secs


def clean_up(raw):
    return raw[:1].upper() + raw[1:] + "." if raw else raw


async def transcribe(request):
    user, error = signed_in(request)
    if error is not None:
        return error
    started = time.monotonic()
    data = await request.read()
    if len(data) > MAX_BODY:
        return fail(413, "The recording is too long.")
    if not data:
        return fail(400, "The recording is empty.")
    ctype = request.headers.get("Content-Type", "")
    prompt = ""
    if recognizer.active():
        listed = lists.current(request.app[STORE].db, user["id"])
        prompt = recognizer.prompt_for(listed.get("dictionary"), request.headers.get("X-Screen-Words", ""))
    try:
        # The length is known from the header before anything is decoded; decoding and hearing run
        # off the event loop, so one long recording never stalls every other request.
        if claimed_seconds(data, ctype) > MAX_SECONDS:
            return fail(413, "The recording is too long.")
        async with request.app[DECODING]:
            loop = asyncio.get_running_loop()
            raw, secs = await loop.run_in_executor(request.app[DECODE_POOL],
                                                   functools.partial(hear, data, ctype, prompt))
    except Unreadable:
        return fail(400, "The recording could not be read.")
    except TooLong:
        return fail(413, "The recording is too long.")
    except recognizer.TooSlow:
        return fail(503, "The recording took too long to hear.")
    except recognizer.Failed:
        return fail(500, "The speech engine failed.")
    if secs > MAX_SECONDS:
        return fail(413, "The recording is too long.")
    ai = request.query.get("ai", "1") == "1"
    heard_ms = int((time.monotonic() - started) * 1000)
    # The language model tidies first; spoken commands, lists and rules run after it on its text.
    # When it fails, is slow or is refused, the rules run on what was heard and `cleaned` is false.
    tidied, ai_ms, cleaned, model = None, 0, ai, "ref-clean" if ai else ""
    if ai and raw and thinker.active():
        listed = lists.current(request.app[STORE].db, user["id"])
        tidied, ai_ms, why = await asyncio.get_running_loop().run_in_executor(
            None, ai_clean.clean, raw, recognizer.names_of(listed.get("dictionary")))
        cleaned, model = tidied is not None, thinker.current().name if tidied is not None else ""
        if why:
            print("ai clean-up not used: %s" % why, flush=True)
    source = tidied if tidied is not None else raw
    text, cancelled = (clean_up(source) if ai else raw), False
    if ai and raw and recognizer.active():
        rules = lists.current(request.app[STORE].db, user["id"]).get("rules", [])
        try:
            text, cancelled = await loop.run_in_executor(None, recognizer.current().clean, source, rules)
        except (recognizer.TooSlow, recognizer.Failed):
            return fail(500, "The clean-up failed.")
    elif tidied is not None:
        text = tidied
    return web.json_response(
        {
            "text": text,
            "cancelled": cancelled,
            "engine": "refserver",
            "ms": heard_ms,
            "cleaned": cleaned,
            "model": model,
            "ai_ms": ai_ms,
            "raw": raw,
        }
    )


DECODING = "decoding"
DECODE_POOL = "decode_pool"


def setup(app):
    app[DECODING] = asyncio.Semaphore(DECODERS)
    app[DECODE_POOL] = concurrent.futures.ThreadPoolExecutor(max_workers=DECODERS)
    app.router.add_post("/v1/transcribe", transcribe)

#!/usr/bin/python3
"""The reference server's limits, without a server: nesting, the sign-in back-off, WAV headers
checked against their body, and a meeting's audio bounded by time."""

import array
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "refserver"))

import accounts  # noqa: E402
import common  # noqa: E402
import meetings  # noqa: E402
import transcribe  # noqa: E402


def wav(samples=b"\x00\x01" * 800, tag=1, channels=1, rate=16000, bits=16, declared=None, block=None):
    block = channels * bits // 8 if block is None else block
    size = len(samples) if declared is None else declared
    return (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, tag, channels, rate, rate * block, block, bits) + b"data" +
            struct.pack("<I", size) + samples)


class Nesting(unittest.TestCase):
    def test_deep_or_unstorable_texts_are_refused_and_the_rest_read(self):
        cases = [
            ("900 deep", "[" * 900 + "]" * 900, None),
            ("65 deep", "[" * 65 + "]" * 65, None),
            ("brackets inside a string count for nothing", '{"a": "' + "[" * 900 + '"}', {"a": "[" * 900}),
            ("an escaped quote does not end the string", '{"a": "\\"[[[[", "b": [1]}', {"a": '"[[[[', "b": [1]}),
            ("Infinity", '{"a": Infinity}', None),
            ("a lone surrogate", '{"a": "\\ud800"}', None),
            ("not JSON", "{", None),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(common.loads_bounded(text), want)
        deepest = common.loads_bounded("[" * 64 + "]" * 64)
        for _ in range(63):
            deepest = deepest[0]
        self.assertEqual(deepest, [], "64 levels are read")


class SignInBackOff(unittest.TestCase):
    def setUp(self):
        self.now = [1000.0]
        self.tries = accounts.Tries(clock=lambda: self.now[0])

    def test_the_owner_is_never_held_up_by_other_accounts_failing_at_the_same_address(self):
        for i in range(200):
            self.tries.note_failure("guess%d@b.c" % i, "127.0.0.1")
        self.assertEqual(self.tries.wait_for("owner@b.c", "127.0.0.1"), 0)

    def test_the_wait_grows_for_the_pair_only(self):
        waits = []
        for _ in range(8):
            self.tries.note_failure("owner@b.c", "10.0.0.9")
            waits.append(self.tries.wait_for("owner@b.c", "10.0.0.9"))
        self.assertEqual(waits, [0, 0, 0, 0, 2, 4, 8, 16])
        self.assertEqual(self.tries.wait_for("owner@b.c", "10.0.0.1"), 0, "another address")
        self.assertEqual(self.tries.wait_for("other@b.c", "10.0.0.9"), 0, "another account")
        self.tries.note_success("owner@b.c", "10.0.0.9")
        self.assertEqual(self.tries.wait_for("owner@b.c", "10.0.0.9"), 0)
        self.now[0] += accounts.FAILED_WINDOW
        self.tries.note_failure("x@b.c", "10.0.0.9")
        self.assertEqual(self.tries.wait_for("x@b.c", "10.0.0.9"), 0, "old failures are forgotten")

    def test_an_address_that_tried_many_accounts_backs_off_after_one_failure_each(self):
        for i in range(accounts.ADDRESS_MAX):
            self.tries.note_failure("guess%d@b.c" % i, "10.0.0.7")
        self.tries.note_failure("next@b.c", "10.0.0.7")
        self.assertGreater(self.tries.wait_for("next@b.c", "10.0.0.7"), 0)
        self.assertEqual(self.tries.wait_for("untried@b.c", "10.0.0.7"), 0)


class WavHeaders(unittest.TestCase):
    def test_a_header_is_checked_against_the_body_before_decoding(self):
        cases = [
            ("16-bit mono at 16 kHz", wav(), 0.05),
            ("a data size for up to the end", wav(declared=0xFFFFFFFF), 0.05),
            ("a rate no microphone records at", wav(rate=1000000, bits=8, samples=b"\x80" * 1600), None),
            ("more sound claimed than the body holds", wav(declared=24 * 1024 * 1024), None),
            ("no channels", wav(channels=0, block=2), None),
            ("a block size that fits no sample", wav(block=3), None),
            ("24-bit samples", wav(bits=24, samples=b"\x00" * 2400), None),
            ("not RIFF", b"OggS" + b"\x00" * 40, None),
        ]
        for name, body, secs in cases:
            with self.subTest(name):
                if secs is None:
                    with self.assertRaises(transcribe.Unreadable):
                        transcribe.wav_seconds(body)
                else:
                    self.assertAlmostEqual(transcribe.wav_seconds(body), secs)

    def test_samples_are_decoded_into_a_compact_array(self):
        samples = array.array("h", [0, 16384, -32768, 32767] * 40000)  # longer than one piece
        if sys.byteorder != "little":
            samples.byteswap()
        values, rate = transcribe.read_wav(wav(samples=samples.tobytes()))
        self.assertEqual(rate, 16000)
        self.assertIsInstance(values, array.array)
        self.assertEqual(values.itemsize, 4)
        self.assertEqual(len(values), 160000)
        self.assertEqual(list(values[:4]), [0.0, 0.5, -1.0, 32767 / 32768.0])
        eight, _ = transcribe.read_wav(wav(samples=bytes([128, 192, 0]) + b"\x80", bits=8))
        self.assertEqual(list(eight), [0.0, 0.5, -1.0, 0.0])


class MeetingAudioBounds(unittest.TestCase):
    def live(self, frames, started_secs_ago):
        state = meetings.Live.__new__(meetings.Live)
        state.frames = frames
        state.started_at = time.time() - started_secs_ago
        return state

    def test_audio_runs_no_further_ahead_of_the_clock_than_a_full_backlog(self):
        rate = meetings.RATE
        cases = [
            ("a chunk in a meeting just started", 0, 0, 1600, None),
            ("a whole backlog resent at once", 0, 10, 120 * rate, None),
            ("a minute more, ten seconds in, past a backlog", 100 * rate, 10, 61 * rate, meetings.TOO_FAST),
            ("one message of a megabyte after another", 0, 2, 40 * 262144, meetings.TOO_FAST),
            ("past the longest meeting", meetings.MAX_MEETING_SECS * rate, 10 ** 6, 1600, meetings.TOO_LONG),
        ]
        for name, frames, ago, more, want in cases:
            with self.subTest(name):
                self.assertEqual(self.live(frames, ago).allowed(more), want)


if __name__ == "__main__":
    unittest.main()

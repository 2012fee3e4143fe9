/*
 * Turns per-window speech readings into padded sample ranges. A first pass walks the readings with
 * two thresholds, opening a stretch at the upper one and closing it after enough quiet below the
 * lower one. Long stretches are cut at a remembered silence if there is one. A second pass, which
 * needs the finished list in order, widens the ranges without letting neighbours overlap. The
 * overload taking a model obtains the readings and then runs the same procedure.
 */
#include "engines/silero/stretches.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engines/silero/model.h"

namespace ambrel::silero {

namespace {

// Silence inside a long stretch at least this long is remembered as a place to split it.
constexpr int MIN_SILENCE_AT_MAX_SPEECH_MS = 98;

// Negative durations count as 0. At 16000 Hz, 250 ms gives 250 * 16000 / 1000 = 4000 samples.
std::size_t samples_of_ms(int ms) {
    return static_cast<std::size_t>(std::max(ms, 0)) * RATE / 1000;
}

}  // namespace

std::vector<Stretch> speech_stretches(std::span<const float> probs, std::size_t length,
                                      const StretchOptions& options) {
    const float threshold = options.threshold;
    const float neg_threshold =
        options.neg_threshold >= 0 ? options.neg_threshold : std::max(threshold - 0.15f, 0.01f);
    const std::size_t min_speech = samples_of_ms(options.min_speech_ms);
    const std::size_t min_silence = samples_of_ms(options.min_silence_ms);
    const std::size_t min_silence_at_max = samples_of_ms(MIN_SILENCE_AT_MAX_SPEECH_MS);
    const std::size_t pad = samples_of_ms(options.speech_pad_ms);
    // Leaves room for one window and both pads: 10 s with a 30 ms pad gives 160000 - 512 - 960 =
    // 158528 samples. Infinity stays infinite, so the length test below then never fires.
    const double max_speech = options.max_speech_s * RATE - WINDOW - 2.0 * static_cast<double>(pad);

    std::vector<Stretch> out;
    std::optional<Stretch> current;
    bool triggered = false;
    // Zero can mean "none" because the window that opens a stretch skips the quiet test, so quiet
    // starts at window 1 or later.
    std::size_t temp_end = 0;    // where the quiet after speech began, 0 when none
    std::size_t prev_end = 0;    // a possible end for a stretch that grows too long
    std::size_t next_start = 0;  // and where the speech after it resumes
    auto reset_marks = [&] { prev_end = next_start = temp_end = 0; };

    for (std::size_t i = 0; i < probs.size(); ++i) {
        const float p = probs[i];
        const std::size_t pos = WINDOW * i;
        if (p >= threshold && temp_end) {
            temp_end = 0;
            // True only if the quiet just ended recorded a new prev_end; a shorter quiet leaves
            // the earlier pair as it was.
            if (next_start < prev_end) next_start = pos;
        }
        if (p >= threshold && !triggered) {
            triggered = true;
            current = Stretch{pos, 0};
            continue;
        }
        if (triggered && current && static_cast<double>(pos - current->start) > max_speech) {
            if (prev_end) {
                current->end = prev_end;
                out.push_back(*current);
                current.reset();
                // Speech has not resumed since prev_end, so wait for a new start; otherwise the
                // next stretch opens where speech resumed.
                if (next_start < prev_end) {
                    triggered = false;
                } else {
                    current = Stretch{next_start, 0};
                }
                reset_marks();
            } else {
                current->end = pos;
                out.push_back(*current);
                current.reset();
                reset_marks();
                triggered = false;
                continue;
            }
        }
        // Readings between the two thresholds change nothing here: they neither begin a quiet nor
        // cancel one.
        if (p < neg_threshold && triggered) {
            if (!temp_end) temp_end = pos;
            if (pos - temp_end > min_silence_at_max) prev_end = temp_end;
            // With 100 ms (1600 samples) and quiet from 5120, the window at 6656 is still too
            // early (1536) and the one at 7168 ends the stretch (2048).
            if (pos - temp_end < min_silence) continue;
            if (current) {
                current->end = temp_end;
                if (current->end - current->start > min_speech) out.push_back(*current);
            }
            current.reset();
            reset_marks();
            triggered = false;
        }
    }
    // Speech still open at the end runs to the last sample. Testing length first keeps the
    // unsigned subtraction from wrapping.
    if (current && length > current->start && length - current->start > min_speech) {
        current->end = length;
        out.push_back(*current);
    }

    // Widen each stretch by the pad; where two are closer than twice the pad, meet halfway.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 0) out[i].start = out[i].start > pad ? out[i].start - pad : 0;
        if (i + 1 < out.size()) {
            std::size_t silence = out[i + 1].start > out[i].end ? out[i + 1].start - out[i].end : 0;
            // With a pad of 480, a gap of 600 is shared as 300 each, while a gap of 2000 gives
            // both sides the full 480.
            if (silence < 2 * pad) {
                out[i].end += silence / 2;
                out[i + 1].start -= silence / 2;
            } else {
                out[i].end = std::min(length, out[i].end + pad);
                out[i + 1].start = out[i + 1].start > pad ? out[i + 1].start - pad : 0;
            }
        } else {
            out[i].end = std::min(length, out[i].end + pad);
        }
    }
    return out;
}

std::vector<Stretch> speech_stretches(const Model& model, std::span<const float> samples,
                                      const StretchOptions& options) {
    return speech_stretches(model.probabilities(samples), samples.size(), options);
}

}  // namespace ambrel::silero

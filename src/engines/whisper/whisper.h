// The local speech engine: a Whisper model file in, text out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/whisper/encoder.h"
#include "engines/whisper/ggml_file.h"
#include "engines/whisper/model.h"
#include "engines/whisper/thread_pool.h"
#include "engines/whisper/workspace.h"
#include "engines/whisper/tokenizer.h"

namespace ambrel::whisper {

// Samples [begin, end) that hold speech.
struct SpeechSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};
using SpeechFinder = std::function<std::vector<SpeechSpan>(std::span<const float> samples)>;

inline constexpr float TEMPERATURES[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
inline constexpr double COMPRESSION_RATIO_THRESHOLD = 2.4;
inline constexpr double LOGPROB_THRESHOLD = -1.0;
inline constexpr double NO_SPEECH_THRESHOLD = 0.6;
// The fallback's hotter temperatures decoded together hold at most this much self-attention cache
// when every sample runs to its last token (long windows go in smaller batches).
inline constexpr std::size_t FALLBACK_CACHE_BYTES = std::size_t{32} << 20;

// A clip heard at most this long is encoded on a context sized to it (its length and a second's
// margin, in steps of 32 positions) in place of the whole 30 s window (0: never).
inline constexpr double FIT_CONTEXT_SECONDS = 0.0;
inline constexpr int FIT_MARGIN_POSITIONS = 50;
inline constexpr int FIT_STEP_POSITIONS = 32;
// Fewer positions than this make the model lose or repeat words of very short clips.
inline constexpr int FIT_MIN_POSITIONS = 0;

// The positions a context sized to `content_frames` mel frames takes (min_positions at least,
// n_audio_ctx at most).
int fitted_positions(int content_frames, int n_audio_ctx, int min_positions = FIT_MIN_POSITIONS);

struct TranscribeOptions {
    int beam_size = 5;
    std::string initial_prompt;  // empty: no prompt
    // The voice-activity filter: only these stretches are heard (none given: all of it). A finder is
    // asked when no stretches are given.
    std::optional<std::vector<SpeechSpan>> speech;
    SpeechFinder find_speech;
    bool temperature_fallback = true;  // retry hotter when the text degenerates
    bool skip_silence = true;          // drop windows the model judges silent
    int max_tokens = 224;
    std::uint64_t seed = 0;
    EncodeOptions encoder;       // its positions are set here, from fit_context_up_to
    double fit_context_up_to = FIT_CONTEXT_SECONDS;  // 0: always the whole window
    int fit_min_positions = FIT_MIN_POSITIONS;
};

struct Segment {
    std::string text;
    std::vector<int> tokens;
    double start = 0, end = 0;  // seconds, in the heard (filtered) audio
    double avg_logprob = 0, compression_ratio = 0, no_speech_prob = 0;
    float temperature = 0;
};

struct Transcript {
    std::vector<Segment> segments;
    std::string text;  // the segments' texts, each trimmed, joined by single spaces
};

// The no-speech rule: a window is silence when the model gives its no-speech token a probability
// above NO_SPEECH_THRESHOLD and either it is unsure of the words (average log-probability below
// LOGPROB_THRESHOLD) or the words are no words at all (nothing but punctuation and spaces).
bool silent_window(double no_speech_prob, double avg_logprob, const std::string& text);

// Keeps the speech stretches (clamped to the audio, sorted, overlaps merged), in order.
std::vector<float> keep_speech(std::span<const float> samples, std::vector<SpeechSpan> spans);
std::string join_segments(const std::vector<Segment>& segments);

class Engine {
public:
    // `path` is a model file of ours or a published checkpoint's folder (checkpoint.h). Throws ModelError
    // for one that cannot be used (std::runtime_error when it cannot be read).
    static std::unique_ptr<Engine> load(const std::string& path, int threads = default_threads());
    explicit Engine(std::shared_ptr<const Model> model, int threads = default_threads());

    // 16 kHz mono samples. One transcription at a time (calls wait for each other).
    Transcript transcribe(std::span<const float> samples, const TranscribeOptions& options = {});

    const Model& model() const { return *model_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    ThreadPool& pool() { return pool_; }

private:
    std::shared_ptr<const Model> model_;
    Tokenizer tokenizer_;
    ThreadPool pool_;
    // The encoder's activations, then the decoder's cross-attention keys and values: the same pages
    // from clip to clip, the peak the larger of the two.
    Workspace work_;
    std::mutex mu_;
};

// The local engine as a dictation calls it: the words for 16 kHz samples, beam search of width 5,
// `prompt` as the initial prompt (empty: none) and `find_speech` as the voice-activity filter
// (none: all of the audio is heard). Loads the model now; throws like Engine::load.
using LocalEngine = std::function<std::string(const std::vector<float>& samples, const std::string& prompt)>;
LocalEngine local_engine(const std::string& path, SpeechFinder find_speech = {}, int threads = default_threads());

}  // namespace ambrel::whisper

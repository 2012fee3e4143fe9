#include "engines/whisper/whisper.h"

#include <algorithm>
#include <cctype>

#include "engines/whisper/decoding.h"
#include "engines/whisper/encoder.h"
#include "engines/whisper/mel.h"

namespace ambrel::whisper {

namespace {

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    auto a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    auto b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

bool has_word(const std::string& text) {
    // Any letter or digit, or any character beyond ASCII (letters of other scripts).
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u);
    });
}

}  // namespace

int fitted_positions(int content_frames, int n_audio_ctx, int min_positions) {
    const int want = std::max(min_positions, (std::max(0, content_frames) + 1) / 2 + FIT_MARGIN_POSITIONS);
    return std::min(n_audio_ctx, (want + FIT_STEP_POSITIONS - 1) / FIT_STEP_POSITIONS * FIT_STEP_POSITIONS);
}

bool silent_window(double no_speech_prob, double avg_logprob, const std::string& text) {
    if (!(no_speech_prob > NO_SPEECH_THRESHOLD)) return false;
    return avg_logprob < LOGPROB_THRESHOLD || !has_word(text);
}

std::vector<float> keep_speech(std::span<const float> samples, std::vector<SpeechSpan> spans) {
    for (auto& s : spans) {
        s.end = std::min(s.end, samples.size());
        s.begin = std::min(s.begin, s.end);
    }
    std::sort(spans.begin(), spans.end(), [](const SpeechSpan& a, const SpeechSpan& b) { return a.begin < b.begin; });
    std::vector<float> out;
    std::size_t done = 0;  // samples before this are taken
    for (const auto& s : spans) {
        std::size_t from = std::max(s.begin, done);
        if (from >= s.end) continue;
        out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(s.end));
        done = s.end;
    }
    return out;
}

std::string join_segments(const std::vector<Segment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        std::string t = trimmed(s.text);
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return trimmed(out);
}

LocalEngine local_engine(const std::string& path, SpeechFinder find_speech, int threads) {
    std::shared_ptr<Engine> engine = Engine::load(path, threads);
    return [engine, find_speech = std::move(find_speech)](const std::vector<float>& samples, const std::string& prompt) {
        TranscribeOptions opt;
        opt.initial_prompt = prompt;
        opt.find_speech = find_speech;
        return engine->transcribe(samples, opt).text;
    };
}

std::unique_ptr<Engine> Engine::load(const std::string& path, int threads) {
    return std::make_unique<Engine>(load_model(path), threads);
}

Engine::Engine(std::shared_ptr<const Model> model, int threads)
    : model_(std::move(model)), tokenizer_(model_->vocab), pool_(threads) {}

Transcript Engine::transcribe(std::span<const float> samples, const TranscribeOptions& options) {
    std::lock_guard<std::mutex> lock(mu_);
    const Model& m = *model_;
    std::vector<float> heard;
    std::span<const float> audio = samples;
    if (options.speech || options.find_speech) {
        heard = keep_speech(samples, options.speech ? *options.speech : options.find_speech(samples));
        audio = heard;
    }
    Transcript out;
    if (audio.empty()) return out;

    const Mel mel = log_mel(audio, m.filters, m.hp.n_mels, pool_);
    const int window = 2 * m.hp.n_audio_ctx;
    std::vector<int> all_tokens;
    if (!trimmed(options.initial_prompt).empty())
        all_tokens = tokenizer_.encode(" " + trimmed(options.initial_prompt));
    std::size_t prompt_from = 0;

    EncodeOptions enc_opt = options.encoder;
    enc_opt.positions = 0;
    if (static_cast<double>(audio.size()) <= options.fit_context_up_to * SAMPLE_RATE)
        enc_opt.positions = fitted_positions(mel.content_frames, m.hp.n_audio_ctx, options.fit_min_positions);

    for (int seek = 0; seek < mel.content_frames; seek += window) {
        const int frames = std::min(window, mel.content_frames - seek);
        if (seek + window > mel.n_frames) break;
        std::vector<float> enc = encode(m, mel, seek, pool_, enc_opt, &work_);
        const std::vector<int> prompt(all_tokens.begin() + static_cast<std::ptrdiff_t>(prompt_from), all_tokens.end());

        // The first hotter temperature runs alone (it usually settles a window), then the others in
        // batches, as many together as the cache allows: each weight is read once per step for all
        // their samples, and a batch stops as soon as its first good temperature is known.
        const std::size_t positions = std::min<std::size_t>(static_cast<std::size_t>(m.hp.n_text_ctx),
                                                            prompt.size() + 4 + static_cast<std::size_t>(std::max(0, options.max_tokens)));
        const std::size_t batch = std::clamp<std::size_t>(
            FALLBACK_CACHE_BYTES / (static_cast<std::size_t>(BEST_OF) * positions * Decoder::bytes_per_position(m)), 1,
            std::size(TEMPERATURES) - 2);
        // The cross-attention keys and values and the prompt are run once for every temperature.
        WindowDecoder window_decoder(m, tokenizer_, enc, prompt, std::max(options.beam_size, BEST_OF * static_cast<int>(batch)),
                                     options.max_tokens, pool_, options.encoder.int8_attention, &work_);
        std::vector<float>().swap(enc);  // the decoder keeps its keys and values, not the encoder's output
        DecodeOptions d;
        d.beam_size = options.beam_size;
        d.max_tokens = options.max_tokens;
        d.seed = options.seed + static_cast<std::uint64_t>(seek);
        // Silence needs no hotter retry: it is dropped below.
        auto good = [&](const DecodeResult& r) {
            const std::string t = tokenizer_.decode(r.tokens);
            return silent_window(r.no_speech_prob, r.avg_logprob, t) ||
                   (compression_ratio(t) <= COMPRESSION_RATIO_THRESHOLD && r.avg_logprob >= LOGPROB_THRESHOLD);
        };
        DecodeResult r = window_decoder.decode(d);
        const std::size_t temperatures = std::size(TEMPERATURES);
        for (std::size_t i = 1; options.temperature_fallback && i < temperatures && !good(r);) {
            const std::size_t end = i == 1 ? 2 : std::min(temperatures, i + batch);
            std::vector<DecodeOptions> hot;
            for (; i < end; ++i) {
                hot.push_back(d);
                hot.back().temperature = TEMPERATURES[i];
            }
            r = window_decoder.decode_first(hot, good);
        }
        const std::string text = tokenizer_.decode(r.tokens);
        const double ratio = compression_ratio(text);
        if (options.skip_silence && silent_window(r.no_speech_prob, r.avg_logprob, text)) continue;

        Segment s;
        s.tokens = r.tokens;
        s.text = text;
        s.start = seek * 0.01;
        s.end = (seek + frames) * 0.01;
        s.avg_logprob = r.avg_logprob;
        s.compression_ratio = ratio;
        s.no_speech_prob = r.no_speech_prob;
        s.temperature = r.temperature;
        all_tokens.insert(all_tokens.end(), r.tokens.begin(), r.tokens.end());
        if (r.temperature > 0.5f) prompt_from = all_tokens.size();
        out.segments.push_back(std::move(s));
    }
    out.text = join_segments(out.segments);
    return out;
}

}  // namespace ambrel::whisper

// Transcription around the model: the speech filter, the joining of segments, the options.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include "engines/whisper/decoding.h"
#include "engines/whisper/encoder.h"
#include "engines/whisper/mel.h"
#include "support/tempdir.h"
#include "whisper/tiny_model.h"
#include "engines/whisper/whisper.h"

namespace ambrel::whisper {
namespace {

TEST(Transcribe, KeepsOnlyTheSpeechStretches) {
    std::vector<float> s(100);
    for (int i = 0; i < 100; ++i) s[static_cast<std::size_t>(i)] = static_cast<float>(i);
    auto kept = [&](std::vector<SpeechSpan> spans) {
        std::vector<float> out = keep_speech(s, std::move(spans));
        return std::vector<int>(out.begin(), out.end());
    };
    EXPECT_EQ(kept({}), std::vector<int>{});
    EXPECT_EQ(kept({{10, 13}}), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(kept({{50, 52}, {10, 12}}), (std::vector<int>{10, 11, 50, 51}));       // in order
    EXPECT_EQ(kept({{10, 13}, {11, 15}}), (std::vector<int>{10, 11, 12, 13, 14}));  // overlaps once
    EXPECT_EQ(kept({{98, 500}, {400, 600}}), (std::vector<int>{98, 99}));           // clamped to the audio
    EXPECT_EQ(kept({{7, 7}, {9, 3}}), std::vector<int>{});                            // empty and reversed
}

TEST(Transcribe, JoinsTrimmedSegmentsWithSingleSpaces) {
    std::vector<Segment> segs(4);
    segs[0].text = "  Hello there. ";
    segs[1].text = "   ";
    segs[2].text = "\tHow are you?\n";
    segs[3].text = "Fine";
    EXPECT_EQ(join_segments(segs), "Hello there. How are you? Fine");
    EXPECT_EQ(join_segments({}), "");
}

std::shared_ptr<const Model> tiny() {
    static const std::vector<std::uint8_t> bytes = test::tiny_model();
    return load_model_from(bytes.data(), bytes.size(), "tiny");
}

std::vector<float> tone(std::size_t n) {
    std::vector<float> a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f) + 0.05f * std::sin(static_cast<float>(i) * 1.3f);
    return a;
}

TEST(Transcribe, HearsOnlyWhatTheFilterLetsThrough) {
    Engine engine(tiny(), 2);
    const std::vector<float> audio = tone(16000);
    TranscribeOptions base;
    base.temperature_fallback = false;

    TranscribeOptions none = base;
    none.speech = std::vector<SpeechSpan>{};
    const Transcript silent = engine.transcribe(audio, none);
    EXPECT_TRUE(silent.segments.empty());
    EXPECT_EQ(silent.text, "");
    EXPECT_TRUE(engine.transcribe({}, base).segments.empty());

    int asked = 0;
    TranscribeOptions found = base;
    found.find_speech = [&](std::span<const float> s) {
        ++asked;
        EXPECT_EQ(s.size(), audio.size());
        return std::vector<SpeechSpan>{{4000, 8000}};
    };
    const Transcript a = engine.transcribe(audio, found);
    EXPECT_EQ(asked, 1);
    const std::vector<float> part(audio.begin() + 4000, audio.begin() + 8000);
    const Transcript b = engine.transcribe(part, base);
    ASSERT_FALSE(b.segments.empty());
    EXPECT_EQ(a.text, b.text);
    ASSERT_EQ(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < a.segments.size(); ++i) EXPECT_EQ(a.segments[i].tokens, b.segments[i].tokens);

    TranscribeOptions given = found;
    given.speech = std::vector<SpeechSpan>{{4000, 8000}};
    asked = 0;
    EXPECT_EQ(engine.transcribe(audio, given).text, b.text);
    EXPECT_EQ(asked, 0);  // given stretches are used as they are
}

TEST(Transcribe, TheDictationsEngineHearsThroughItsFilter) {
    ambrel::test::TempDir dir;
    const std::vector<std::uint8_t> bytes = test::tiny_model();
    std::ofstream(dir / "m.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    int asked = 0;
    LocalEngine local = local_engine((dir / "m.bin").string(), [&](std::span<const float>) {
        ++asked;
        return std::vector<SpeechSpan>{};
    }, 2);
    EXPECT_EQ(local(tone(8000), "Ambrel"), "");  // nothing was speech
    EXPECT_EQ(asked, 1);
    EXPECT_THROW(local_engine((dir / "absent.bin").string()), std::runtime_error);
}

TEST(Transcribe, RepetitionShowsInTheCompressionRatio) {
    std::string looped;
    for (int i = 0; i < 20; ++i) looped += "thank you for watching ";
    EXPECT_GT(compression_ratio(looped), COMPRESSION_RATIO_THRESHOLD);
    EXPECT_LT(compression_ratio("Send the draft to Maria before Thursday and ask about the budget."), COMPRESSION_RATIO_THRESHOLD);
    EXPECT_EQ(compression_ratio(""), 0.0);
}

TEST(Transcribe, FallbackSamplingIsRepeatable) {
    Engine engine(tiny(), 2);
    const std::vector<float> audio = tone(3200);
    TranscribeOptions opt;
    opt.initial_prompt = "Ambrel, Tevrin";
    const Transcript a = engine.transcribe(audio, opt);
    const Transcript b = engine.transcribe(audio, opt);
    ASSERT_FALSE(a.segments.empty());
    EXPECT_GT(a.segments[0].temperature, 0.0f);  // a random model's words are never confident
    EXPECT_EQ(a.text, b.text);
}


TEST(Transcribe, TheNoSpeechRuleDropsSilence) {
    struct Case {
        double no_speech, avg_logprob;
        const char* text;
        bool silent;
    };
    const Case cases[] = {
        {0.9, -0.3, ".", true},           // sure of a word that is no word
        {0.9, -0.3, " ... ", true},
        {0.9, -1.5, " Hello", true},      // unsure of its words
        {0.9, -0.3, " Hello", false},     // sure of real words
        {0.9, -0.3, " 42", false},
        {0.9, -0.3, " \u00e9t\u00e9", false},
        {0.3, -1.5, ".", false},          // the model hears speech
        {0.6, -1.5, ".", false},          // the threshold itself is not above it
    };
    for (const Case& c : cases)
        EXPECT_EQ(silent_window(c.no_speech, c.avg_logprob, c.text), c.silent) << c.no_speech << " " << c.avg_logprob << " '" << c.text << "'";
}

// A model that says the same at every position: the final norm gives all ones (weight 0, bias 1),
// so a token's logit is the sum of its embedding row; every row is zero but the no-speech token's,
// the full stop's and the end of text's.
std::vector<std::uint8_t> fixed_model(float no_speech_logit, float stop_logit) {
    test::TinySpec spec;
    spec.matrix_type = 1;
    const Specials sp = specials_for(spec.n_vocab);
    const std::size_t n = static_cast<std::size_t>(spec.n_state);
    spec.edit_values = [=](const std::string& name, std::vector<float>& v) {
        if (name == "decoder.ln.weight") std::fill(v.begin(), v.end(), 0.0f);
        if (name == "decoder.ln.bias") std::fill(v.begin(), v.end(), 1.0f);
        if (name != "decoder.token_embedding.weight") return;
        std::fill(v.begin(), v.end(), 0.0f);
        auto row = [&](int token, float logit) {
            std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(token) * n), n, logit / static_cast<float>(n));
        };
        row(sp.no_speech, no_speech_logit);
        row('.', stop_logit);
        row(sp.eot, stop_logit);
    };
    return test::tiny_model(spec);
}

// The same weights at any context size: every value a function of its tensor's name and index, so a
// model with fewer positions holds the first rows of the longer one's positional embedding.
std::vector<std::uint8_t> model_of_context(int n_audio_ctx) {
    test::TinySpec spec;
    spec.n_audio_ctx = n_audio_ctx;
    spec.n_state = 64;
    spec.n_head = 2;
    spec.n_layer = 2;
    spec.n_mels = 8;
    spec.matrix_type = 1;
    spec.edit_values = [](const std::string& name, std::vector<float>& v) {
        const float seed = static_cast<float>(std::hash<std::string>{}(name) % 1000);
        const bool norm = name.find("ln") != std::string::npos && name.ends_with(".weight");
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = (norm ? 1.0f : 0.0f) + 0.4f * std::sin(seed + 0.61f * static_cast<float>(i));
    };
    return test::tiny_model(spec);
}

TEST(Transcribe, AShortClipOnAFittedContextIsHeardAsByAModelOfThatContext) {
    const std::vector<std::uint8_t> full = model_of_context(300);
    std::vector<float> audio(16000);  // 1 s: 100 frames, so 50 positions and the margin
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    const int positions = fitted_positions(100, 300);
    ASSERT_EQ(positions, 128);
    const std::vector<std::uint8_t> cut = model_of_context(positions);

    Engine fitted(load_model_from(full.data(), full.size(), "full"), 2), small(load_model_from(cut.data(), cut.size(), "cut"), 2);
    TranscribeOptions fit, whole;
    fit.fit_context_up_to = 30;
    fit.skip_silence = whole.skip_silence = false;
    fit.temperature_fallback = whole.temperature_fallback = false;  // one decoding each: the point is the encoder
    whole.fit_context_up_to = 0;
    const Transcript a = fitted.transcribe(audio, fit), b = small.transcribe(audio, whole);
    ASSERT_EQ(a.segments.size(), 1u);
    ASSERT_EQ(b.segments.size(), 1u);
    EXPECT_FALSE(a.segments[0].tokens.empty());
    EXPECT_EQ(a.segments[0].tokens, b.segments[0].tokens);
    EXPECT_EQ(a.segments[0].avg_logprob, b.segments[0].avg_logprob);
    // The whole window is another computation: the fitted one is not it under another name.
    EXPECT_NE(fitted.transcribe(audio, whole).segments[0].avg_logprob, a.segments[0].avg_logprob);
}

TEST(Transcribe, FittedContextsTakeTheClipAMarginAndWholeSteps) {
    struct Case {
        int frames, min_positions, want;
    };
    for (const Case c : {Case{0, 0, 64}, {1, 0, 64}, {100, 0, 128}, {500, 0, 320}, {2900, 0, 1500}, {100, 400, 416}, {0, 2000, 1500}})
        EXPECT_EQ(fitted_positions(c.frames, 1500, c.min_positions), c.want) << c.frames << " frames, at least " << c.min_positions;
}

TEST(Transcribe, SilenceGivesNoWords) {
    struct Case {
        float no_speech_logit, stop_logit;
        bool words;
    };
    const Case cases[] = {
        {32, 16, false},  // no speech, and a confident "." then the end: nothing
        {32, 0, false},   // no speech, and no confidence in any token
        {0, 16, true},    // the same "." from a model that hears speech is kept
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = fixed_model(c.no_speech_logit, c.stop_logit);
        Engine engine(load_model_from(bytes.data(), bytes.size(), "fixed"), 2);
        const std::vector<float> audio(640, 0.0f);  // one window of the tiny model (40 ms)
        const Transcript t = engine.transcribe(audio);
        EXPECT_EQ(!t.text.empty(), c.words) << c.no_speech_logit << "/" << c.stop_logit << ": '" << t.text << "'";

        TranscribeOptions keep;
        keep.skip_silence = false;
        const Transcript all = engine.transcribe(audio, keep);
        ASSERT_EQ(all.segments.size(), 1u);
        EXPECT_EQ(all.segments[0].no_speech_prob > 0.99, c.no_speech_logit > 0);
        if (c.stop_logit > 0) {
            EXPECT_EQ(all.segments[0].text.substr(0, 1), ".");
        }
    }
}

TEST(Transcribe, EveryTemperatureDecodesAsIfItsWindowWereNew) {
    Engine engine(tiny(), 2);
    const Model& m = engine.model();
    const std::vector<float> audio = tone(640);
    const Mel mel = log_mel(audio, m.filters, m.hp.n_mels, engine.pool());
    const std::vector<float> enc = encode(m, mel, 0, engine.pool());
    const std::vector<int> prompt = engine.tokenizer().encode(" Ambrel, Tevrin");
    WindowDecoder shared(m, engine.tokenizer(), enc, prompt, BEAM_SIZE, 6, engine.pool());
    // Beam search, every sampling temperature, and beam search again after them.
    std::vector<float> temperatures(std::begin(TEMPERATURES), std::end(TEMPERATURES));
    temperatures.push_back(0.0f);
    for (float t : temperatures) {
        DecodeOptions d;
        d.max_tokens = 6;
        d.temperature = t;
        d.seed = 3;
        const DecodeResult want = decode_window(m, engine.tokenizer(), enc, prompt, d, engine.pool());
        const DecodeResult got = shared.decode(d);
        EXPECT_EQ(got.tokens, want.tokens) << "temperature " << t;
        EXPECT_EQ(got.sum_logprob, want.sum_logprob) << "temperature " << t;
        EXPECT_EQ(got.no_speech_prob, want.no_speech_prob);
    }
    DecodeOptions wide;
    wide.beam_size = BEAM_SIZE + 1;
    EXPECT_THROW(shared.decode(wide), std::invalid_argument);
}

}  // namespace
}  // namespace ambrel::whisper

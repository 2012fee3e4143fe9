// The engine against the PyTorch reference on small random models with the real vocabulary:
// mel features, encoder output, teacher-forced logits at every step and the beam search's tokens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "engines/whisper/decoder.h"
#include "engines/whisper/decoding.h"
#include "engines/whisper/encoder.h"
#include "engines/whisper/mel.h"
#include "engines/whisper/whisper.h"
#include "whisper/support.h"
#include "support/tempdir.h"

namespace ambrel::whisper {
namespace {

using test::read_array;

const char* PROMPT = "Ambrel, Tevrin, Kubernetes";
constexpr int STEPS = 12;

float max_abs_diff(const float* a, const float* b, std::size_t n) {
    float m = 0;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

std::string run_capture(const std::string& cmd, int& rc) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        rc = -1;
        return out;
    }
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    rc = pclose(p);
    return out;
}

void write_wav16(const std::filesystem::path& p, const std::vector<float>& s) {
    std::ofstream f(p, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(static_cast<std::uint32_t>(36 + s.size() * 2));
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(static_cast<std::uint32_t>(s.size() * 2));
    for (float v : s) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))));
}

class Reference : public ::testing::TestWithParam<const char*> {};

TEST_P(Reference, MatchesThePyTorchModel) {
    ASSERT_TRUE(std::filesystem::exists(test::vocab_dir() / "encoder.json"))
        << "the GPT-2 vocabulary is missing: run scripts/bootstrap";
    ambrel::test::TempDir dir;
    const std::filesystem::path out = dir.path() / GetParam();
    const std::string cmd = "PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 " + (test::source_dir() / "tests/whisper/reference/whisper_ref.py").string() +
                            " --vocab " + test::vocab_dir().string() + " --out " + out.string() + " --ftype " + GetParam() +
                            " --steps " + std::to_string(STEPS) + " --prompt '" + PROMPT + "' 2>&1";
    int rc = 0;
    std::string log = run_capture(cmd, rc);
    ASSERT_EQ(rc, 0) << "the reference failed:\n" << log;

    const nlohmann::json meta = nlohmann::json::parse(std::ifstream(out / "meta.json"));
    auto engine = Engine::load((out / "model.bin").string(), 4);
    const Model& model = engine->model();
    const std::vector<float> audio = read_array<float>(out / "audio.f32");

    // Mel features of the first window.
    const Mel mel = log_mel(audio, model.filters, model.hp.n_mels, engine->pool());
    const std::vector<float> ref_mel = read_array<float>(out / "mel.f32");
    ASSERT_EQ(mel.n_frames, meta["frames"].get<int>());
    ASSERT_EQ(ref_mel.size(), static_cast<std::size_t>(80 * CHUNK_FRAMES));
    float mel_err = 0;
    for (int m = 0; m < 80; ++m)
        for (int f = 0; f < CHUNK_FRAMES; ++f)
            mel_err = std::max(mel_err, std::fabs(mel.at(m, f) - ref_mel[static_cast<std::size_t>(m) * CHUNK_FRAMES + f]));
    EXPECT_LT(mel_err, 1e-3f);
    std::cout << GetParam() << ": mel error " << mel_err;

    // Encoder output: with fp32 products on the widened weights as close as the reference's own
    // arithmetic; with q8_0's int8 products (activations one scale per 32 values, as everyday runs
    // use) within their rounding.
    const bool q8 = std::string(GetParam()) == "q8_0";
    EncodeOptions fp32;
    fp32.int8_attention = fp32.int8_mlp = fp32.int8_scores = fp32.int8_mix = false;
    const std::vector<float> enc = encode(model, mel, 0, engine->pool(), fp32);
    const std::vector<float> ref_enc = read_array<float>(out / "encoder.f32");
    ASSERT_EQ(enc.size(), ref_enc.size());
    const float enc_err = max_abs_diff(enc.data(), ref_enc.data(), enc.size());
    EXPECT_LT(enc_err, 2e-3f);
    const std::vector<float> enc8 = encode(model, mel, 0, engine->pool());
    const float enc8_err = max_abs_diff(enc8.data(), ref_enc.data(), enc8.size());
    EXPECT_LT(enc8_err, q8 ? 0.1f : 2e-3f);
    std::cout << ", encoder error " << enc_err << " (int8 products " << enc8_err << ")";

    // The prompt as our tokenizer reads it, and the start of the decoder's input.
    const std::vector<int> prompt = engine->tokenizer().encode(std::string(" ") + PROMPT);
    EXPECT_EQ(prompt, meta["prompt"].get<std::vector<int>>());
    int sot_index = 0;
    const std::vector<int> init = initial_tokens(model, prompt, sot_index);
    ASSERT_EQ(static_cast<int>(init.size()), meta["initial"].get<int>());
    EXPECT_EQ(sot_index, meta["sot_index"].get<int>());
    EXPECT_EQ(suppressed_tokens(model, engine->tokenizer()), meta["suppressed"].get<std::vector<int>>());

    // Logits at every step, fed the reference's chosen tokens one at a time through the cache.
    const std::vector<int> tokens = read_array<int>(out / "tokens.i32");
    const std::vector<float> ref_logits = read_array<float>(out / "logits.f32");
    const int nv = model.hp.n_vocab;
    const std::size_t steps = tokens.size() - init.size() + 1;
    ASSERT_EQ(ref_logits.size(), steps * static_cast<std::size_t>(nv));
    // Fed the fp32 encoder's output with fp32 cross-attention products (and the cross-attention
    // itself in fp16), the logits are close; with the int8 products everywhere they drift by tenths on this random model, and the chosen token
    // must still agree.
    auto logit_error = [&](const std::vector<float>& audio_states, bool int8, float tolerance) {
        Decoder dec(model, audio_states, 1, static_cast<int>(tokens.size()), engine->pool(), int8, nullptr, int8);
        std::vector<Decoder::Row> rows;
        for (std::size_t i = 0; i < init.size(); ++i) rows.push_back({0, static_cast<int>(i), tokens[i]});
        std::vector<float> logits = dec.forward(rows, {static_cast<int>(init.size()) - 1});
        float worst = 0;
        for (std::size_t s = 0; s < steps; ++s) {
            const float* want = ref_logits.data() + s * static_cast<std::size_t>(nv);
            const float err = max_abs_diff(logits.data(), want, static_cast<std::size_t>(nv));
            worst = std::max(worst, err);
            EXPECT_LT(err, tolerance) << "step " << s << (int8 ? " (int8 products)" : "");
            EXPECT_EQ(std::max_element(logits.begin(), logits.end()) - logits.begin(), std::max_element(want, want + nv) - want)
                << "step " << s << (int8 ? " (int8 products)" : "");
            if (s + 1 == steps) break;
            const std::size_t pos = init.size() + s;
            logits = dec.forward({{0, static_cast<int>(pos), tokens[pos]}}, {0});
        }
        return worst;
    };
    // q8_0's decoder rows run their activations in int8 too, which moves logits by a few hundredths.
    const float logit_err = logit_error(enc, false, q8 ? 0.06f : 0.03f);
    const float logit8_err = logit_error(enc8, true, q8 ? 0.4f : 0.03f);
    std::cout << ", logit error " << logit_err << " (int8 products " << logit8_err << ") over " << steps << " steps\n";

    // The beam search picks the same tokens, and transcribe gives their text.
    const std::vector<int> best = meta["best"].get<std::vector<int>>();
    DecodeOptions opt;
    opt.max_tokens = STEPS;
    const DecodeResult r = decode_window(model, engine->tokenizer(), enc8, prompt, opt, engine->pool());
    EXPECT_EQ(r.tokens, best);

    TranscribeOptions topt;
    topt.initial_prompt = PROMPT;
    topt.max_tokens = STEPS;
    topt.temperature_fallback = false;
    topt.skip_silence = false;
    const Transcript t = engine->transcribe(audio, topt);
    ASSERT_EQ(t.segments.size(), 1u);
    EXPECT_EQ(t.segments[0].tokens, best);
    EXPECT_EQ(t.text, join_segments(t.segments));

    // The command line prints what the engine hears with its everyday options.
    if (const char* cli = std::getenv("AMBREL_CLI"); cli && std::string(GetParam()) == "q8_0") {
        write_wav16(out / "speech.wav", audio);
        int crc = 0;
        std::string printed = run_capture(std::string(cli) + " transcribe --local " + (out / "speech.wav").string() + " --model " +
                                              (out / "model.bin").string() + " --threads 2 2>&1",
                                          crc);
        EXPECT_EQ(crc, 0) << printed;
        std::vector<float> pcm;
        for (float v : audio) pcm.push_back(static_cast<float>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767)) / 32768.0f);
        const std::string want = engine->transcribe(pcm).text;
        EXPECT_EQ(printed, want + "\n");
        std::cout << "cli heard: " << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Reference, ::testing::Values("f16", "q8_0"));

}  // namespace
}  // namespace ambrel::whisper

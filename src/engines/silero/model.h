// Our forward pass of the Silero 16 kHz voice-activity model: one speech probability per
// 512-sample window (32 ms), with the recurrent state carried from window to window.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/silero/onnx.h"

namespace ambrel::silero {

inline constexpr const char* MODEL_FILE = "silero_vad_16k_op15.onnx";
inline constexpr int RATE = 16000;
inline constexpr int WINDOW = 512;  // new samples per reading
inline constexpr int CONTEXT = 64;  // samples of the previous window in front of each one
inline constexpr int HIDDEN = 128;  // LSTM state size

// What carries from one window to the next: the LSTM's h and c, and the last CONTEXT samples.
struct State {
    std::array<float, HIDDEN> h{};
    std::array<float, HIDDEN> c{};
    std::array<float, CONTEXT> context{};
};

class Model {
  public:
    // Reads the weights from the ONNX file; throws std::runtime_error naming what is wrong.
    static Model load(const std::filesystem::path& file);
    static Model from_bytes(std::string_view onnx_bytes);

    // One reading: the speech probability of WINDOW new samples; updates the state.
    float step(State& state, std::span<const float, WINDOW> window) const;
    // One reading per WINDOW samples from a fresh state, the tail padded with zeros.
    std::vector<float> probabilities(std::span<const float> samples) const;

  private:
    struct Conv {
        int in = 0, out = 0, stride = 1;
        std::vector<float> weight;  // [out][in][3]
        std::vector<float> bias;    // [out]
    };
    explicit Model(std::map<std::string, Tensor> tensors);

    std::vector<float> basis_;  // [2 * 129][256]: real rows, then imaginary rows
    std::array<Conv, 4> encoder_;
    std::vector<float> w_ih_, w_hh_;  // [4 * HIDDEN][HIDDEN], gates i, f, g, o
    std::vector<float> bias_;         // b_ih + b_hh, [4 * HIDDEN]
    std::vector<float> out_weight_;   // [HIDDEN]
    float out_bias_ = 0;
};

}  // namespace ambrel::silero

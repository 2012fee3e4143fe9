/*
 * Runs a small speech-detection network on plain float arrays: Fourier magnitudes, four
 * convolutions with ReLU, one LSTM cell and a sigmoid output. The constructor moves the named
 * tensors out of the ONNX map and checks their shapes, which lets step index the buffers without
 * further checks. step only reads the weights; what it remembers goes into the caller's State,
 * which must come back with the next window in order. probabilities does this for a whole
 * recording, starting from zeros.
 */
#include "engines/silero/model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ambrel::silero {

namespace {

constexpr int FFT = 256;                          // STFT frame length
constexpr int HOP = 128;                          // STFT hop
constexpr int BINS = FFT / 2 + 1;                 // 129 magnitudes per frame
constexpr int INPUT = CONTEXT + WINDOW;           // 576 samples go into the network per reading
constexpr int PADDED = INPUT + CONTEXT;           // reflect-padded by 64 on the right
// 640 padded samples less one frame of 256 leave 384, or 3 hops of 128; with the first frame that
// makes 4.
constexpr int FRAMES = (PADDED - FFT) / HOP + 1;  // 4
constexpr int KERNEL = 3;
constexpr int GATES = 4 * HIDDEN;
// The widest side of the encoder layers, their input of BINS channels. It sizes the stack buffers
// in step, so it must grow with the channel table in the constructor.
constexpr int MAX_CHANNELS = 129;

// The kernels below also get an AVX2/FMA build, picked at load time where the CPU has it.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define AMBREL_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define AMBREL_SIMD_CLONES
#endif

// The reduction allows the additions to be reordered, so the last bits may differ between CPU
// builds.
float dot(const float* a, const float* b, int n) {
    float s = 0;
#pragma omp simd reduction(+ : s)
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// y[r] = dot(w + r * n, x) for `rows` rows; four rows at a time, so that the reductions
// run side by side instead of waiting on one another.
AMBREL_SIMD_CLONES void matvec(const float* w, const float* x, int rows, int n, float* y) {
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* w0 = w + r * n;
        const float* w1 = w0 + n;
        const float* w2 = w1 + n;
        const float* w3 = w2 + n;
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
#pragma omp simd reduction(+ : s0, s1, s2, s3)
        for (int i = 0; i < n; ++i) {
            s0 += w0[i] * x[i];
            s1 += w1[i] * x[i];
            s2 += w2[i] * x[i];
            s3 += w3[i] * x[i];
        }
        y[r] = s0;
        y[r + 1] = s1;
        y[r + 2] = s2;
        y[r + 3] = s3;
    }
    // Takes the rows left over when the count is not a multiple of 4. The calls here pass 64, 128
    // or 512 rows, which leave none.
    for (; r < rows; ++r) y[r] = dot(w + r * n, x, n);
}

// y[r * 4 + t] = dot(w + r * n, x[t]) for four columns: each weight row is read once for all
// of them (the weights, not the arithmetic, are what costs).
AMBREL_SIMD_CLONES void matmul4(const float* w, const float* const* x, int rows, int n, float* y) {
    const float* x0 = x[0];
    const float* x1 = x[1];
    const float* x2 = x[2];
    const float* x3 = x[3];
    for (int r = 0; r < rows; ++r) {
        const float* wr = w + r * n;
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
#pragma omp simd reduction(+ : s0, s1, s2, s3)
        for (int i = 0; i < n; ++i) {
            s0 += wr[i] * x0[i];
            s1 += wr[i] * x1[i];
            s2 += wr[i] * x2[i];
            s3 += wr[i] * x3[i];
        }
        y[r * 4] = s0;
        y[r * 4 + 1] = s1;
        y[r * 4 + 2] = s2;
        y[r * 4 + 3] = s3;
    }
}

// The two-column form of matmul4, with y laid out as [row][column] in the same way. The second
// encoder layer needs it, as its stride of 2 turns four time steps into two.
AMBREL_SIMD_CLONES void matmul2(const float* w, const float* const* x, int rows, int n, float* y) {
    const float* x0 = x[0];
    const float* x1 = x[1];
    for (int r = 0; r < rows; ++r) {
        const float* wr = w + r * n;
        float s0 = 0, s1 = 0;
#pragma omp simd reduction(+ : s0, s1)
        for (int i = 0; i < n; ++i) {
            s0 += wr[i] * x0[i];
            s1 += wr[i] * x1[i];
        }
        y[r * 2] = s0;
        y[r * 2 + 1] = s1;
    }
}

// y[r * cols + t] = dot(w + r * n, x[t]) for 1, 2 or 4 columns.
void matmul(const float* w, const float* const* x, int cols, int rows, int n, float* y) {
    switch (cols) {
        case 1:
            matvec(w, x[0], rows, n, y);
            break;
        case 2:
            matmul2(w, x, rows, n, y);
            break;
        case 4:
            matmul4(w, x, rows, n, y);
            break;
        // The layers produce 4, 2, 1 and 1 time steps, so another count means that the stride
        // table or FRAMES was changed without a matching kernel.
        default:
            throw std::logic_error("matmul: " + std::to_string(cols) + " columns");
    }
}

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

std::string shape_text(const std::vector<std::int64_t>& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
    return s + "]";
}

// Each name may be taken only once. The data is moved out while the entry and its dims stay
// behind, so a second call would pass the shape check and return an empty vector.
std::vector<float> take(std::map<std::string, Tensor>& tensors, const std::string& name,
                        const std::vector<std::int64_t>& dims) {
    auto it = tensors.find(name);
    if (it == tensors.end()) throw std::runtime_error("the model has no tensor " + name);
    if (it->second.dims != dims)
        throw std::runtime_error("tensor " + name + " has the shape " + shape_text(it->second.dims) +
                                 ", expected " + shape_text(dims));
    return std::move(it->second.data);
}

}  // namespace

Model Model::load(const std::filesystem::path& file) {
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined gives false instead of a
    // filesystem exception, and ends in the same message.
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error("the voice-activity model " + file.string() + " is missing");
    // Kept outside the try, because these errors already carry the file name and would otherwise
    // show it twice.
    auto tensors = read_initializers(file);
    try {
        return Model(std::move(tensors));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

Model Model::from_bytes(std::string_view onnx_bytes) {
    return Model(parse_initializers(onnx_bytes));
}

Model::Model(std::map<std::string, Tensor> tensors) {
    basis_ = take(tensors, "model.stft.forward_basis_buffer", {2 * BINS, 1, FFT});
    // Neighbouring entries are one layer's input and output widths, so each output feeds the next
    // layer. The last must equal HIDDEN, because step passes it straight to the LSTM.
    const int channels[5] = {BINS, 128, 64, 64, 128};
    const int strides[4] = {1, 2, 2, 1};
    for (int l = 0; l < 4; ++l) {
        std::string prefix = "model.encoder." + std::to_string(l) + ".reparam_conv.";
        Conv& c = encoder_[static_cast<std::size_t>(l)];
        c.in = channels[l];
        c.out = channels[l + 1];
        c.stride = strides[l];
        c.weight = take(tensors, prefix + "weight", {c.out, c.in, KERNEL});
        c.bias = take(tensors, prefix + "bias", {c.out});
    }
    w_ih_ = take(tensors, "model.decoder.rnn.weight_ih", {GATES, HIDDEN});
    w_hh_ = take(tensors, "model.decoder.rnn.weight_hh", {GATES, HIDDEN});
    bias_ = take(tensors, "model.decoder.rnn.bias_ih", {GATES});
    std::vector<float> b_hh = take(tensors, "model.decoder.rnn.bias_hh", {GATES});
    // step would only ever add the two biases together, so they are summed once here.
    for (int j = 0; j < GATES; ++j) bias_[static_cast<std::size_t>(j)] += b_hh[static_cast<std::size_t>(j)];
    out_weight_ = take(tensors, "model.decoder.decoder.2.weight", {1, HIDDEN, 1});
    out_bias_ = take(tensors, "model.decoder.decoder.2.bias", {1})[0];
}

float Model::step(State& state, std::span<const float, WINDOW> window) const {
    // The previous window's tail, the new samples, then a mirror of the end (the edge itself not repeated).
    float x[PADDED];
    std::copy(state.context.begin(), state.context.end(), x);
    std::copy(window.begin(), window.end(), x + CONTEXT);
    // x[576] takes x[574], x[577] takes x[573], and so on to x[639], which takes x[511].
    for (int j = 0; j < CONTEXT; ++j) x[INPUT + j] = x[INPUT - 2 - j];
    // Safe to overwrite now that the old context is in x; the new one is x[512] to x[575], the
    // last 64 real samples without the mirrored ones.
    std::copy(x + INPUT - CONTEXT, x + INPUT, state.context.begin());

    // Magnitude spectrum, [channel][frame]: the 258 basis rows against the 4 frames.
    float a[MAX_CHANNELS * FRAMES];
    float b[MAX_CHANNELS * FRAMES];
    float spectrum[2 * BINS * FRAMES];
    const float* frames[FRAMES];
    for (int t = 0; t < FRAMES; ++t) frames[t] = x + t * HOP;
    matmul(basis_.data(), frames, FRAMES, 2 * BINS, FFT, spectrum);
    for (int k = 0; k < BINS * FRAMES; ++k) {
        float re = spectrum[k];
        // Rows are [bin][frame], so the imaginary half starts 129 * 4 = 516 floats later: bin 2 in
        // frame 1 is index 9, its partner 525.
        float im = spectrum[BINS * FRAMES + k];
        a[k] = std::sqrt(re * re + im * im);
    }

    // Encoder: conv(k=3, pad 1) + ReLU as the weights against gathered columns, one per output step.
    float* in = a;
    float* out = b;
    int length = FRAMES;
    float columns[FRAMES][MAX_CHANNELS * KERNEL];
    float sums[MAX_CHANNELS * FRAMES];
    for (const Conv& c : encoder_) {
        // The 2 is one step of padding on each side. From 4 steps, strides 1, 2, 2, 1 give 4, 2, 1
        // and 1.
        int out_length = (length + 2 - KERNEL) / c.stride + 1;
        const float* cols[FRAMES];
        for (int t = 0; t < out_length; ++t) {
            for (int i = 0; i < c.in; ++i) {
                for (int k = 0; k < KERNEL; ++k) {
                    // With stride 2, step 0 reads positions -1, 0, 1 and step 1 reads 1, 2, 3;
                    // positions outside the input count as zero.
                    int pos = t * c.stride + k - 1;
                    // A column is ordered by channel, then kernel position, like a weight row, so
                    // a single dot product sums over both.
                    columns[t][i * KERNEL + k] = (pos >= 0 && pos < length) ? in[i * length + pos] : 0.0f;
                }
            }
            cols[t] = columns[t];
        }
        matmul(c.weight.data(), cols, out_length, c.out, c.in * KERNEL, sums);
        for (int o = 0; o < c.out; ++o) {
            for (int t = 0; t < out_length; ++t)
                out[o * out_length + t] =
                    std::max(c.bias[static_cast<std::size_t>(o)] + sums[o * out_length + t], 0.0f);
        }
        // The output becomes the next layer's input, and the old input buffer is reused. After the
        // loop, in points to the last layer's output.
        std::swap(in, out);
        length = out_length;
    }
    // One time step is left: in[0..HIDDEN) is the LSTM input.

    float gates[GATES];
    float recurrent[GATES];
    matvec(w_ih_.data(), in, GATES, HIDDEN, gates);
    matvec(w_hh_.data(), state.h.data(), GATES, HIDDEN, recurrent);
    // bias_ already holds the input and recurrent biases together.
    for (int j = 0; j < GATES; ++j) gates[j] += bias_[static_cast<std::size_t>(j)] + recurrent[j];
    float relu_h[HIDDEN];
    for (int j = 0; j < HIDDEN; ++j) {
        // The 512 sums are four slices of 128 in the order i, f, g, o; this order must match the
        // weight rows.
        float i = sigmoid(gates[j]);
        float f = sigmoid(gates[HIDDEN + j]);
        float g = std::tanh(gates[2 * HIDDEN + j]);
        float o = sigmoid(gates[3 * HIDDEN + j]);
        // f scales the old cell value and i the new candidate. h is computed from this new c, so
        // the order matters.
        float c = f * state.c[static_cast<std::size_t>(j)] + i * g;
        float h = o * std::tanh(c);
        state.c[static_cast<std::size_t>(j)] = c;
        state.h[static_cast<std::size_t>(j)] = h;
        // Only the copy for the output layer is cut at zero; the state keeps the signed h for the
        // next window.
        relu_h[j] = std::max(h, 0.0f);
    }
    return sigmoid(out_bias_ + dot(out_weight_.data(), relu_h, HIDDEN));
}

std::vector<float> Model::probabilities(std::span<const float> samples) const {
    State state;
    std::vector<float> out;
    // Rounds up: 1000 samples give 2 readings. Empty input gives an empty result without running
    // the network.
    out.reserve((samples.size() + WINDOW - 1) / WINDOW);
    for (std::size_t pos = 0; pos < samples.size(); pos += WINDOW) {
        std::size_t n = std::min<std::size_t>(WINDOW, samples.size() - pos);
        if (n == WINDOW) {
            out.push_back(step(state, std::span<const float, WINDOW>(samples.data() + pos, WINDOW)));
        } else {
            // Starts as zeros, so the tail is padded: for 1000 samples, 488 are copied and 24 stay
            // zero.
            std::array<float, WINDOW> last{};
            std::copy_n(samples.data() + pos, n, last.begin());
            out.push_back(step(state, last));
        }
    }
    return out;
}

}  // namespace ambrel::silero

// The layer arithmetic shared by the encoder and the decoder.
#pragma once

#include "engines/whisper/model.h"
#include "engines/whisper/thread_pool.h"

namespace ambrel::whisper {

struct WideOptions {
    int lda = 0;              // floats from one row of X to the next (0: W.cols)
    bool accumulate = false;  // Y += the product instead of Y = the product
    bool transposed = false;  // Y is written as its transpose, [W.rows x M]
    // W is a kernel-3 convolution over C = W.cols / 3 channels, column c*3 + j for channel c and tap
    // j: tap j reads the C floats from X row t + j*C on, so the windows overlap in X (a padded,
    // position-major input with lda = stride * C) and need no unfolded copy.
    bool conv_taps = false;
    // A q8_0 W meets X quantised to int8 blocks (see quantize_rows_u8) in integer products, in place of
    // fp32 BLAS on widened weights. Not for convolutions.
    bool int8 = false;
};

// Y[M x W.rows] = X[M x W.cols] * W^T (+ bias), weights widened to fp32 tile by tile and multiplied
// with BLAS: the path for many rows (the encoder, the cross-attention keys and values).
void linear_wide(ThreadPool& pool, const float* x, int m, const Matrix& w, const float* bias, float* y,
                 const WideOptions& options = {});

// Gives back the calling thread's buffers of the int8 products (a few MB), once a run of them ends.
void release_product_scratch();

// Converts rows r0..r1 of a weight matrix to fp32 (dst has (r1-r0) * cols values).
void widen_rows(const Matrix& w, int r0, int r1, float* dst);

void layer_norm(const float* x, int m, int n, const Norm& norm, float* y);
void gelu(float* x, std::size_t n);
// Softmax of one row in place.
void softmax(float* x, int n);

}  // namespace ambrel::whisper

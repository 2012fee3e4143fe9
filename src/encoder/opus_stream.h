// The upload encoder: a recording becomes Ogg Opus bytes while the key is held, on a worker
// thread fed through a queue; when Opus cannot be made, callers send WAV.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encoder/ogg_opus.h"

namespace ambrel {

inline constexpr double FINISH_TIMEOUT = 5.0;
inline constexpr int WARM_SAMPLES = 1600;

class Encoder;

// One dictation's encoding.
class OpusStream {
public:
    ~OpusStream();
    OpusStream(const OpusStream&) = delete;
    OpusStream& operator=(const OpusStream&) = delete;

    // Queues a block; cheap enough for the audio callback; ignored once finished.
    void feed(const std::vector<float>& block);
    void feed(const float* samples, std::size_t n);
    // The recording was thrown away: the worker stops without producing anything.
    void abort();
    // The Ogg bytes of everything fed, or none when the encoder failed or took too long.
    std::optional<std::string> finish(double timeout = FINISH_TIMEOUT);
    // True when born finished (the encoder had failed before).
    bool inert() const { return !state_; }

private:
    friend class Encoder;
    struct State;
    explicit OpusStream(std::shared_ptr<State> state);
    static void work(std::shared_ptr<State> st);

    std::shared_ptr<State> state_;  // none when inert
    std::atomic<bool> closed_{false};
};

// The module state `_ok` and how streams are made.
class Encoder {
public:
    explicit Encoder(MakeWriter make = make_ogg_opus_writer);
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // True unless an encoding has failed.
    bool available() const;
    // Unknown (nothing encoded yet), true or false.
    std::optional<bool> ok() const;
    std::unique_ptr<OpusStream> stream();
    // Loads the codec before the first dictation by encoding 100 ms of silence; only while `_ok` is unknown.
    void warm();

private:
    friend class OpusStream;
    MakeWriter make_;
    // 0 unknown, 1 an encoding succeeded, -1 one failed (then every later stream is inert).
    std::shared_ptr<std::atomic<int>> ok_;
};

// The process's encoder.
Encoder& ENCODER();
inline bool available() { return ENCODER().available(); }
inline void warm() { ENCODER().warm(); }

}  // namespace ambrel

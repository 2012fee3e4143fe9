// What a dictation needs of the microphone and the transcriber: narrow interfaces,
// so that the pipeline runs against recording fakes in tests.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/reply.h"

namespace ambrel {

// 20 ms of 16 kHz mono float audio (320 samples).
using Block = std::vector<float>;
inline constexpr int BLOCK = 320;

struct Recording {
    std::vector<float> samples;  // pre-roll and every block since, before any gain
    double secs = 0;             // pre-roll included
    double peak = 0;             // largest absolute sample after key-down (pre-roll not counted)
};

// The always-open microphone.
class MicPort {
public:
    virtual ~MicPort() = default;
    // Key-down: the pre-roll blocks, or nothing when no microphone can be opened.
    virtual std::optional<std::vector<Block>> start() = 0;
    virtual Recording stop() = 0;
    // Snapshot copy of the blocks recorded so far (pre-roll first).
    virtual std::vector<Block> blocks() = 0;
    // The learned gain for this microphone; throws when it cannot be read.
    virtual double learned_gain() = 0;
    // Folds a recording's level (before the gain) into the learned level; returns the new level.
    virtual double learn(const std::vector<float>& samples) = 0;
    // The gain a level would give.
    virtual double gain_for(double level) = 0;
    // Keeps the recording in that account's folder.
    virtual void save(const std::vector<float>& samples, const std::string& uid, const std::string& tok) = 0;
    virtual void play_start_tone() = 0;
    virtual void play_stop_tone() = 0;
};

// A transcription handed back at once by finish(); server() waits for the reply.
class Result {
public:
    virtual ~Result() = default;
    virtual Reply server(double timeout = 60.0) = 0;
    double t0 = 0;  // wall-clock time it was made
};

// The local model's files are not on this machine (yet).
class ModelMissing : public std::runtime_error {
public:
    explicit ModelMissing(std::string model)
        : std::runtime_error("model " + model + " is not installed"), model_(std::move(model)) {}
    const std::string& model() const { return model_; }

private:
    std::string model_;
};

class TranscriberPort {
public:
    virtual ~TranscriberPort() = default;
    // Key-down with the pre-roll (already multiplied by the gain).
    virtual void begin(const std::vector<Block>& preroll) = 0;
    virtual void feed(const Block& block) = 0;
    // Handed over; empty samples mean "thrown away". Never blocks.
    virtual std::shared_ptr<Result> finish(std::vector<float> samples, const std::string& tok) = 0;
    // The local engine's raw words; throws ModelMissing.
    virtual std::string local(const std::vector<float>& samples) = 0;
};

}  // namespace ambrel

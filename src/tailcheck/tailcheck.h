// At key-up: had the person already stopped talking? Then the post-roll need not be recorded.
// Only reads audio already recorded; every doubt answers "still talking".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/silero/stretches.h"

namespace ambrel::tailcheck {

inline constexpr int RATE = 16000;         // samples per second
inline constexpr double LOOK = 1.0;        // seconds before key-up that are examined
inline constexpr double LAST = 0.2;        // seconds before key-up that must be free of speech
inline constexpr double SPEECH = 0.03;     // this much speech in the last LAST seconds: still talking
inline constexpr float THRESHOLD = 0.35f;  // speech probability threshold
inline constexpr int WINDOW = 512;         // samples per detector reading (32 ms)
inline constexpr int MIN_SPEECH_MS = 60;
inline constexpr int MIN_SILENCE_MS = 100;
inline constexpr int SPEECH_PAD_MS = 0;

// The speech-stretch options of the check.
silero::StretchOptions stretch_options();

// Why the check answers as it does, for one run of samples and its readings.
struct Verdict {
    bool finished = false;      // no speech in the last LAST seconds
    double talking_s = 0;       // speech-stretch time inside the last LAST seconds
    float loudest_reading = 0;  // the highest reading whose window ends inside them
};
// The judgement itself: x is the audio before key-up (at most LOOK seconds), probs its
// readings. Throws std::invalid_argument when the readings do not match x.
Verdict examine(const std::vector<float>& x, const std::vector<float>& probs);

}  // namespace ambrel::tailcheck

namespace ambrel {

class TailCheck {
  public:
    // One reading per WINDOW samples of x (the tail padded with zeros), from a fresh state.
    using Readings = std::function<std::vector<float>(const std::vector<float>& x)>;
    // Loads the detector; throws when it cannot.
    using Loader = std::function<Readings()>;

    explicit TailCheck(Loader load);
    ~TailCheck();
    TailCheck(const TailCheck&) = delete;
    TailCheck& operator=(const TailCheck&) = delete;

    // The loader of the Silero model in `model_file`.
    static Loader silero(std::filesystem::path model_file);

    // Loads the detector on a background thread and returns at once. Only the first call loads.
    void warm();
    // Waits for warm's thread to end (for tests and an orderly exit).
    void wait_warm();
    bool loaded() const;

    // True when the last LAST seconds before key-up hold no speech. `blocks` is the recording
    // so far, pre-roll first. False when talking, when there is too little to judge, when the
    // detector is not loaded, or when it fails.
    bool finished_before(const std::vector<std::vector<float>>& blocks) const;

  private:
    Loader load_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Readings> detector_;  // published once by warm
    bool warming_ = false;
    std::thread warm_thread_;
};

}  // namespace ambrel

// The always-open microphone: a 700 ms pre-roll ring, recordings handed block by block to the
// dictation, a nanny that reopens a lost device, the tones, the learned gain and kept recordings.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/backend.h"
#include "core/settings.h"
#include "dictation/ports.h"

namespace ambrel {

inline constexpr int PREROLL = 35;            // blocks: the last 700 ms
inline constexpr double NANNY_SECS = 3.0;     // between the nanny's passes
inline constexpr double SILENT_SECS = 2.0;    // no block for this long: the device is lost
inline constexpr double FALLBACK_RETRY = 15.0;
inline constexpr int QUICK_RETRIES = 5;       // reopen every pass until this many failed in a row
inline constexpr double SLOW_RETRY = 30.0;
inline constexpr double RESERVE_SECS = 60.0;  // recording room made at start, so blocks rarely allocate

// Runs `write` with the account's folder while the account store's guard is held, or not at all
// when (uid, tok) is no longer the signed-in pair.
using AccountGuard = std::function<void(const std::string& uid, const std::string& tok,
                                        const std::function<void(const std::filesystem::path& folder)>& write)>;

struct MicOptions {
    AudioBackend* backend = nullptr;  // the PortAudio layer when none
    Settings* settings = nullptr;     // required: "mic", "sounds", "mic_levels"
    AccountGuard guard;               // for save
    std::function<double()> now;      // monotonic seconds; the real clock when empty
    std::function<std::time_t()> wall;  // names the kept recordings; the real clock when empty
    bool nanny = true;                // start the nanny thread (tests run its passes by hand)
};

class Mic final : public MicPort {
public:
    using OnBlock = std::function<void(const Block&)>;
    using OnProblem = std::function<void(const std::string&)>;

    Mic(OnBlock on_block, OnProblem on_problem, MicOptions options);
    ~Mic() override;
    Mic(const Mic&) = delete;
    Mic& operator=(const Mic&) = delete;

    // (Re)opens the stream: the chosen microphone, else the default one. True when a stream runs.
    bool open();
    void close();
    // A stream exists, runs, and its latest block came less than 2 s ago.
    bool ok();

    std::optional<std::vector<Block>> start() override;
    Recording stop() override;
    std::vector<Block> blocks() override;
    // RMS of the latest recorded block, for the bar.
    float level() const { return level_.load(); }
    bool recording() const { return recording_.load(); }

    double learned_gain() override;
    double learn(const std::vector<float>& samples) override;
    double gain_for(double level) override;
    void save(const std::vector<float>& samples, const std::string& uid, const std::string& tok) override;
    void play_start_tone() override;
    void play_stop_tone() override;

    std::vector<std::pair<int, std::string>> list_mics();
    // The chosen microphone's name, else the default input's, else "no microphone".
    std::string current_mic_name();
    // Makes the audio layer see newly plugged devices; only while no stream is open.
    bool rescan_devices();
    // One pass of the nanny (its thread runs one every NANNY_SECS).
    void nanny_pass();

    bool fallback() const { return fallback_.load(); }
    int failures() const { return failures_.load(); }

private:
    void on_audio(const float* x, std::size_t n, bool late);
    void on_full_block(const float* x, bool late);
    std::string level_key();
    std::string default_name();
    void play(double freq);
    void nanny_loop();
    double now() const { return now_(); }

    OnBlock on_block_;
    OnProblem on_problem_;
    AudioBackend& backend_;
    Settings& settings_;
    AccountGuard guard_;
    std::function<double()> now_;
    std::function<std::time_t()> wall_;

    std::recursive_mutex lock_;  // opening and closing
    std::unique_ptr<InputStream> stream_;
    std::atomic<bool> has_stream_{false};
    std::atomic<int> failures_{0};
    std::atomic<bool> fallback_{false};
    std::atomic<double> last_block_{0};

    std::mutex rec_lock_;  // the recording fields and the ring
    std::array<float, static_cast<std::size_t>(PREROLL * BLOCK)> ring_{};
    std::size_t ring_head_ = 0;  // next write position
    std::size_t ring_len_ = 0;   // samples held
    std::atomic<bool> recording_{false};
    std::vector<float> rec_;
    double secs_ = 0;
    double peak_ = 0;
    int late_ = 0;
    Block scratch_;  // the block handed to on_block, reused
    // The audio layer may hand over part blocks (after an overflow); they are gathered into
    // whole 320-sample blocks here (the audio thread only).
    std::array<float, static_cast<std::size_t>(BLOCK)> part_{};
    std::size_t part_len_ = 0;
    bool part_late_ = false;
    std::atomic<float> level_{0};

    // Nanny state (its thread only, or the test calling nanny_pass).
    double next_retry_ = 0;
    double fallback_retry_ = 0;
    int device_count_ = -1;
    bool was_ok_ = true;

    std::mutex nanny_lock_;
    std::condition_variable nanny_wake_;
    bool stopping_ = false;
    std::thread nanny_;
};

}  // namespace ambrel

#include "audio/mic.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/levels.h"
#include "audio/mic_list.h"
#include "audio/recordings.h"
#include "audio/tones.h"
#include "core/health.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timers.h"

#if defined(__linux__)
#endif

namespace ambrel {

namespace {

std::vector<Block> split_blocks(const std::vector<float>& x) {
    std::vector<Block> out;
    out.reserve(x.size() / BLOCK + 1);
    for (std::size_t at = 0; at < x.size(); at += BLOCK)
        out.emplace_back(x.begin() + static_cast<std::ptrdiff_t>(at),
                         x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), at + BLOCK)));
    return out;
}

}  // namespace

Mic::Mic(OnBlock on_block, OnProblem on_problem, MicOptions o)
    : on_block_(std::move(on_block)),
      on_problem_(std::move(on_problem)),
      backend_(o.backend ? *o.backend : portaudio_backend()),
      settings_(*o.settings),
      guard_(std::move(o.guard)),
      now_(o.now ? std::move(o.now) : std::function<double()>(monotonic_now)),
      wall_(o.wall ? std::move(o.wall) : std::function<std::time_t()>([] { return std::time(nullptr); })) {
    if (!on_block_) on_block_ = [](const Block&) {};
    if (!on_problem_) on_problem_ = [](const std::string&) {};
    scratch_.reserve(BLOCK * 4);
    device_count_ = backend_.live_device_count();
    if (o.nanny) nanny_ = std::thread([this] { nanny_loop(); });
}

Mic::~Mic() {
    {
        std::lock_guard<std::mutex> g(nanny_lock_);
        stopping_ = true;
    }
    nanny_wake_.notify_all();
    if (nanny_.joinable()) nanny_.join();
    close();
}

std::vector<std::pair<int, std::string>> Mic::list_mics() {
    return ambrel::list_mics(backend_.devices());
}

std::string Mic::default_name() {
    try {
        int d = backend_.default_input();
        for (const auto& dev : backend_.devices())
            if (dev.index == d) return dev.name;
    } catch (...) {
    }
    return "";
}

std::string Mic::current_mic_name() {
    std::string chosen = settings_.get_string("mic");
    if (!chosen.empty()) return chosen;
    std::string def = default_name();
    return def.empty() ? "no microphone" : def;
}

std::string Mic::level_key() {
    std::string chosen = settings_.get_string("mic");
    if (!chosen.empty()) return chosen;
    std::string def = default_name();
    return def.empty() ? "default" : def;
}

bool Mic::open() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    close();
    part_len_ = 0;  // no callback runs now
    part_late_ = false;
    std::string chosen = settings_.get_string("mic");
    int found = -1;
    if (!chosen.empty()) {
        try {
            for (const auto& [index, name] : list_mics())
                if (name == chosen) {
                    found = index;
                    break;
                }
        } catch (...) {
            log("mic (chosen) failed:", describe_current_exception());
        }
        if (found < 0 && !fallback_) {
            log("chosen mic not found; using the default mic");
            note("mic", true, "default (chosen mic not found)");
        }
    }
    std::vector<std::string> tries;
    if (found >= 0) tries.push_back("chosen");
    tries.push_back("default");
    for (const std::string& which : tries) {
        try {
            int device = which == "chosen" ? found : backend_.default_input();
            if (device < 0) throw std::runtime_error("there is no default input device");
            stream_ = backend_.open_input(
                device, [this](const float* x, std::size_t n, bool late) { on_audio(x, n, late); });
            has_stream_ = true;
            last_block_ = now();
            failures_ = 0;
            {
                std::lock_guard<std::mutex> r(rec_lock_);
                late_ = 0;
            }
            bool was_fallback = fallback_;
            fallback_ = !chosen.empty() && which == "default";
            if (fallback_ && !was_fallback) fallback_retry_ = now() + FALLBACK_RETRY;
            if (which == "default" && found >= 0) {
                log("chosen mic would not open; using the default mic");
                note("mic", true, "default (chosen mic would not open)");
            } else if (!fallback_) {
                note("mic", true, current_mic_name());
            }
            return true;
        } catch (...) {
            stream_.reset();
            has_stream_ = false;
            log("mic (" + which + ") failed:", describe_current_exception());
        }
    }
    ++failures_;
    note("mic", false, "could not open the microphone");
    return false;
}

void Mic::close() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    stream_.reset();  // stops the stream: no callback runs after this
    has_stream_ = false;
}

bool Mic::ok() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return stream_ && stream_->active() && now() - last_block_.load() < SILENT_SECS;
}

void Mic::on_audio(const float* x, std::size_t n, bool late) {
    last_block_ = now();
    part_late_ = part_late_ || late;
    while (n > 0) {
        if (part_len_ == 0 && n >= static_cast<std::size_t>(BLOCK)) {
            on_full_block(x, part_late_);
            part_late_ = false;
            x += BLOCK;
            n -= BLOCK;
            continue;
        }
        std::size_t take = std::min(n, static_cast<std::size_t>(BLOCK) - part_len_);
        std::copy(x, x + take, part_.begin() + static_cast<std::ptrdiff_t>(part_len_));
        part_len_ += take;
        x += take;
        n -= take;
        if (part_len_ == static_cast<std::size_t>(BLOCK)) {
            on_full_block(part_.data(), part_late_);
            part_late_ = false;
            part_len_ = 0;
        }
    }
}

void Mic::on_full_block(const float* x, bool late) {
    constexpr std::size_t n = BLOCK;
    std::lock_guard<std::mutex> g(rec_lock_);
    bool rec = recording_.load();
    if (late && rec) ++late_;
    for (std::size_t i = 0; i < n; ++i) {
        ring_[ring_head_] = x[i];
        ring_head_ = (ring_head_ + 1) % ring_.size();
    }
    ring_len_ = std::min(ring_.size(), ring_len_ + n);
    if (!rec) return;
    rec_.insert(rec_.end(), x, x + n);
    double sum = 0, peak = peak_;
    for (std::size_t i = 0; i < n; ++i) {
        sum += double(x[i]) * x[i];
        peak = std::max(peak, std::fabs(double(x[i])));
    }
    peak_ = peak;
    level_ = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
    secs_ += static_cast<double>(n) / 16000.0;
    scratch_.assign(x, x + n);
    on_block_(scratch_);
}

std::optional<std::vector<Block>> Mic::start() {
    if (!ok() && !open()) return std::nullopt;
    std::lock_guard<std::mutex> g(rec_lock_);
    rec_.clear();
    rec_.reserve(static_cast<std::size_t>(RESERVE_SECS * 16000));
    // The ring in time order, whole blocks only.
    std::size_t held = ring_len_ - ring_len_ % BLOCK;
    std::size_t from = (ring_head_ + ring_.size() - held) % ring_.size();
    for (std::size_t i = 0; i < held; ++i) rec_.push_back(ring_[(from + i) % ring_.size()]);
    peak_ = 0;
    secs_ = static_cast<double>(held) / 16000.0;
    level_ = 0;
    recording_ = true;
    return split_blocks(rec_);
}

Recording Mic::stop() {
    Recording r;
    int late = 0;
    {
        std::lock_guard<std::mutex> g(rec_lock_);
        recording_ = false;
        r.samples = std::move(rec_);
        rec_ = {};
        r.secs = secs_;
        r.peak = peak_;
        // The next recording's pre-roll starts afresh: it never repeats the end of this one.
        ring_len_ = 0;
        late = late_;
        late_ = 0;
    }
    if (late > 0) log(strf("mic: %d blocks arrived late during that recording", late));
    return r;
}

std::vector<Block> Mic::blocks() {
    std::vector<float> copy;
    {
        std::lock_guard<std::mutex> g(rec_lock_);
        copy = rec_;
    }
    return split_blocks(copy);
}

double Mic::learned_gain() {
    return ambrel::learned_gain(settings_, level_key());
}

double Mic::learn(const std::vector<float>& samples) {
    return ambrel::learn(settings_, samples, level_key());
}

double Mic::gain_for(double level) {
    return ambrel::gain_for(level);
}

void Mic::save(const std::vector<float>& samples, const std::string& uid, const std::string& tok) {
    try {
        if (!guard_) throw std::runtime_error("no account store to keep recordings in");
        std::time_t when = wall_();
        guard_(uid, tok, [&](const std::filesystem::path& folder) { keep_recording(folder, samples, when); });
    } catch (...) {
        log("save recording failed:", describe_current_exception());
    }
}

void Mic::play(double freq) {
    if (!settings_.get_bool("sounds", true)) return;
    try {
        backend_.play(make_tone(freq));
    } catch (...) {
        log("sound failed:", describe_current_exception());
    }
}

void Mic::play_start_tone() {
    play(TONE_START);
}
void Mic::play_stop_tone() {
    play(TONE_STOP);
}

bool Mic::rescan_devices() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (stream_) return false;
    try {
        backend_.rescan();
        return true;
    } catch (...) {
        log("device rescan failed:", describe_current_exception());
        return false;
    }
}

void Mic::nanny_pass() {
    if (!has_stream_ && failures_ == 0) return;  // not opened yet
    double t = now();
    if (!recording_) {
        int live = backend_.live_device_count();
        if (live != device_count_) {
            device_count_ = live;
            {
                std::lock_guard<std::recursive_mutex> g(lock_);
                close();
                rescan_devices();
            }
            log("recording devices changed; reopening the mic");
            open();
            return;
        }
        if (fallback_ && t >= fallback_retry_) {
            fallback_retry_ = t + FALLBACK_RETRY;
            std::string chosen = settings_.get_string("mic");
            bool listed = false;
            try {
                for (const auto& m : list_mics()) listed = listed || m.second == chosen;
            } catch (...) {
            }
            if (listed) {
                log("the chosen mic is back; switching to it");
                open();
            }
            return;
        }
    }
    if (ok()) {
        if (!was_ok_) on_problem_("");
        was_ok_ = true;
        return;
    }
    if (was_ok_) on_problem_("Mic lost");
    was_ok_ = false;
    if (t >= next_retry_) {
        log("mic silent or gone; reopening");
        open();
        next_retry_ = failures_ < QUICK_RETRIES ? now() : now() + SLOW_RETRY;
    }
}

void Mic::nanny_loop() {
#if defined(__linux__)
    set_thread_name("mic-nanny");
#endif
    std::unique_lock<std::mutex> g(nanny_lock_);
    for (;;) {
        if (nanny_wake_.wait_for(g, std::chrono::duration<double>(NANNY_SECS), [&] { return stopping_; }))
            return;
        g.unlock();
        try {
            nanny_pass();
        } catch (...) {
            log("mic nanny:", describe_current_exception());
        }
        g.lock();
    }
}

}  // namespace ambrel

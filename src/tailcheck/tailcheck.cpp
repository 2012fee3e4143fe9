/*
 * Judges from the last second of a recording whether speech had already ended when the key came
 * up. warm loads a detector on a background thread, tries it on silence and publishes it under
 * mutex_; until then, and after a failed load, finished_before answers false. finished_before
 * joins the newest blocks into one run of samples and hands it with its readings to examine, which
 * wants both the speech stretches and the single readings to be quiet. A failure on either path is
 * logged and leaves the answer at "still talking".
 */
#include "tailcheck/tailcheck.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "engines/silero/model.h"

namespace ambrel::tailcheck {

silero::StretchOptions stretch_options() {
    silero::StretchOptions o;
    o.threshold = THRESHOLD;
    o.min_speech_ms = MIN_SPEECH_MS;
    o.min_silence_ms = MIN_SILENCE_MS;
    o.speech_pad_ms = SPEECH_PAD_MS;
    return o;
}

Verdict examine(const std::vector<float>& x, const std::vector<float>& probs) {
    const std::size_t look = static_cast<std::size_t>(LOOK * RATE);
    const std::size_t last = static_cast<std::size_t>(LAST * RATE);
    if (x.size() < last || x.size() > look)
        throw std::invalid_argument(strf("%zu samples to examine", x.size()));
    // Rounds up, so a partly filled last window has its own reading: 16000 samples are 31.25
    // windows and need 32 readings.
    if (probs.size() != (x.size() + WINDOW - 1) / WINDOW)
        throw std::invalid_argument(strf("%zu readings for %zu samples", probs.size(), x.size()));
    const std::size_t cut_at = x.size() - last;
    Verdict v;

    // First way of asking: the speech stretches that reach into the last LAST seconds.
    std::size_t talking = 0;
    for (const silero::Stretch& s : silero::speech_stretches(probs, x.size(), stretch_options())) {
        std::size_t from = std::max(cut_at, s.start);
        if (s.end > from) talking += s.end - from;
    }
    v.talking_s = static_cast<double>(talking) / RATE;

    // Second way: each reading whose window ends past the cut, so that a word just begun counts.
    for (std::size_t i = 0; i < probs.size(); ++i) {
        // With 16000 samples the cut is at 12800 and readings 25 to 31 are looked at; a window
        // that the cut falls inside counts too.
        if ((i + 1) * WINDOW > cut_at) v.loudest_reading = std::max(v.loudest_reading, probs[i]);
    }
    // 0.03 s is 480 samples, so less stretch time than that passes, but one reading at THRESHOLD
    // is enough to answer "still talking".
    v.finished = v.talking_s < SPEECH && v.loudest_reading < THRESHOLD;
    return v;
}

}  // namespace ambrel::tailcheck

namespace ambrel {

namespace {

using namespace tailcheck;

constexpr std::size_t LOOK_SAMPLES = static_cast<std::size_t>(LOOK * RATE);  // 16000
constexpr std::size_t ERROR_CUT = 120;

// The last LOOK seconds of the recording as one run of samples.
std::vector<float> last_second(const std::vector<std::vector<float>>& blocks) {
    // Walks back over whole blocks until they hold enough; the excess is then cut from the front,
    // so the newest samples stay. A short recording gives fewer than LOOK_SAMPLES.
    std::size_t first = blocks.size();
    std::size_t total = 0;
    while (first > 0 && total < LOOK_SAMPLES) total += blocks[--first].size();
    std::vector<float> x;
    x.reserve(total);
    for (std::size_t i = first; i < blocks.size(); ++i) x.insert(x.end(), blocks[i].begin(), blocks[i].end());
    if (x.size() > LOOK_SAMPLES) x.erase(x.begin(), x.end() - static_cast<std::ptrdiff_t>(LOOK_SAMPLES));
    return x;
}

std::vector<float> checked_readings(const TailCheck::Readings& readings, const std::vector<float>& x) {
    std::vector<float> probs = readings(x);
    std::size_t expected = (x.size() + WINDOW - 1) / WINDOW;
    if (probs.size() != expected)
        throw std::runtime_error(
            strf("the detector gave %zu readings for %zu windows", probs.size(), expected));
    for (float p : probs) {
        // std::max in examine passes over a NaN, so without this test a broken reading would count
        // as quiet.
        if (!std::isfinite(p)) throw std::runtime_error("the detector gave a reading that is not a number");
    }
    return probs;
}

}  // namespace

TailCheck::TailCheck(Loader load) : load_(std::move(load)) {}

TailCheck::~TailCheck() {
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // program, so it is joined first.
    wait_warm();
}

TailCheck::Loader TailCheck::silero(std::filesystem::path model_file) {
    return [file = std::move(model_file)]() -> Readings {
        auto model = std::make_shared<const silero::Model>(silero::Model::load(file));
        return [model](const std::vector<float>& x) { return model->probabilities(x); };
    };
}

void TailCheck::warm() {
    std::lock_guard lock(mutex_);
    // warming_ is not reset, so a failed load is not tried again.
    if (warming_) return;
    warming_ = true;
    auto not_available = [] {
        log("voice detector not available, the 0.4 s after key-up are always recorded:",
            cut(describe_current_exception(), ERROR_CUT));
    };
    try {
        warm_thread_ = std::thread([this, not_available] {
            try {
                Readings readings = load_();
                if (!readings) throw std::runtime_error("the detector loader gave nothing");
                // One run over a second of silence, so that the first key-up does not pay for it.
                std::vector<float> silence(LOOK_SAMPLES, 0.0f);
                silero::speech_stretches(checked_readings(readings, silence), silence.size(),
                                         stretch_options());
                auto published = std::make_shared<const Readings>(std::move(readings));
                std::lock_guard publish(mutex_);
                detector_ = std::move(published);
            } catch (...) {
                not_available();
            }
        });
    } catch (...) {
        not_available();  // no thread to load it on
    }
}

void TailCheck::wait_warm() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined outside it: the thread needs mutex_ itself to
        // publish the detector, and joining with the lock held could wait for ever.
        t = std::move(warm_thread_);
    }
    if (t.joinable()) t.join();
}

bool TailCheck::loaded() const {
    std::lock_guard lock(mutex_);
    return detector_ != nullptr;
}

bool TailCheck::finished_before(const std::vector<std::vector<float>>& blocks) const {
    std::shared_ptr<const Readings> detector;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the detector alive and lets it run without holding mutex_.
        detector = detector_;
    }
    if (!detector || blocks.empty()) return false;
    try {
        std::vector<float> x = last_second(blocks);
        // Half of LOOK_SAMPLES is 8000, which also keeps x above the 3200 samples that examine
        // demands.
        if (x.size() < LOOK_SAMPLES / 2) return false;  // too little to judge
        return examine(x, checked_readings(*detector, x)).finished;
    } catch (...) {
        log("voice detector failed, the 0.4 s after key-up are recorded:",
            cut(describe_current_exception(), ERROR_CUT));
        return false;
    }
}

}  // namespace ambrel

/*
 * Encodes float blocks on a detached thread while the caller goes on recording. A stream and its
 * thread share one State: feed, abort and finish push onto its queue under the lock, and work pops
 * items in order until it meets a marker. finish then waits on the same condition variable until
 * the thread sets done. A verdict shared by the encoder and its streams starts at 0; once it is
 * -1, stream() hands out inert objects whose calls do nothing.
 */
#include "encoder/opus_stream.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include "core/log.h"
#include "core/text.h"

#if defined(__linux__)
#endif

namespace ambrel {

namespace {

enum class Marker { END, ABORT };
using Item = std::variant<std::vector<float>, Marker>;

void name_this_thread(const char* name) { set_thread_name(name); }

}  // namespace

struct OpusStream::State {
    MakeWriter make;
    std::shared_ptr<std::atomic<int>> ok;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Item> q;
    bool done = false;  // the worker has ended
    std::optional<std::string> data;
};

OpusStream::OpusStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

OpusStream::~OpusStream() {
    // A stream dropped without finish is a recording thrown away.
    if (state_ && !closed_) abort();
}

void OpusStream::feed(const std::vector<float>& block) {
    feed(block.data(), block.size());
}

void OpusStream::feed(const float* samples, std::size_t n) {
    if (!state_ || closed_) return;
    // Copied before the lock is taken, so the allocation does not hold up the worker and the
    // caller may reuse its buffer on return.
    std::vector<float> copy(samples, samples + n);
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->q.emplace_back(std::move(copy));
    }
    state_->wake.notify_one();
}

void OpusStream::abort() {
    if (!state_ || closed_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->q.emplace_back(Marker::ABORT);
    }
    state_->wake.notify_one();
}

std::optional<std::string> OpusStream::finish(double timeout) {
    // The exchange lets only the first of abort and finish queue a marker; a second finish returns
    // none at once.
    if (!state_ || closed_.exchange(true)) return std::nullopt;
    std::unique_lock<std::mutex> g(state_->lock);
    state_->q.emplace_back(Marker::END);
    state_->wake.notify_one();
    auto bound = std::chrono::duration<double>(std::max(0.0, timeout));
    // The wait releases the lock, which the worker needs to store its result. The predicate also
    // covers a worker that ended before the wait began.
    if (!state_->wake.wait_for(g, bound, [&] { return state_->done; })) return std::nullopt;
    // Still empty when the encoding threw, so a failure reaches the caller as none although done
    // is set.
    return std::move(state_->data);
}

void OpusStream::work(std::shared_ptr<State> st) {
    name_this_thread("opus");
    bool aborted = false;
    try {
        // Created inside the try, so a codec that cannot be set up also turns the verdict to -1.
        std::unique_ptr<SampleWriter> out = st->make();
        std::vector<float> clipped;
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> g(st->lock);
                st->wake.wait(g, [&] { return !st->q.empty(); });
                item = std::move(st->q.front());
                st->q.pop_front();
            }
            if (auto* m = std::get_if<Marker>(&item)) {
                if (*m == Marker::ABORT) aborted = true;
                break;
            }
            auto& block = std::get<std::vector<float>>(item);
            clipped.resize(block.size());
            // Only NaN differs from itself, and clamp would let it through: NaN becomes 0, 1.5
            // becomes 1.
            std::transform(block.begin(), block.end(), clipped.begin(),
                           [](float x) { return x != x ? 0.0f : std::clamp(x, -1.0f, 1.0f); });
            out->write(clipped.data(), clipped.size());
        }
        if (aborted) {
            try {
                out.reset();  // closing after an abort may fail; nothing is wanted from it
            } catch (...) {
            }
        } else {
            std::string bytes = out->close();
            std::lock_guard<std::mutex> g(st->lock);
            st->data = std::move(bytes);
            int unknown = 0;
            // Changes 0 to 1 only, so a -1 left by another stream stays.
            st->ok->compare_exchange_strong(unknown, 1);
        }
    } catch (...) {
        if (!aborted) {
            st->ok->store(-1);
            log("opus encoder unavailable, sending wav:", cut(describe_current_exception(), 80));
        }
    }
    {
        // Reached on success, abort and failure alike, and after data is stored, so whoever sees
        // done also sees the result.
        std::lock_guard<std::mutex> g(st->lock);
        st->done = true;
    }
    st->wake.notify_all();
}

Encoder::Encoder(MakeWriter make) : make_(std::move(make)), ok_(std::make_shared<std::atomic<int>>(0)) {}

bool Encoder::available() const {
    return ok_->load() != -1;
}

std::optional<bool> Encoder::ok() const {
    int v = ok_->load();
    if (v == 0) return std::nullopt;
    return v == 1;
}

std::unique_ptr<OpusStream> Encoder::stream() {
    if (!available()) return std::unique_ptr<OpusStream>(new OpusStream(nullptr));
    auto st = std::make_shared<OpusStream::State>();
    st->make = make_;
    st->ok = ok_;
    // Plain new, because make_unique cannot reach the private constructor.
    std::unique_ptr<OpusStream> s(new OpusStream(st));
    // The worker owns its state: a late worker after a timed-out finish ends on its own.
    std::thread(&OpusStream::work, st).detach();
    return s;
}

void Encoder::warm() {
    if (ok_->load() != 0) return;
    auto s = stream();
    std::vector<float> silence(WARM_SAMPLES, 0.0f);
    s->feed(silence);
    // Blocks until the silence is encoded, for at most FINISH_TIMEOUT; the bytes are dropped and
    // only the verdict matters.
    s->finish();
}

Encoder& ENCODER() {
    static Encoder e;
    return e;
}

}  // namespace ambrel

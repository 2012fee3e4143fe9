#include "audio/x11/pulse_sources.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <set>

#include "core/log.h"

namespace ambrel {

namespace {

struct Query {
    PulseSnapshot snap;
    bool server_done = false, list_done = false, failed = false;
};

void on_state(pa_context* c, void* user) {
    auto* q = static_cast<Query*>(user);
    pa_context_state_t st = pa_context_get_state(c);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) q->failed = true;
}

void on_server(pa_context*, const pa_server_info* info, void* user) {
    auto* q = static_cast<Query*>(user);
    if (info && info->default_source_name) q->snap.default_source = info->default_source_name;
    q->server_done = true;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* q = static_cast<Query*>(user);
    if (eol != 0) {
        q->list_done = true;
        return;
    }
    if (!info) return;
    PulseSource s;
    s.name = info->name ? info->name : "";
    s.description = info->description && *info->description ? info->description : s.name;
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->snap.sources.push_back(std::move(s));
}

}  // namespace

std::optional<PulseSnapshot> pulse_sources(double timeout) {
    pa_mainloop* ml = pa_mainloop_new();
    if (!ml) return std::nullopt;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "Ambrel");
    Query q;
    std::optional<PulseSnapshot> out;
    if (ctx) {
        pa_context_set_state_callback(ctx, on_state, &q);
        if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
            bool asked = false;
            while (!q.failed && std::chrono::steady_clock::now() < end) {
                if (!asked && pa_context_get_state(ctx) == PA_CONTEXT_READY) {
                    pa_operation* a = pa_context_get_server_info(ctx, on_server, &q);
                    pa_operation* b = pa_context_get_source_info_list(ctx, on_source, &q);
                    if (a) pa_operation_unref(a);
                    if (b) pa_operation_unref(b);
                    if (!a || !b) break;
                    asked = true;
                }
                if (q.server_done && q.list_done) {
                    out = q.snap;
                    break;
                }
                // Wait at most 50 ms for the server, so the deadline is kept.
                pa_mainloop_prepare(ml, 50000);
                pa_mainloop_poll(ml);
                pa_mainloop_dispatch(ml);
            }
            pa_context_disconnect(ctx);
        }
        pa_context_unref(ctx);
    }
    pa_mainloop_free(ml);
    return out;
}

std::vector<PulseSource> recordable(const PulseSnapshot& snapshot) {
    std::vector<PulseSource> out;
    std::set<std::string> taken;
    for (const auto& s : snapshot.sources) {
        if (s.monitor || s.name.empty() || !taken.insert(s.description).second) continue;
        out.push_back(s);
    }
    return out;
}

// ---- the watch ----

struct PulseWatch::State {
    pa_threaded_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;
    std::atomic<bool> alive{false};
    std::atomic<int> changes{0};
    std::set<uint32_t> mics;  // the server's thread only
};

namespace {

// The microphones there at the start: known, not a change.
void on_listed(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* s = static_cast<PulseWatch::State*>(user);
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) s->mics.insert(info->index);
}

void on_known(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* s = static_cast<PulseWatch::State*>(user);
    if (eol != 0 || !info) return;
    if (info->monitor_of_sink == PA_INVALID_INDEX && s->mics.insert(info->index).second) ++s->changes;
}

void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* user) {
    auto* s = static_cast<PulseWatch::State*>(user);
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
        // Only a microphone counts: ask what the new source is.
        if (pa_operation* o = pa_context_get_source_info_by_index(c, index, on_known, s)) pa_operation_unref(o);
    } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (s->mics.erase(index)) ++s->changes;
    }
}

void on_watch_state(pa_context* c, void* user) {
    auto* s = static_cast<PulseWatch::State*>(user);
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(c, on_event, s);
            if (pa_operation* o = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
                pa_operation_unref(o);
            if (pa_operation* o = pa_context_get_source_info_list(c, on_listed, s)) pa_operation_unref(o);
            s->alive = true;
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            s->alive = false;
            break;
        default:
            break;
    }
}

}  // namespace

PulseWatch::PulseWatch() : s_(std::make_shared<State>()) {
    s_->ml = pa_threaded_mainloop_new();
    if (!s_->ml) return;
    s_->ctx = pa_context_new(pa_threaded_mainloop_get_api(s_->ml), "Ambrel device watch");
    if (!s_->ctx) return;
    pa_context_set_state_callback(s_->ctx, on_watch_state, s_.get());
    if (pa_context_connect(s_->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(s_->ml) < 0) log("device watch: the sound server's event thread did not start");
}

PulseWatch::~PulseWatch() {
    if (s_->ml) pa_threaded_mainloop_stop(s_->ml);
    if (s_->ctx) {
        pa_context_disconnect(s_->ctx);
        pa_context_unref(s_->ctx);
    }
    if (s_->ml) pa_threaded_mainloop_free(s_->ml);
}

bool PulseWatch::alive() const {
    return s_->alive.load();
}

int PulseWatch::changes() const {
    return s_->changes.load();
}

}  // namespace ambrel

#include "speech/transcriber.h"

#include <chrono>

#include "core/dictionary.h"
#include "core/health.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timers.h"
#include "encoder/wav.h"
#include "server/contract.h"

namespace ambrel {

namespace {

class UploadResult final : public Result {
  public:
    std::shared_future<Reply> pending;  // invalid when nothing was sent

    Reply server(double timeout) override {
        Reply r;
        if (!pending.valid()) {
            r.status = reply_status::ERROR;
            r.detail = "nothing was sent";
            return r;
        }
        auto bound = std::chrono::duration<double>(std::max(0.0, timeout));
        if (pending.wait_for(bound) != std::future_status::ready) {
            r.status = reply_status::SERVER_ERROR;
            r.detail = strf("no answer in %ds", static_cast<int>(timeout));
            return r;
        }
        try {
            return pending.get();
        } catch (...) {
            r.status = reply_status::ERROR;
            r.detail = cut(describe_current_exception(), 120);
            return r;
        }
    }
};

// "Kind" of "Kind: message".
std::string kind_of_current_exception() {
    std::string d = describe_current_exception();
    auto colon = d.find(':');
    return colon == std::string::npos ? d : d.substr(0, colon);
}

}  // namespace

Transcriber::Transcriber(TranscriberOptions options)
    : o_(std::move(options)),
      encoder_(o_.encoder ? *o_.encoder : ENCODER()),
      pool_(o_.pool ? *o_.pool : POOL()) {}

std::string Transcriber::setting_model() const {
    std::string name = o_.settings->get_string("model", DEFAULT_MODEL);
    return name.empty() ? DEFAULT_MODEL : name;
}

std::string Transcriber::model_name() const {
    std::lock_guard<std::mutex> g(model_lock_);
    return model_name_;
}

void Transcriber::begin(const std::vector<Block>& preroll) {
    if (o_.warm) pool_.post(o_.warm);
    std::optional<ScreenWordsPort::Handle> words;
    if (o_.screen) {
        try {
            words = o_.screen->begin();
        } catch (...) {
            log("screen words: not asked:", kind_of_current_exception());
        }
    }
    std::shared_ptr<OpusStream> stream;
    if (encoder_.available()) {
        stream = encoder_.stream();
        for (const Block& b : preroll) stream->feed(b);
    }
    {
        std::lock_guard<std::mutex> g(busy_lock_);
        recording_ = true;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (stream_) stream_->abort();  // a begin without finish: that recording was dropped
    stream_ = std::move(stream);
    words_ = words;
}

void Transcriber::feed(const Block& block) {
    std::lock_guard<std::mutex> g(lock_);
    if (stream_) stream_->feed(block);
}

std::shared_ptr<Result> Transcriber::finish(std::vector<float> samples, const std::string& tok) {
    std::shared_ptr<OpusStream> stream;
    std::optional<ScreenWordsPort::Handle> words;
    {
        std::lock_guard<std::mutex> g(lock_);
        stream = std::move(stream_);
        stream_.reset();
        words = words_;
        words_.reset();
    }
    auto result = std::make_shared<UploadResult>();
    result->t0 = wall_now();
    if (samples.empty()) {
        if (stream) stream->abort();
        {
            std::lock_guard<std::mutex> g(busy_lock_);
            recording_ = false;
        }
        idle_.notify_all();
        return result;
    }
    {
        std::lock_guard<std::mutex> g(busy_lock_);
        recording_ = false;
        ++uploads_;
    }
    auto task = std::make_shared<std::packaged_task<Reply()>>(
        [this, stream, words, tok, samples = std::move(samples)]() -> Reply {
            struct Done {
                Transcriber* t;
                ~Done() { t->upload_done(); }
            } done{this};
            auto t0 = std::chrono::steady_clock::now();
            std::optional<std::string> ogg;
            if (stream) ogg = stream->finish(FINISH_TIMEOUT);
            std::string data, kind, ctype;
            if (ogg) {
                data = std::move(*ogg);
                kind = "ogg";
                ctype = contract::AUDIO_OGG;
            } else {
                data = wav(samples);
                kind = "wav";
                ctype = contract::AUDIO_WAV;
            }
            auto wait_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            std::string header;
            if (o_.screen && words) {
                try {
                    std::vector<std::string> found = o_.screen->take(*words);
                    if (!found.empty()) header = o_.screen->header(found);
                } catch (...) {
                    log("screen words: not taken:", kind_of_current_exception());
                }
            }
            bool ai = o_.settings->get_bool("ai", true);
            double secs = static_cast<double>(samples.size()) / 16000.0;
            Reply reply = o_.upload(data, ctype, ai, secs, tok, header);
            reply.note += strf(" [%zu KB %s, encode wait %lld ms]", data.size() / 1024, kind.c_str(),
                               static_cast<long long>(wait_ms));
            return reply;
        });
    result->pending = task->get_future().share();
    // A job dropped at shutdown never runs: its Done guard never existed, so count it here.
    struct Dropped {
        Transcriber* t;
        std::shared_ptr<std::packaged_task<Reply()>> task;
        bool ran = false;
        ~Dropped() {
            if (!ran) t->upload_done();
        }
    };
    auto guard = std::make_shared<Dropped>(Dropped{this, task});
    pool_.post([guard] {
        guard->ran = true;
        (*guard->task)();
    });
    return result;
}

void Transcriber::upload_done() {
    {
        std::lock_guard<std::mutex> g(busy_lock_);
        --uploads_;
    }
    idle_.notify_all();
}

void Transcriber::ensure_model() {
    std::string name = setting_model();
    std::lock_guard<std::mutex> g(model_lock_);
    if (model_ && model_name_ == name) return;
    if (model_missing_ && *model_missing_ == name) throw ModelMissing(name);
    auto file = local_model(o_.models_dir, name);
    if (file && o_.load) {
        auto t0 = std::chrono::steady_clock::now();
        try {
            Engine e = o_.load(name, *file);
            if (!e) throw std::runtime_error("the engine gave no model");
            model_ = std::move(e);
            model_name_ = name;
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            log(strf("local model %s loaded in %.1fs", name.c_str(), took));
            note("local", true, name);
            return;
        } catch (...) {
            log("local model load failed:", cut(describe_current_exception(), 120));
        }
    }
    model_missing_ = name;
    note("local", false, "not installed yet");
    throw ModelMissing(name);
}

std::string Transcriber::local(const std::vector<float>& samples) {
    ensure_model();
    std::vector<std::string> lines = o_.dictionary ? o_.dictionary() : std::vector<std::string>{};
    std::string prompt;
    for (const std::string& n : dictionary_names(lines)) prompt += (prompt.empty() ? "" : ", ") + n;
    std::lock_guard<std::mutex> g(model_lock_);
    return trim(model_(samples, prompt));
}

bool Transcriber::prefetch() {
    std::lock_guard<std::mutex> one(prefetch_lock_);
    std::string name = setting_model();
    auto ready = [&] {
        {
            std::lock_guard<std::mutex> g(model_lock_);
            model_missing_.reset();
        }
        note("local", true, name + " ready");
        return true;
    };
    if (local_model(o_.models_dir, name)) return ready();
    {
        // Never at the moment of a dictation: the download would compete with its upload.
        std::unique_lock<std::mutex> g(busy_lock_);
        idle_.wait(g, [&] { return !recording_ && uploads_ == 0; });
    }
    auto t0 = std::chrono::steady_clock::now();
    try {
        fetch_model(o_.models_dir, o_.downloads ? o_.downloads() : std::string(), name, o_.fetch);
    } catch (...) {
        log("offline model fetch failed (will retry):", cut(describe_current_exception(), 100));
        // Until it comes, the board says the model is not on this machine, not merely unused.
        note("local", false, "not installed yet");
        return false;
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    log(strf("offline model %s fetched in %.0fs", name.c_str(), took));
    return ready();
}

}  // namespace ambrel

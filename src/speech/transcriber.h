// The transcriber: encodes each dictation while the key is held, uploads it at key-up on the
// pool, and runs the local engine when the server cannot be used; fetches the engine's model.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/health.h"
#include "core/settings.h"
#include "dictation/ports.h"
#include "encoder/opus_stream.h"
#include "speech/models.h"
#include "speech/pool.h"
#include "speech/screen_port.h"

namespace ambrel {

// The server's transcription request (the API client's `transcribe`).
using Upload = std::function<Reply(const std::string& data, const std::string& ctype, bool ai, double secs,
                                   const std::string& tok, const std::string& screen)>;
// A loaded local model: the words for 16 kHz samples, decoded with beam search of width
// LOCAL_BEAM and the voice filter on; an empty prompt means no prompt at all.
using Engine = std::function<std::string(const std::vector<float>& samples, const std::string& prompt)>;
// Loads a model from its file on this machine (never the network); throws on failure.
using Loader = std::function<Engine(const std::string& name, const std::filesystem::path& file)>;

inline constexpr int LOCAL_BEAM = 5;
inline constexpr int LOCAL_THREADS = 8;
inline constexpr double SERVER_TIMEOUT = 60.0;

struct TranscriberOptions {
    Settings* settings = nullptr;            // required: "ai", "model"
    Upload upload;                           // required
    std::function<void()> warm;              // the server client's warm-up; none: nothing to warm
    ScreenWordsPort* screen = nullptr;       // none: no screen words
    Loader load;                             // none: the local engine is not available
    Fetch fetch;                             // how model files are downloaded
    std::function<std::string()> downloads;  // the downloads address (the server's base + "/downloads")
    std::filesystem::path models_dir;        // the data folder's "models"
    std::function<std::vector<std::string>()> dictionary;  // the account's Dictionary lines
    Encoder* encoder = nullptr;                            // the process's when none
    Pool* pool = nullptr;                                  // POOL() when none
};

class Transcriber final : public TranscriberPort {
  public:
    explicit Transcriber(TranscriberOptions options);
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    void begin(const std::vector<Block>& preroll) override;
    void feed(const Block& block) override;
    std::shared_ptr<Result> finish(std::vector<float> samples, const std::string& tok) override;
    std::string local(const std::vector<float>& samples) override;

    // Loads the model named in the settings unless it is loaded; throws ModelMissing.
    void ensure_model();
    // Fetches the model's files when they are missing (never while a dictation records or
    // uploads); true when they are there. Safe to call repeatedly and from several threads.
    bool prefetch();

    std::string model_name() const;
    // What the model is doing (a download's share from its growing file): for the status lines.
    ModelState model_state() const;

  private:
    void set_phase(ModelState::Phase phase, const std::string& model, const std::string& why = "");
    std::string setting_model() const;
    void upload_done();

    TranscriberOptions o_;
    Encoder& encoder_;
    Pool& pool_;

    std::mutex lock_;  // stream_ and words_ (begin/feed/finish)
    std::shared_ptr<OpusStream> stream_;
    std::optional<ScreenWordsPort::Handle> words_;

    mutable std::mutex model_lock_;  // loading and running the local model
    Engine model_;
    std::string model_name_;
    std::optional<std::string> model_missing_;

    std::mutex busy_lock_;  // a dictation is recording or uploading: no fetch starts
    std::condition_variable idle_;
    bool recording_ = false;
    int uploads_ = 0;
    std::mutex prefetch_lock_;

    mutable std::mutex state_lock_;  // the fields below, apart from the model's own lock
    ModelState state_;
    std::filesystem::path part_;  // the download's temporary file while downloading
    std::uint64_t part_size_ = 0;
};

}  // namespace ambrel

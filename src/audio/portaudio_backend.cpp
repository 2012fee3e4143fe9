// The PortAudio audio layer. PortAudio's header is reached only here; what it needs of the
// operating system beneath it is in sound_system.h (x11/, win32/).
#include <portaudio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "audio/backend.h"
#include "audio/mic_list.h"
#include "audio/noise_filter.h"
#include "audio/quiet_stderr.h"
#include "audio/sound_system.h"

#if defined(AMBREL_HAVE_PULSE)
#include "audio/x11/pulse_sources.h"
#endif

namespace ambrel {

namespace {

constexpr double RATE = 16000.0;
// Three 320-sample blocks per callback (the microphone cuts them apart again): through the sound
// server's ALSA plug-in every callback wakes two threads, and 60 ms still lets the end-of-speech
// check see a pause well within its 160 ms.
constexpr unsigned long FRAMES = 960;

std::string pa_error(const char* what, PaError e) {
    return std::string(what) + ": " + Pa_GetErrorText(e);
}

class PaInput final : public InputStream {
  public:
    PaInput(std::recursive_mutex& pa_lock, BlockFn fn) : pa_lock_(pa_lock), fn_(std::move(fn)) {}
    ~PaInput() override {
        std::lock_guard<std::recursive_mutex> g(pa_lock_);
        if (!stream_) return;
        QuietStderr quiet;
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
    PaInput(const PaInput&) = delete;
    PaInput& operator=(const PaInput&) = delete;

    bool active() override {
        std::lock_guard<std::recursive_mutex> g(pa_lock_);
        return stream_ && Pa_IsStreamActive(stream_) == 1;
    }

    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<PaInput*>(user);
        if (input)
            self->fn_(static_cast<const float*>(input), frames,
                      (flags & (paInputOverflow | paInputUnderflow)) != 0);
        return paContinue;
    }

    std::recursive_mutex& pa_lock_;
    BlockFn fn_;
    PaStream* stream_ = nullptr;
};

// One tone at a time; a finished stream is closed by the next play or stop.
struct Playback {
    std::vector<float> samples;
    std::atomic<std::size_t> at{0};
    PaStream* stream = nullptr;

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* p = static_cast<Playback*>(user);
        auto* out = static_cast<float*>(output);
        std::size_t at = p->at.load();
        for (unsigned long i = 0; i < frames; ++i)
            out[i] = at + i < p->samples.size() ? p->samples[at + i] : 0.0f;
        p->at.store(at + frames);
        return at + frames >= p->samples.size() ? paComplete : paContinue;
    }
};

class PortAudioBackend final : public AudioBackend {
  public:
    ~PortAudioBackend() override = default;  // the process ends with the layer still up

    std::vector<AudioDevice> devices() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ensure();
        std::vector<AudioDevice> out = pa_devices();
#if defined(AMBREL_HAVE_PULSE)
        // With the sound server, its sources stand in for the sound library's "pulse" and "default",
        // under the names people know; each is recorded through the "pulse" device.
        pulse_.clear();
        pulse_default_.clear();
        if (pulse_device(out) >= 0) {
            if (auto snap = pulse_sources()) {
                pulse_ = recordable(*snap);
                pulse_default_ = snap->default_source;
            }
        }
        if (!pulse_.empty()) {
            out.clear();
            for (std::size_t k = 0; k < pulse_.size(); ++k)
                out.push_back({PULSE_BASE + int(k), pulse_[k].description, PULSE_HOST, 1});
        }
#endif
        return out;
    }

  private:
    std::vector<AudioDevice> pa_devices() {
        std::vector<AudioDevice> out;
        int n = Pa_GetDeviceCount();
        for (int i = 0; i < n; ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (!d) continue;
            const PaHostApiInfo* h = Pa_GetHostApiInfo(d->hostApi);
            out.push_back({i, d->name ? d->name : "", h && h->name ? h->name : "", d->maxInputChannels});
        }
        return out;
    }

  public:
    int default_input() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ensure();
#if defined(AMBREL_HAVE_PULSE)
        devices();
        for (std::size_t k = 0; k < pulse_.size(); ++k)
            if (pulse_[k].name == pulse_default_) return PULSE_BASE + int(k);
        if (!pulse_.empty()) return PULSE_BASE;
#endif
        PaDeviceIndex i = Pa_GetDefaultInputDevice();
        return i == paNoDevice ? -1 : i;
    }

    std::unique_ptr<InputStream> open_input(int device, BlockFn on_block) override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ensure();
#if defined(AMBREL_HAVE_PULSE)
        if (device >= PULSE_BASE) {
            std::size_t k = std::size_t(device - PULSE_BASE);
            int through = pulse_device(pa_devices());
            if (k >= pulse_.size() || through < 0) throw std::runtime_error("no such input device");
            // The "pulse" device records from the source its client is told of when it connects.
            SourceChoice choose(pulse_[k].name);
            return open_pa(through, std::move(on_block));
        }
#endif
        return open_pa(device, std::move(on_block));
    }

  private:
    std::unique_ptr<InputStream> open_pa(int device, BlockFn on_block) {
        const PaDeviceInfo* d =
            device >= 0 && device < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(device) : nullptr;
        if (!d) throw std::runtime_error("no such input device");
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = 1;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = d->defaultHighInputLatency;
        auto s = std::make_unique<PaInput>(lock_, std::move(on_block));
        QuietStderr quiet;
        PaError e =
            Pa_OpenStream(&s->stream_, &in, nullptr, RATE, FRAMES, paNoFlag, &PaInput::callback, s.get());
        if (e != paNoError) {
            s->stream_ = nullptr;
            throw std::runtime_error(pa_error("open", e));
        }
        e = Pa_StartStream(s->stream_);
        if (e != paNoError) throw std::runtime_error(pa_error("start", e));  // the stream is closed by s
        return s;
    }

  public:
    void rescan() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        stop_playback();
        QuietStderr quiet;
        if (up_) Pa_Terminate();
        up_ = false;
        PaError e = Pa_Initialize();
        if (e != paNoError) throw std::runtime_error(pa_error("initialise", e));
        release_probed_plugins();
        up_ = true;
    }

    int live_device_count() override {
#if defined(AMBREL_HAVE_PULSE)
        // The sound server tells of microphones coming and going; the number moves with each.
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (!watch_ || !watch_->alive()) watch_ = std::make_unique<PulseWatch>();
            if (watch_->alive()) return WATCH_BASE + watch_->changes();
        }
#endif
        return system_capture_count();
    }

    void play(std::vector<float> samples) override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ensure();
        stop_playback();
        auto p = std::make_unique<Playback>();
        p->samples = std::move(samples);
        QuietStderr quiet;
        PaError e = Pa_OpenDefaultStream(&p->stream, 0, 1, paFloat32, RATE, paFramesPerBufferUnspecified,
                                         &Playback::callback, p.get());
        if (e != paNoError) throw std::runtime_error(pa_error("open output", e));
        e = Pa_StartStream(p->stream);
        if (e != paNoError) {
            Pa_CloseStream(p->stream);
            throw std::runtime_error(pa_error("start output", e));
        }
        playing_ = std::move(p);
    }

    void stop_playback() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!playing_) return;
        QuietStderr quiet;
        Pa_AbortStream(playing_->stream);
        Pa_CloseStream(playing_->stream);
        playing_.reset();
    }

  private:
    void ensure() {
        if (up_) return;
            // Probing must never start a sound server of its own.
#if !defined(_WIN32)
        setenv("JACK_NO_START_SERVER", "1", 0);
#endif
        filter_audio_noise();
        silence_sound_libraries();
        QuietStderr quiet;
        PaError e = Pa_Initialize();
        if (e != paNoError) throw std::runtime_error(pa_error("initialise", e));
        release_probed_plugins();
        up_ = true;
    }

#if defined(AMBREL_HAVE_PULSE)
    // The sound library's device that reaches the sound server, or -1.
    static int pulse_device(const std::vector<AudioDevice>& devs) {
        for (const auto& d : devs)
            if (d.host == "ALSA" && d.name == "pulse" && d.inputs > 0) return d.index;
        return -1;
    }

    // Names the source for the next connection to the sound server made by this process, for as
    // long as it lives (the stream is opened meanwhile, under the backend's lock).
    class SourceChoice {
      public:
        explicit SourceChoice(const std::string& source) {
            const char* was = std::getenv("PULSE_SOURCE");
            had_ = was != nullptr;
            if (had_) old_ = was;
            setenv("PULSE_SOURCE", source.c_str(), 1);
        }
        ~SourceChoice() {
            if (had_)
                setenv("PULSE_SOURCE", old_.c_str(), 1);
            else
                unsetenv("PULSE_SOURCE");
        }
        SourceChoice(const SourceChoice&) = delete;
        SourceChoice& operator=(const SourceChoice&) = delete;

      private:
        bool had_ = false;
        std::string old_;
    };

    static constexpr int PULSE_BASE = 10000;  // device numbers of the server's sources
    static constexpr int WATCH_BASE = 1000000;
    std::vector<PulseSource> pulse_;
    std::string pulse_default_;
    std::unique_ptr<PulseWatch> watch_;
#endif

    std::recursive_mutex lock_;
    bool up_ = false;
    std::unique_ptr<Playback> playing_;
};

}  // namespace

AudioBackend& portaudio_backend() {
    static PortAudioBackend* b = new PortAudioBackend();  // never torn down: callbacks may still run at exit
    return *b;
}

}  // namespace ambrel

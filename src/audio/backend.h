// What the microphone needs of the audio layer: devices, an input stream of 320-frame blocks,
// a re-initialisation that finds new devices, and playing a tone. The real one is PortAudio.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ambrel {

struct AudioDevice {
    int index = -1;
    std::string name;
    std::string host;  // the host interface's name
    int inputs = 0;    // input channels
};

// Called on the audio layer's thread with each block; `late` when the layer flagged it.
using BlockFn = std::function<void(const float* samples, std::size_t frames, bool late)>;

class InputStream {
public:
    virtual ~InputStream() = default;  // stops and closes the stream
    // The stream still runs (it has not ended on its own).
    virtual bool active() = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::vector<AudioDevice> devices() = 0;
    // The default input device's index, or -1.
    virtual int default_input() = 0;
    // Opens and starts a 16 kHz mono float stream of 320-frame blocks; throws std::runtime_error.
    virtual std::unique_ptr<InputStream> open_input(int device, BlockFn on_block) = 0;
    // Shuts the layer down and initialises it again; throws std::runtime_error.
    virtual void rescan() = 0;
    // The live number of recording devices as the system counts them now (-1 when unknown).
    virtual int live_device_count() = 0;
    // Starts playing 16 kHz mono samples on the default output without waiting; throws.
    virtual void play(std::vector<float> samples) = 0;
    virtual void stop_playback() = 0;
};

// The process's PortAudio layer (initialised on first use).
AudioBackend& portaudio_backend();

}  // namespace ambrel

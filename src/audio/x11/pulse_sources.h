// The sound server's recording sources on Linux, by the names people know them by ("Built-in Audio
// Analog Stereo", "USB headset"), and a watch that notices sources coming and going.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

struct PulseSource {
    std::string name;         // the server's id, for choosing it
    std::string description;  // what a person reads
    bool monitor = false;     // the sound of an output, not a microphone
};

struct PulseSnapshot {
    std::vector<PulseSource> sources;
    std::string default_source;
};

// Asks the sound server once; nothing when none answers within `timeout` seconds.
std::optional<PulseSnapshot> pulse_sources(double timeout = 1.0);

// The sources a person records from, in the server's order: monitors left out, each description once.
std::vector<PulseSource> recordable(const PulseSnapshot& snapshot);

// Counts the microphones that appear or go (monitors of outputs are not counted) on the server's own
// event thread. changes() is a number that moves whenever that happens; alive() is false once the
// connection is lost.
class PulseWatch {
  public:
    PulseWatch();
    ~PulseWatch();
    PulseWatch(const PulseWatch&) = delete;
    PulseWatch& operator=(const PulseWatch&) = delete;

    bool alive() const;
    int changes() const;

    struct State;

  private:
    std::shared_ptr<State> s_;
};

}  // namespace ambrel

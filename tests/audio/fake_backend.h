// An audio layer that delivers blocks only when the test says so.
#pragma once

#include <set>
#include <stdexcept>

#include "audio/backend.h"

namespace ambrel::test {

class FakeBackend final : public AudioBackend {
public:
    struct Stream final : InputStream {
        FakeBackend* owner;
        bool running = true;
        explicit Stream(FakeBackend* o) : owner(o) {}
        ~Stream() override { owner->open_ = nullptr; }
        bool active() override { return running; }
    };

    std::vector<AudioDevice> devs;
    int default_index = -1;
    std::set<int> refuse;  // devices whose open throws
    int live = 1;
    int rescans = 0;
    int opens = 0;
    std::vector<std::vector<float>> played;
    bool refuse_play = false;
    int opened_device = -1;

    std::vector<AudioDevice> devices() override { return devs; }
    int default_input() override { return default_index; }
    std::unique_ptr<InputStream> open_input(int device, BlockFn fn) override {
        ++opens;
        if (refuse.count(device)) throw std::runtime_error("device busy");
        auto s = std::make_unique<Stream>(this);
        open_ = s.get();
        fn_ = std::move(fn);
        opened_device = device;
        return s;
    }
    void rescan() override { ++rescans; }
    int live_device_count() override { return live; }
    void play(std::vector<float> samples) override {
        if (refuse_play) throw std::runtime_error("no output");
        played.push_back(std::move(samples));
    }
    void stop_playback() override {}

    bool streaming() const { return open_ != nullptr; }
    // One block from the open stream (nothing when none is open or it stopped).
    void deliver(const std::vector<float>& block, bool late = false) {
        if (open_ && open_->running) fn_(block.data(), block.size(), late);
    }
    void end_stream() {
        if (open_) open_->running = false;
    }

private:
    Stream* open_ = nullptr;
    BlockFn fn_;
};

}  // namespace ambrel::test

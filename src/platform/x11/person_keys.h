// Keys as a person types them, for end-to-end tests: sent through a real keyboard device of the
// X server (XTestFakeDeviceKeyEvent on e.g. "Xvfb keyboard"), so they do not look injected.
#pragma once

#include <memory>
#include <string>

namespace ambrel::x11 {

class PersonKeys {
public:
    // Throws std::runtime_error when there is no display or no such keyboard device.
    explicit PersonKeys(const std::string& device = "Xvfb keyboard");
    ~PersonKeys();
    PersonKeys(const PersonKeys&) = delete;
    PersonKeys& operator=(const PersonKeys&) = delete;

    void key(int vk, bool down);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ambrel::x11

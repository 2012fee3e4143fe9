// Synthetic key presses, as if typed (they arrive as injected input).
#pragma once

namespace ambrel {

class KeySender {
public:
    KeySender() = default;
    virtual ~KeySender() = default;
    KeySender(const KeySender&) = delete;
    KeySender& operator=(const KeySender&) = delete;

    virtual bool available() const = 0;
    // Presses (down) or releases one key given by its virtual-key code; throws std::runtime_error
    // when the key cannot be sent.
    virtual void key(int vk, bool down) = 0;
};

}  // namespace ambrel

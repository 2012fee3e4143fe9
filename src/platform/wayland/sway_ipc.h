// sway's IPC: the socket named by SWAYSOCK, messages framed as "i3-ipc" + length + type + JSON.
// Used for the talk keys (key bindings with a release event), the window in front and outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::wayland::sway {

inline constexpr std::uint32_t RUN_COMMAND = 0;
inline constexpr std::uint32_t SUBSCRIBE = 2;
inline constexpr std::uint32_t GET_TREE = 4;
inline constexpr std::uint32_t GET_VERSION = 7;
inline constexpr std::uint32_t EVENT_BINDING = 0x80000005u;
inline constexpr std::size_t MAX_PAYLOAD = 64u << 20;

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

std::string frame(std::uint32_t type, const std::string& payload);
// Takes one whole message off the front of `buffer`; none while it is incomplete. Throws
// std::runtime_error on bytes that are no IPC message (or larger than MAX_PAYLOAD).
std::optional<Message> take(std::string& buffer);

// The bindings that stand for holding the talk keys `names` (key names as the settings keep
// them), each a sway key combination; every key of them may be the last one pressed (and the
// first one let go). Empty when a name has no sway key.
std::vector<std::string> combinations(const std::vector<std::string>& names);
// The virtual key a hook reports for a talk key's name; 0 when it has none.
int vk_of_name(const std::string& name);

// One connection to the socket; blocking calls with a time limit.
class Ipc {
  public:
    explicit Ipc(const std::string& path);
    ~Ipc();
    Ipc(const Ipc&) = delete;
    Ipc& operator=(const Ipc&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends a request and gives its reply's payload; throws on failure or after `secs`.
    std::string request(std::uint32_t type, const std::string& payload, double secs = 2.0);
    // The next message (an event once subscribed); none when nothing came within `secs`. Throws
    // when the connection ended.
    std::optional<Message> next(double secs);

  private:
    int fd_ = -1;
    std::string buffer_;
};

// The socket of the sway session this runs in; "" when there is none.
std::string socket_path();
// Whether every command of a RUN_COMMAND reply succeeded; the first error when not.
bool all_succeeded(const std::string& reply, std::string* error = nullptr);

// The window with the focus in a GET_TREE reply: its title and its class (the Wayland app_id,
// or the X11 class of an XWayland window); none when nothing has the focus.
struct Focused {
    std::string title;
    std::string app;
    int pid = 0;
    long long id = 0;  // sway's own id of the window
};
std::optional<Focused> focused_of(const std::string& tree);

}  // namespace ambrel::wayland::sway

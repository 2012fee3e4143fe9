/*
 * Talks to sway over a Unix stream socket and turns its JSON replies into plain values. A request
 * leaves through frame; incoming bytes gather in buffer_, from which take cuts whole messages, so
 * a read may end in the middle of one. request and next draw on the same buffer_, and request
 * drops messages of other types while it waits for its reply, so an event that arrives during a
 * request is lost to next. The key-name functions need no connection: combinations and vk_of_name
 * accept the same names and must be kept in step.
 */
#include "platform/wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/keys.h"

namespace ambrel::wayland::sway {

namespace {

constexpr char MAGIC[] = "i3-ipc";
// Leaves out the literal's closing zero, which is not part of the message.
constexpr std::size_t MAGIC_LEN = 6;
// Six bytes of magic, then payload length and type at four bytes each: 14, the offset at which the
// payload starts.
constexpr std::size_t HEADER = MAGIC_LEN + 8;

// The steady clock keeps the time limits below right when the wall clock is set.
double now_secs() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void put_u32(std::string& out, std::uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);  // the socket's byte order is the machine's own
    out.append(b, 4);
}

// Copies the bytes because offsets such as 6 are not aligned for a 32-bit read. The caller makes
// sure that four bytes are there.
std::uint32_t get_u32(const std::string& in, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}

struct SwayKey {
    std::string modifier;           // sway's modifier name when the key is one
    std::vector<std::string> syms;  // the keysyms that stand for it
};

// The plain modifier names match either side of the keyboard and carry a modifier name for use
// while held. The "right ..." names leave it empty, so that combinations falls back to the exact
// keysym and the left key does not count.
std::optional<SwayKey> sway_key(const std::string& name) {
    if (name == "ctrl") return SwayKey{"Ctrl", {"Control_L", "Control_R"}};
    if (name == "win") return SwayKey{"Mod4", {"Super_L", "Super_R"}};
    if (name == "alt") return SwayKey{"Mod1", {"Alt_L", "Alt_R"}};
    if (name == "shift") return SwayKey{"Shift", {"Shift_L", "Shift_R"}};
    if (name == "right ctrl") return SwayKey{"", {"Control_R"}};
    // The right Alt key gives ISO_Level3_Shift instead of Alt_R on layouts where it is AltGr.
    if (name == "right alt") return SwayKey{"", {"Alt_R", "ISO_Level3_Shift"}};
    if (name == "right shift") return SwayKey{"", {"Shift_R"}};
    if (name == "space") return SwayKey{"", {"space"}};
    if (name == "caps lock") return SwayKey{"", {"Caps_Lock"}};
    if (name == "tab") return SwayKey{"", {"Tab"}};
    if (name == "esc") return SwayKey{"", {"Escape"}};
    if (name == "pause") return SwayKey{"", {"Pause"}};
    if (name == "scroll lock") return SwayKey{"", {"Scroll_Lock"}};
    if (name == "insert") return SwayKey{"", {"Insert"}};
    if (name == "menu") return SwayKey{"", {"Menu"}};
    // The length test leaves a lone "f" to the letter case below. "f12" becomes "F12"; "f0" and
    // "f25" fail the range and end with no key.
    if (name.size() >= 2 && name[0] == 'f' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
        int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 24) return SwayKey{"", {"F" + std::to_string(n)}};
    }
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
        return SwayKey{"", {name}};
    return std::nullopt;
}

}  // namespace

std::string frame(std::uint32_t type, const std::string& payload) {
    std::string out(MAGIC, MAGIC_LEN);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    put_u32(out, type);
    return out + payload;
}

std::optional<Message> take(std::string& buffer) {
    // Compares only as many bytes as have come: "i3-" passes and waits for more, while a wrong
    // first byte is refused at once.
    std::size_t have = std::min(buffer.size(), MAGIC_LEN);
    if (buffer.compare(0, have, MAGIC, have) != 0) throw std::runtime_error("not a sway IPC message");
    if (buffer.size() < HEADER) return std::nullopt;
    std::uint32_t len = get_u32(buffer, MAGIC_LEN);
    // Checked before waiting for the payload, so a huge announced length is refused instead of
    // being buffered.
    if (len > MAX_PAYLOAD) throw std::runtime_error("a sway IPC message too large");
    if (buffer.size() < HEADER + len) return std::nullopt;
    Message m{get_u32(buffer, MAGIC_LEN + 4), buffer.substr(HEADER, len)};
    // Leaves the next message, or the start of it, at the front for the following call.
    buffer.erase(0, HEADER + len);
    return m;
}

// Lets each key in turn be the last one pressed, with the others held. For "ctrl" and "win" that
// gives Mod4+Control_L, Mod4+Control_R, Ctrl+Super_L and Ctrl+Super_R. One unknown name empties
// the whole result, since a binding without that key would fire on too few keys.
std::vector<std::string> combinations(const std::vector<std::string>& names) {
    std::vector<SwayKey> keys;
    for (auto& n : names) {
        auto k = sway_key(n);
        if (!k) return {};
        keys.push_back(*k);
    }
    std::vector<std::string> out;
    for (std::size_t last = 0; last < keys.size(); ++last) {
        // The others are held: modifiers by their modifier name, other keys by their first keysym.
        std::string held;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i == last) continue;
            held += (keys[i].modifier.empty() ? keys[i].syms[0] : keys[i].modifier) + "+";
        }
        for (auto& sym : keys[last].syms) {
            std::string c = held + sym;
            // A name given twice would otherwise yield the same combination twice.
            if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
    }
    return out;
}

int vk_of_name(const std::string& name) {
    static const std::vector<std::pair<std::string, int>> named = {
        {"ctrl", vk::CONTROL},
        {"win", vk::LWIN},
        {"alt", vk::MENU},
        {"shift", vk::SHIFT},
        {"right ctrl", vk::RCONTROL},
        {"right alt", vk::RMENU},
        {"right shift", vk::RSHIFT},
        {"space", vk::SPACE},
        {"caps lock", vk::CAPITAL},
        {"tab", vk::TAB},
        {"esc", vk::ESCAPE},
        {"pause", vk::PAUSE},
        {"scroll lock", vk::SCROLL},
        {"insert", vk::INSERT},
        {"menu", vk::APPS},
    };
    for (auto& [n, code] : named)
        if (n == name) return code;
    if (name.size() >= 2 && name[0] == 'f' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
        int n = std::atoi(name.c_str() + 1);
        // The codes run on from F1, so "f5" is vk::F1 + 4.
        if (n >= 1 && n <= 24) return vk::F1 + n - 1;
    }
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return name[0] - 'a' + vk::KEY_A;
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return name[0] - '0' + vk::KEY_0;
    return 0;
}

// Does not throw on a failed connection: each early return leaves fd_ at -1, which ok() reports
// and which makes request and next throw.
Ipc::Ipc(const std::string& path) {
    if (path.empty()) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero as well, which the copy below includes.
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

Ipc::~Ipc() {
    if (fd_ >= 0) close(fd_);
}

std::string Ipc::request(std::uint32_t type, const std::string& payload, double secs) {
    if (fd_ < 0) throw std::runtime_error("no sway IPC connection");
    std::string out = frame(type, payload);
    std::size_t sent = 0;
    while (sent < out.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error here instead of a SIGPIPE that would end the program.
        ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("sway IPC: the request could not be sent");
        sent += static_cast<std::size_t>(n);
    }
    double end = now_secs() + secs;
    for (;;) {
        // Only the time still left is passed on, so a run of unrelated events cannot stretch the
        // limit.
        auto m = next(std::max(0.0, end - now_secs()));
        if (!m) throw std::runtime_error("sway IPC: no answer in time");
        if (m->type == type) return m->payload;  // events in between are not this reply
    }
}

std::optional<Message> Ipc::next(double secs) {
    if (fd_ < 0) throw std::runtime_error("no sway IPC connection");
    double end = now_secs() + secs;
    for (;;) {
        // Looks in the buffer before polling: one recv can bring several messages, and poll would
        // wait although the next one is already here. It also means that a limit of zero still
        // yields a buffered message.
        if (auto m = take(buffer_)) return m;
        double left = end - now_secs();
        if (left <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // Rounds up to a whole millisecond. With 0.0004 s left the cast gives 0, and without the 1
        // the loop would spin until the deadline.
        int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (r <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) throw std::runtime_error("sway IPC: the connection ended");
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string socket_path() {
    const char* s = std::getenv("SWAYSOCK");
    return s ? s : "";
}

// Parses without exceptions: broken JSON is no array and so counts as no answer, as does an empty
// list. An entry without "success" counts as failed.
bool all_succeeded(const std::string& reply, std::string* error) {
    auto j = nlohmann::json::parse(reply, nullptr, false);
    if (!j.is_array() || j.empty()) {
        if (error) *error = "no answer";
        return false;
    }
    for (auto& r : j) {
        if (r.value("success", false)) continue;
        if (error) *error = r.value("error", std::string("failed"));
        return false;
    }
    return true;
}

namespace {

// Searches depth first, tiled children before floating ones. A focused node without a pid is no
// match, but its children are still searched. The result points into the caller's tree and lives
// only as long as that does.
const nlohmann::json* find_focused(const nlohmann::json& node) {
    if (!node.is_object()) return nullptr;
    if (node.value("focused", false) && node.contains("pid")) return &node;
    for (const char* kids : {"nodes", "floating_nodes"}) {
        auto it = node.find(kids);
        if (it == node.end() || !it->is_array()) continue;
        for (auto& c : *it)
            if (auto* f = find_focused(c)) return f;
    }
    return nullptr;
}

}  // namespace

// Broken JSON gives none, as a tree without a focused window does. Each field is checked for its
// type first, because a null "name" or "app_id" would make the conversion throw; such a field
// keeps its default.
std::optional<Focused> focused_of(const std::string& tree) {
    auto j = nlohmann::json::parse(tree, nullptr, false);
    const nlohmann::json* f = find_focused(j);
    if (!f) return std::nullopt;
    Focused out;
    if (auto n = f->find("name"); n != f->end() && n->is_string()) out.title = *n;
    if (auto a = f->find("app_id"); a != f->end() && a->is_string()) out.app = *a;
    if (out.app.empty())
        if (auto p = f->find("window_properties"); p != f->end() && p->is_object())
            if (auto c = p->find("class"); c != p->end() && c->is_string()) out.app = *c;
    if (auto p = f->find("pid"); p != f->end() && p->is_number_integer()) out.pid = p->get<int>();
    if (auto i = f->find("id"); i != f->end() && i->is_number_integer()) out.id = i->get<long long>();
    return out;
}

}  // namespace ambrel::wayland::sway

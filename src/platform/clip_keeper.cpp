#include "platform/clip_keeper.h"

#include <chrono>
#include <iterator>
#include <thread>

#include "core/log.h"
#include "core/text.h"

namespace ambrel {

namespace {

constexpr const char* MAGIC = "ambrel-clipboard 1\n";

void put_field(std::string& out, const std::string& s) {
    out += std::to_string(s.size());
    out += ':';
    out += s;
}

bool get_field(const std::string& in, std::size_t& at, std::string& out) {
    std::size_t colon = in.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 12) return false;
    std::size_t n = 0;
    for (std::size_t i = at; i < colon; ++i) {
        if (in[i] < '0' || in[i] > '9') return false;
        n = n * 10 + static_cast<std::size_t>(in[i] - '0');
    }
    if (n > in.size() - colon - 1) return false;
    out = in.substr(colon + 1, n);
    at = colon + 1 + n;
    return true;
}

}  // namespace

std::string pack_snapshot(const ClipSnapshot& snap) {
    std::string out = MAGIC;
    put_field(out, std::to_string(snap.formats.size()));
    for (auto& f : snap.formats) {
        put_field(out, f.name);
        put_field(out, f.type);
        put_field(out, std::to_string(f.unit));
        put_field(out, f.data);
    }
    put_field(out, std::to_string(snap.listed.size()));
    for (auto& n : snap.listed) put_field(out, n);
    put_field(out, snap.text ? "1" : "0");
    put_field(out, snap.text.value_or(""));
    return out;
}

std::optional<ClipSnapshot> unpack_snapshot(const std::string& in) {
    std::string magic = MAGIC;
    if (in.compare(0, magic.size(), magic) != 0) return std::nullopt;
    std::size_t at = magic.size();
    auto count = [&](std::size_t& n) {
        std::string s;
        if (!get_field(in, at, s) || s.empty() || s.size() > 9) return false;
        n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
    };
    ClipSnapshot snap;
    std::size_t n = 0;
    if (!count(n)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        ClipFormat f;
        std::size_t unit = 0;
        if (!get_field(in, at, f.name) || !get_field(in, at, f.type) || !count(unit) || !get_field(in, at, f.data))
            return std::nullopt;
        if (unit != 8 && unit != 16 && unit != 32) return std::nullopt;
        f.unit = static_cast<int>(unit);
        snap.formats.push_back(std::move(f));
    }
    if (!count(n)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name;
        if (!get_field(in, at, name)) return std::nullopt;
        snap.listed.push_back(std::move(name));
    }
    std::string has, text;
    if (!get_field(in, at, has) || !get_field(in, at, text) || at != in.size()) return std::nullopt;
    if (has == "1") snap.text = text;
    return snap;
}

int keep_clipboard(Clipboard& clipboard, std::istream& in, double max_secs) {
    std::string bytes;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > KEEPER_MAX_BYTES) return 1;
    }
    auto snap = unpack_snapshot(bytes);
    if (!snap || snap->empty() || !clipboard.available()) return 1;
    try {
        clipboard.restore(*snap, false);
    } catch (const std::exception& e) {
        log("clipboard keeper: the clipboard could not be taken:", describe_exception(e));
        return 1;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_secs);
    while (clipboard.serving() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}

}  // namespace ambrel

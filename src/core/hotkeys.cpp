#include "core/hotkeys.h"

#include <map>

namespace ambrel {

std::string key_label(const std::string& name) {
    static const std::map<std::string, std::string> labels = {
        {"ctrl", "Ctrl"},         {"win", "Win"},
        {"alt", "Alt"},           {"shift", "Shift"},
        {"right ctrl", "Right Ctrl"}, {"right alt", "Right Alt"},
        {"right shift", "Right Shift"}, {"space", "Space"},
        {"caps lock", "Caps Lock"}, {"tab", "Tab"},
        {"esc", "Esc"},           {"pause", "Pause"},
        {"scroll lock", "Scroll Lock"}, {"insert", "Insert"},
        {"menu", "Menu"},
    };
    if (auto it = labels.find(name); it != labels.end()) return it->second;
    std::string out = name;
    if (out.size() == 1) {
        if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
        return out;
    }
    // Title case: capital at each word start, the rest lower.
    bool start = true;
    for (char& c : out) {
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alpha) {
            if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        start = !alpha;
    }
    return out;
}

std::string hotkey_name(const Json& hotkey) {
    std::string out;
    if (hotkey.is_array()) {
        for (auto& k : hotkey) {
            if (!k.is_string() || k.get<std::string>().empty()) continue;
            if (!out.empty()) out += " + ";
            out += key_label(k.get<std::string>());
        }
    }
    return out.empty() ? "not set" : out;
}

const std::vector<HotkeyChoice>& HOTKEY_CHOICES() {
    static const std::vector<HotkeyChoice> c = {
        {"Ctrl + Win", {"ctrl", "win"}}, {"Ctrl + Alt", {"ctrl", "alt"}}, {"Win + Alt", {"win", "alt"}},
        {"Right Ctrl", {"right ctrl"}},  {"Right Alt", {"right alt"}},    {"F8", {"f8"}},
        {"F9", {"f9"}},
    };
    return c;
}

const std::vector<std::pair<std::string, std::string>>& MODEL_CHOICES() {
    static const std::vector<std::pair<std::string, std::string>> c = {{"Fast", "base.en"}, {"Accurate", "small.en"}};
    return c;
}

}  // namespace ambrel

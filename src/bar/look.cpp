#include "bar/look.h"

#include <algorithm>

namespace ambrel {

std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t count = 0, i = 0;
    while (i < text.size()) {
        if (count == n) return text.substr(0, i);
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return text;
}

Look look_of(const std::string& state, const std::string& notice, bool expanded, bool hover_mic,
             bool hands_free, const std::string& keys, bool tucked) {
    Look look;
    bool idle = state == "idle";
    if (idle && !expanded && tucked) {
        look.tucked = true;
        return look;
    }
    look.pill = expanded || !idle;
    look.mic_fill = state == "listening" ? bar_colour::MIC_LISTENING
                    : hover_mic          ? bar_colour::MIC_HOVER
                                         : bar_colour::MIC;
    if (state == "listening") {
        look.status_fill = "#e5484d";
        look.levels = true;
        look.lock = hands_free;
    } else if (state == "working") {
        look.status_fill = "#3b5bdb";
        look.dot = "#9db4ff";
        look.text = "Working";
    } else if (state == "done") {
        look.status_fill = "#2f9e44";
        look.dot = "#b2f2bb";
        look.text = "Done";
    } else if (state == "warn") {
        look.status_fill = "#4a4a55";
        look.dot = "#ffd43b";
        look.text = first_chars(notice, WARN_MAX);
    } else if (state == "loading") {
        look.status_fill = "#1e1e24";
        look.dot = "#5a5a66";
        look.text = "Loading";
    } else if (idle && hover_mic) {
        look.hint = {"Hold " + keys + " to talk", "Double-tap for hands-free"};
    }
    return look;
}

std::string picture_key(const std::string& state, const std::string& notice, bool expanded, bool hover_mic,
                        const std::string& keys, bool tucked) {
    bool idle = state == "idle";
    std::string key = state;
    if (idle && !expanded && tucked) return key + "\x1ftucked";
    key += '\x1f';
    key += (expanded || !idle) ? '1' : '0';
    key += (hover_mic && idle) ? '1' : '0';
    key += '\x1f';
    key += notice;
    key += '\x1f';
    key += keys;
    return key;
}

Box status_box(double text_w) {
    double w = std::clamp(text_w + STATUS_TEXT_ROOM, double(SP_W * SCALE), double(SP_MAX_W * SCALE));
    return {double((PAD + VP_W + 12) * SCALE), double((PAD + (VP_H - SP_H) / 2) * SCALE), w,
            double(SP_H * SCALE)};
}

std::vector<LevelBar> level_bars(const Box& pill, bool hands_free, const std::vector<double>& levels) {
    double start = pill.x + (hands_free ? 44 : 30);
    double inner = pill.w - (start - pill.x) - 30;
    double gap = inner / LEVEL_BARS;
    std::vector<LevelBar> bars;
    for (int i = 0; i < LEVEL_BARS; ++i) {
        double level = i < int(levels.size()) ? levels[std::size_t(i)] : 0.0;
        double h = std::max(6.0, std::min(pill.h - 20, level * 1400));
        bars.push_back({start + gap / 2 + i * gap, h});
    }
    return bars;
}

bool use_big_font(double big_width, const Box& pill) {
    return big_width <= pill.w - 54;
}

}  // namespace ambrel

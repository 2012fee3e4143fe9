// What the floating bar shows for a state: pure decisions, drawn elsewhere.
#pragma once

#include <string>
#include <vector>

namespace ambrel {

// Geometry in pixels of the bar's window.
inline constexpr int PAD = 14;
inline constexpr int BAR_W = 8, BAR_H = 52;
inline constexpr int VP_W = 44, VP_H = 100;
inline constexpr int SP_W = 150, SP_H = 38;
// The status pill and the hint grow to their text up to this width; the window has room for it.
inline constexpr int SP_MAX_W = 210;
inline constexpr std::size_t WARN_MAX = 24;
inline constexpr int IW = PAD * 2 + VP_W + 12 + SP_MAX_W;  // 294
inline constexpr int IH = PAD * 2 + VP_H;                  // 128
// The bar is placed by the vertical pill's middle, not the window's: the status pill only hangs off it.
inline constexpr int ANCHOR_X = PAD + VP_W / 2;  // 36
inline constexpr int FADE_FRAMES = 6;
inline constexpr int ON_TOP_EVERY_MS = 1000;
inline constexpr double LOG_ON_TOP_EVERY = 600.0;
inline constexpr int SCALE = 2;  // pictures are drawn at twice the window's size, then reduced
inline constexpr int LEVEL_BARS = 16;

struct BarRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
inline constexpr BarRect VP_RECT{14, 14, 58, 114};
inline constexpr BarRect MIC_RECT{18, 22, 54, 58};
inline constexpr BarRect NOTE_RECT{18, 70, 54, 106};
inline constexpr BarRect BAR_RECT{14, 38, 30, 90};

// Half-open: left <= x < right and top <= y < bottom.
inline bool inside(const BarRect& r, double x, double y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

namespace bar_colour {
inline constexpr const char* PILL = "#0f0f12";
inline constexpr const char* MIC_LISTENING = "#e5484d";
inline constexpr const char* MIC_HOVER = "#2a2a32";
inline constexpr const char* MIC = "#1b1b20";
inline constexpr const char* MIC_GLYPH = "#ffffff";
inline constexpr const char* NOTE_GLYPH = "#c9c9d6";
// The idle handle: dark with a light rim and grip, so it reads on light and dark backgrounds alike.
inline constexpr const char* IDLE_LINE = "#2a2a32";
inline constexpr const char* IDLE_RIM = "#d9d9e1";
inline constexpr const char* IDLE_GRIP = "#c9c9d6";
inline constexpr const char* MENU_BG = "#1e1e24";
inline constexpr const char* MENU_HOVER = "#2e2e38";
inline constexpr int SHADOW_ALPHA = 120;
}  // namespace bar_colour

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n);

// One look of the bar.
struct Look {
    bool pill = false;        // the vertical pill; otherwise the idle line
    std::string mic_fill;     // the microphone button's colour (with the pill)
    std::string status_fill;  // the status pill's colour; empty: no status pill
    std::string dot;          // the dot before the text; empty: none
    std::string text;         // the status pill's text
    bool levels = false;      // the live level bars (listening)
    bool lock = false;        // the hands-free lock before the bars
    std::vector<std::string> hint;  // the hint pill's lines; empty: none
    bool tucked = false;            // idle over the program's own window: nothing drawn
};

Look look_of(const std::string& state, const std::string& notice, bool expanded, bool hover_mic,
             bool hands_free, const std::string& keys, bool tucked = false);

// The cache key of a look that does not move (every state but listening).
std::string picture_key(const std::string& state, const std::string& notice, bool expanded, bool hover_mic,
                        const std::string& keys, bool tucked = false);

// The status pill's box on the canvas (drawing scale applied).
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};
// `text_w` is the widest text it holds in canvas units: the pill grows to give it its margins, from
// `SP_W` up to `SP_MAX_W`.
Box status_box(double text_w = 0);
// Canvas units a status text needs beside it: the dot on the left, a margin on each side.
inline constexpr double STATUS_TEXT_ROOM = 72;

// One level bar on the canvas: its centre x and height, 6 wide, centred on the pill's middle line.
struct LevelBar {
    double cx = 0;
    double height = 0;
};
std::vector<LevelBar> level_bars(const Box& pill, bool hands_free, const std::vector<double>& levels);

// Whether the status text goes in the big font, given its width in that font on the canvas.
bool use_big_font(double big_width, const Box& pill);

}  // namespace ambrel

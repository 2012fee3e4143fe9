// The program's command line: --restarted, --startup, --show (any order), and --help / --version,
// which print and leave. Anything else is refused.
#pragma once

#include <string>
#include <vector>

namespace ambrel {

struct Args {
    bool restarted = false;
    bool startup = false;
    bool show = false;
    bool help = false;     // also -h
    bool version = false;  // also -V
    bool keep_clipboard = false;  // --keep-clipboard: serve the clipboard given on stdin (the program's own keeper)
    std::string error;     // the first argument not understood; empty when all were
};

Args parse_args(const std::vector<std::string>& argv);

std::string usage_text();

inline constexpr const char* NO_DISPLAY =
    "Ambrel needs a graphical session: no display could be opened. Start it from your desktop, or set DISPLAY.";

// True when the program is about to start its windows on the desktop's display, but none can be reached.
// An explicitly chosen Qt platform (QT_QPA_PLATFORM, such as offscreen) is left to Qt.
bool needs_display_but_has_none(bool desktop_available);

}  // namespace ambrel

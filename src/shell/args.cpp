#include "shell/args.h"

#include <cstdlib>

namespace ambrel {

Args parse_args(const std::vector<std::string>& argv) {
    Args a;
    for (auto& s : argv) {
        if (s == "--restarted")
            a.restarted = true;
        else if (s == "--startup")
            a.startup = true;
        else if (s == "--show")
            a.show = true;
        else if (s == "--help" || s == "-h")
            a.help = true;
        else if (s == "--version" || s == "-V")
            a.version = true;
        else if (s == "--keep-clipboard")
            a.keep_clipboard = true;
        else if (a.error.empty())
            a.error = s.rfind("-", 0) == 0 ? "unknown option " + s : "unexpected argument " + s;
    }
    return a;
}


std::string usage_text() {
    return "Usage: ambrel [--show] [--startup] [--restarted]\n"
           "Hold the talk keys, speak, let go: the words land at the text cursor.\n"
           "\n"
           "  --show        open the main window once start-up is done\n"
           "  --startup     started at sign-in (a second copy then leaves quietly)\n"
           "  --restarted   started again after a crash or a hang\n"
           "  --help        print this help and leave\n"
           "  --version     print the version and leave\n"
           "\n"
           "AMBREL_DATA_DIR chooses the data folder.\n";
}

bool needs_display_but_has_none(bool desktop_available) {
#if defined(_WIN32)
    (void)desktop_available;
    return false;
#else
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0) return false;
    return !desktop_available;
#endif
}

}  // namespace ambrel

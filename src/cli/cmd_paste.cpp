// ambrel-cli paste: type a text into the focused window of this display, as a dictation would.
#include <chrono>
#include <iostream>
#include <thread>

#include "cli/command.h"
#include "core/text.h"
#include "core/timers.h"
#include "delivery/paste.h"
#include "platform/system.h"

namespace {

int run(const std::vector<std::string>& argv) {
    using namespace ambrel;
    cli::Args args(argv, {"delay"}, {});
    if (!args.ok()) return cli::usage_error("paste", args.error());
    if (args.positional().empty()) return cli::usage_error("paste", "no text given");
    double delay = 0;
    if (args.has("delay")) {
        try {
            std::size_t used = 0;
            delay = std::stod(args.value("delay"), &used);
            if (used != args.value("delay").size() || delay < 0 || delay > 600) throw std::invalid_argument("");
        } catch (...) {
            return cli::usage_error("paste", "--delay wants seconds from 0 to 600, not " + args.value("delay"));
        }
    }
    std::string text;
    for (auto& p : args.positional()) text += (text.empty() ? "" : " ") + p;

    System sys = open_system();
    if (!sys.desktop->available() || !sys.clipboard->available() || !sys.keys->available())
        return cli::failure("paste", "no desktop to type into (is DISPLAY set, and does the X server have XTest?)");
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));

    ThreadTimers timers;
    Paster paster({*sys.clipboard, *sys.keys, *sys.desktop, timers});
    bool pasted = false;
    try {
        pasted = paster.type_text(text, [] { return false; }, [] { return false; });
    } catch (const std::exception& e) {
        return cli::failure("paste", "the text could not be typed: " + describe_exception(e));
    }
    if (!pasted) {
        std::cerr << "ambrel-cli paste: keys were held too long; the text is on the clipboard\n";
        return cli::FAILED;
    }
    // Stay until the person's clipboard is back: it is served from this process.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(RESTORE_SECS + 10.0);
    while (paster.restore_pending() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::cout << "pasted into \"" << sys.desktop->foreground() << "\"\n";
    return cli::OK;
}

}  // namespace

AMBREL_COMMAND("paste", "type a text into the focused window, through the clipboard and Ctrl+V",
               "ambrel-cli paste [--delay SECS] TEXT...\n"
               "  Puts TEXT (the words joined by spaces) on the clipboard, presses Ctrl+V in the window that\n"
               "  has the keyboard focus, and puts the previous clipboard back once the window has taken it.\n"
               "  --delay SECS waits first, so that another window can be focused. Needs an X display (DISPLAY).\n"
               "  Without a clipboard manager the restored clipboard lasts as long as this command runs.",
               run);

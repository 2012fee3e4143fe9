// ambrel-cli paste: type a text into the focused window of this display, as a dictation would.
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "cli/command.h"
#include "core/text.h"
#include "core/timers.h"
#include "delivery/paste.h"
#include "platform/system.h"

namespace {

// Without a clipboard manager the clipboard lives in this process: it stays this long at most.
constexpr double KEEP_SECS = 600;

bool seconds_of(const std::string& text, double max, double& out) {
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        return used == text.size() && out >= 0 && out <= max;
    } catch (...) {
        return false;
    }
}

// A termination signal ends the waits; the clipboard is then handed over or put back as at a normal end.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) { g_stop = 1; }

void wait_while(const std::function<bool()>& busy, double secs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!g_stop && busy() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int run(const std::vector<std::string>& argv) {
    using namespace ambrel;
    cli::Args args(argv, {"delay", "keep"}, {});
    if (!args.ok()) return cli::usage_error("paste", args.error());
    if (args.positional().empty()) return cli::usage_error("paste", "no text given");
    double delay = 0;
    if (args.has("delay") && !seconds_of(args.value("delay"), 600, delay))
        return cli::usage_error("paste", "--delay wants seconds from 0 to 600, not " + args.value("delay"));
    double keep = KEEP_SECS;
    if (args.has("keep") && !seconds_of(args.value("keep"), 86400, keep))
        return cli::usage_error("paste", "--keep wants seconds from 0 to 86400, not " + args.value("keep"));
    std::string text;
    for (auto& p : args.positional()) text += (text.empty() ? "" : " ") + p;

    System sys = open_system();
    if (!sys.desktop->available() || !sys.clipboard->available() || !sys.keys->available())
        return cli::failure("paste",
                            "no desktop to type into (no display, or no way there to send keys or use the clipboard)");
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGINT, on_stop_signal);
    if (delay > 0) wait_while([] { return true; }, delay);
    if (g_stop) return cli::FAILED;

    ThreadTimers timers;
    Paster paster({*sys.clipboard, *sys.keys, *sys.desktop, timers});
    bool pasted = false;
    try {
        pasted = paster.type_text(
            text, [] { return false; }, [] { return false; });
    } catch (const std::exception& e) {
        return cli::failure("paste", "the text could not be typed: " + describe_exception(e));
    }
    if (!pasted) {
        std::cerr << "ambrel-cli paste: keys were held too long; the text is on the clipboard\n";
        return cli::FAILED;
    }
    // The person's clipboard comes back once the window has taken the words (or never will).
    wait_while([&] { return paster.restore_pending(); }, RESTORE_SECS + UNREAD_GIVE_UP + 5.0);
    PasteEnd end = paster.paste_end();
    switch (end) {
        case PasteEnd::taken:
            std::cout << "pasted into \"" << sys.desktop->foreground() << "\"" << std::endl;
            break;
        case PasteEnd::focus_moved:
            std::cerr << "ambrel-cli paste: another window came to the front during the paste (\""
                      << sys.desktop->foreground() << "\"); the words may not have landed" << std::endl;
            break;
        case PasteEnd::not_taken:
            std::cerr << "ambrel-cli paste: the window in front never asked for the words; the clipboard is "
                         "back as it was"
                      << std::endl;
            break;
        case PasteEnd::pending:
            std::cerr << "ambrel-cli paste: "
                      << (g_stop ? "stopped before the window took the words" : "the window in front has not taken the words")
                      << "; the clipboard is put back as it was" << std::endl;
            break;
    }
    bool taken = end == PasteEnd::taken;

    HandOver h = paster.hand_over_at_exit();
    auto waited_at = std::chrono::steady_clock::now();
    if (h == HandOver::lost && keep > 0 && !g_stop) {
        std::cerr << "ambrel-cli paste: no clipboard manager keeps the clipboard; keeping it until another "
                     "program copies (at most "
                  << static_cast<long long>(keep) << " s; --keep 0 ends at once)" << std::endl;
        wait_while([&] { return sys.clipboard->serving(); }, keep);
    }
    if (g_stop && keep > 0 && sys.clipboard->serving()) {
        // Stopped while keeping the clipboard: a keeper process takes it over for the time left.
        double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - waited_at).count();
        sys.clipboard->set_keeper({"keep-clipboard", "--keep", std::to_string(std::max(1.0, keep - used))});
        if (sys.clipboard->hand_over(2.0) == HandOver::lost)
            std::cerr << "ambrel-cli paste: stopped; the clipboard goes with the command" << std::endl;
    }
    return taken ? cli::OK : cli::FAILED;
}

}  // namespace

AMBREL_COMMAND(
    "paste", "type a text into the focused window, through the clipboard and the window's paste keys",
    "ambrel-cli paste [--delay SECS] [--keep SECS] TEXT...\n"
    "  Puts TEXT (the words joined by spaces) on the clipboard, presses the paste keys of the window\n"
    "  that has the keyboard focus (Ctrl+V; Ctrl+Shift+V or Shift+Insert in terminals), and puts the\n"
    "  previous clipboard back, exactly as it was, once the window has taken the words.\n"
    "  On this desktop a clipboard lasts only as long as the program that holds it. At the end the\n"
    "  clipboard is handed to the desktop's clipboard manager; when there is none, the command stays\n"
    "  running and keeps the clipboard until another program copies something, or for --keep SECS\n"
    "  at most (default 600; 0 ends at once and the clipboard goes with it).\n"
    "  --delay SECS waits first, so that another window can be focused. Needs an X display (DISPLAY).\n"
    "  SIGTERM or Ctrl+C puts the previous clipboard back and ends: the clipboard manager, or else a\n"
    "  keep-clipboard process for the time left, keeps it.\n"
    "  Exits 1 when the window did not take the words, or another window came to the front meanwhile.",
    run);

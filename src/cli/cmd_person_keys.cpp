// ambrel-cli person-keys: press or let go of keys the way a person's keyboard does (for trying the
// talk keys on a desktop without a keyboard, and for scripted runs).
#include <iostream>

#include "cli/command.h"
#include "hotkey/key_names.h"
#include "platform/x11/person_keys.h"

namespace {

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {"device"}, {});
    if (!args.ok()) return ambrel::cli::usage_error("person-keys", args.error());
    if (args.positional().size() < 2) return ambrel::cli::usage_error("person-keys", "needs down|up and key names");
    const std::string& how = args.positional()[0];
    if (how != "down" && how != "up") return ambrel::cli::usage_error("person-keys", "the first word is down or up");
    std::vector<int> codes;
    for (std::size_t i = 1; i < args.positional().size(); ++i) {
        auto vks = ambrel::physical_codes(args.positional()[i]);
        if (vks.empty()) return ambrel::cli::usage_error("person-keys", "unknown key " + args.positional()[i]);
        codes.push_back(vks.front());
    }
    ambrel::x11::PersonKeys keys(args.value("device", "Xvfb keyboard"));
    if (how == "up")
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) keys.key(*it, false);
    else
        for (int vk : codes) keys.key(vk, true);
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("person-keys", "press or let go of keys as a person's keyboard would (X11)",
               "ambrel-cli person-keys down|up KEY... [--device NAME]\n"
               "  Key names as settings.json holds them (ctrl, win, right alt, f8). The keys come from the\n"
               "  X server's own keyboard device (default \"Xvfb keyboard\"), so they look physical.",
               run);

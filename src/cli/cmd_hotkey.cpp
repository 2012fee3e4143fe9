// ambrel-cli hotkey-label: the label of a set of talk keys.
#include <iostream>

#include "cli/command.h"
#include "core/hotkeys.h"
#include "hotkey/key_names.h"

namespace {

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {}, {});
    if (!args.ok()) return ambrel::cli::usage_error("hotkey-label", args.error());
    if (args.positional().empty()) return ambrel::cli::usage_error("hotkey-label", "give at least one key name");
    ambrel::Json keys = ambrel::Json::array();
    for (auto& k : args.positional()) {
        if (!ambrel::known_name(k))
            return ambrel::cli::usage_error("hotkey-label", "unknown key name \"" + k +
                                                                "\" (names: ctrl, win, alt, shift, right ctrl, "
                                                                "right alt, right shift, space, caps lock, tab, esc, "
                                                                "pause, scroll lock, insert, menu, f1 to f24, a "
                                                                "letter or a digit)");
        keys.push_back(k);
    }
    std::cout << ambrel::hotkey_name(keys) << "\n";
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("hotkey-label", "print the label of talk keys, e.g. ctrl win -> Ctrl + Win",
               "ambrel-cli hotkey-label KEY...\n  Key names as settings.json holds them (\"ctrl\", \"right alt\", \"f8\").",
               run);

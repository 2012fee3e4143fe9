// ambrel-cli mics: the microphones the menus would offer.
#include <iostream>

#include "audio/backend.h"
#include "audio/mic_list.h"
#include "cli/command.h"
#include "core/text.h"

namespace {

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {}, {"all"});
    if (!args.ok()) return ambrel::cli::usage_error("mics", args.error());
    if (!args.positional().empty()) return ambrel::cli::usage_error("mics", "unexpected argument " + args.positional()[0]);
    try {
        auto& audio = ambrel::portaudio_backend();
        auto devices = audio.devices();
        int def = audio.default_input();
        if (args.has("all")) {
            for (const auto& d : devices)
                std::cout << d.index << "\t" << d.host << "\t" << d.inputs << " in\t" << d.name << (d.index == def ? "\t(default)" : "") << "\n";
            return ambrel::cli::OK;
        }
        auto mics = ambrel::list_mics(devices);
        if (mics.empty()) std::cerr << "no microphone found\n";
        for (const auto& [index, name] : mics) std::cout << index << "\t" << name << (index == def ? "\t(default)" : "") << "\n";
    } catch (const std::exception& e) {
        return ambrel::cli::failure("mics", "the audio layer did not start: " + ambrel::describe_exception(e));
    }
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("mics", "list the microphones (device index and name)",
               "ambrel-cli mics [--all]\n"
               "  Prints one line per microphone the program would offer: its device index and name.\n"
               "  --all lists every device of the audio layer with its host interface and input channels.",
               run);

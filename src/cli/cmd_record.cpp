// ambrel-cli record: record from the microphone the way a dictation does, into a WAV file.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "audio/mic.h"
#include "cli/command.h"
#include "core/settings.h"
#include "core/text.h"
#include "encoder/wav.h"

namespace {

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {"secs", "mic"}, {"no-preroll"});
    if (!args.ok()) return ambrel::cli::usage_error("record", args.error());
    if (args.positional().size() != 1) return ambrel::cli::usage_error("record", "give one output file");
    double secs = 0;
    try {
        std::size_t used = 0;
        secs = std::stod(args.value("secs", "5"), &used);
        if (used != args.value("secs", "5").size()) throw std::invalid_argument("trailing text");
    } catch (...) {
        return ambrel::cli::usage_error("record", "--secs needs a number of seconds");
    }
    if (!(secs > 0 && secs <= 3600)) return ambrel::cli::usage_error("record", "--secs must be between 0 and 3600");

    // A private settings object: the command never touches the program's settings.json.
    ambrel::Settings settings(std::filesystem::temp_directory_path() / "ambrel-cli-record-settings.json");
    settings.set("mic", args.value("mic", ""));
    ambrel::MicOptions options;
    options.settings = &settings;
    options.nanny = false;
    ambrel::Mic mic({}, {}, options);
    if (!mic.open()) return ambrel::cli::failure("record", "could not open the microphone");
    if (!args.has("no-preroll")) std::this_thread::sleep_for(std::chrono::milliseconds(700));  // fill the pre-roll
    auto pre = mic.start();
    if (!pre) return ambrel::cli::failure("record", "could not open the microphone");
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    ambrel::Recording r = mic.stop();
    mic.close();
    try {
        ambrel::write_file_atomic(args.positional()[0], ambrel::wav(r.samples));
    } catch (const std::exception& e) {
        return ambrel::cli::failure("record", "could not write the file: " + std::string(e.what()));
    }
    std::cout << ambrel::strf("%.2f s recorded (%zu pre-roll blocks), peak %.4f\n", r.secs, pre->size(), r.peak);
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("record", "record from the microphone into a WAV file",
               "ambrel-cli record [--secs N] [--mic NAME] [--no-preroll] OUT.wav\n"
               "  Opens the microphone (NAME, else the default one), waits for the 700 ms pre-roll, records\n"
               "  N seconds (5 by default) and writes them, pre-roll first, as 16 kHz mono 16-bit WAV.",
               run);

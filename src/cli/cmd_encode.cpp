// ambrel-cli encode: a WAV file through the upload encoder.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "core/settings.h"
#include "core/text.h"
#include "encoder/opus_stream.h"
#include "encoder/wav.h"

namespace {

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {}, {});
    if (!args.ok()) return ambrel::cli::usage_error("encode", args.error());
    if (args.positional().size() != 2) return ambrel::cli::usage_error("encode", "give an input WAV and an output file");
    std::ifstream in(args.positional()[0], std::ios::binary);
    if (!in) return ambrel::cli::failure("encode", "cannot read " + args.positional()[0]);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ambrel::WavAudio audio;
    try {
        audio = ambrel::read_wav(bytes.str());
    } catch (const std::exception& e) {
        return ambrel::cli::failure("encode", args.positional()[0] + ": " + e.what());
    }
    if (audio.rate != 16000 || audio.channels != 1)
        return ambrel::cli::failure("encode", ambrel::strf("the recording must be 16000 Hz mono (this one is %d Hz, %d channels)",
                                                           audio.rate, audio.channels));
    auto t0 = std::chrono::steady_clock::now();
    auto stream = ambrel::ENCODER().stream();
    for (std::size_t at = 0; at < audio.samples.size(); at += 320)
        stream->feed(audio.samples.data() + at, std::min<std::size_t>(320, audio.samples.size() - at));
    auto ogg = stream->finish(60.0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ogg) return ambrel::cli::failure("encode", "the Opus encoder failed on this machine");
    try {
        ambrel::write_file_atomic(args.positional()[1], *ogg);
    } catch (const std::exception& e) {
        return ambrel::cli::failure("encode", "could not write the file: " + std::string(e.what()));
    }
    double secs = static_cast<double>(audio.samples.size()) / 16000.0;
    std::cout << ambrel::strf("%.2f s of audio -> %zu bytes of Ogg Opus in %.3f s\n", secs, ogg->size(), took);
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("encode", "encode a 16 kHz mono WAV file as the Ogg Opus upload",
               "ambrel-cli encode IN.wav OUT.ogg\n"
               "  Encodes the recording the way a dictation is uploaded: Opus at 32 kb/s in an Ogg file.",
               run);

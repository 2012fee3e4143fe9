// ambrel-cli keep-clipboard: serve a clipboard handed over on standard input (what paste leaves
// behind when it is stopped and no clipboard manager runs).
#include <iostream>

#include "cli/command.h"
#include "platform/clip_keeper.h"
#include "platform/system.h"

namespace {

int run(const std::vector<std::string>& argv) {
    using namespace ambrel;
    cli::Args args(argv, {"keep"}, {});
    if (!args.ok()) return cli::usage_error("keep-clipboard", args.error());
    if (!args.positional().empty())
        return cli::usage_error("keep-clipboard", "unexpected argument " + args.positional()[0]);
    double keep = KEEPER_SECS;
    if (args.has("keep")) {
        try {
            std::size_t used = 0;
            keep = std::stod(args.value("keep"), &used);
            if (used != args.value("keep").size() || keep < 0 || keep > 86400) throw std::invalid_argument("range");
        } catch (const std::exception&) {
            return cli::usage_error("keep-clipboard", "--keep wants seconds from 0 to 86400");
        }
    }
    auto clipboard = open_clipboard();
    if (!clipboard->available()) return cli::failure("keep-clipboard", "no display (is DISPLAY set?)");
    return keep_clipboard(*clipboard, std::cin, keep);
}

}  // namespace

AMBREL_COMMAND("keep-clipboard", "serve a clipboard given on standard input until another program copies",
               "ambrel-cli keep-clipboard [--keep SECS]\n"
               "  Reads a clipboard as paste hands it over, puts it on the clipboard and serves it until\n"
               "  another program copies, for SECS at most (3600). paste starts it itself when it is\n"
               "  stopped while it keeps the clipboard and no clipboard manager runs.",
               run);

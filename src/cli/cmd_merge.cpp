// ambrel-cli merge: the three-way merge of lists files, as a pull or a push would do it.
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/command.h"
#include "core/json_read.h"
#include "sync/merge3.h"

namespace {

bool read_json(const std::string& path, ambrel::Json& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    try {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out = ambrel::read_json(text);
    } catch (const std::exception& e) {
        error = path + " is not JSON: " + e.what();
        return false;
    }
    if (!out.is_object()) {
        error = path + " must hold an object with \"dictionary\", \"rules\" and \"instructions\"";
        return false;
    }
    return true;
}

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {}, {});
    if (!args.ok()) return ambrel::cli::usage_error("merge", args.error());
    if (args.positional().size() != 3) return ambrel::cli::usage_error("merge", "needs BASE LOCAL SERVER");
    ambrel::Json base, local, server;
    std::string error;
    if (!read_json(args.positional()[0], base, error) || !read_json(args.positional()[1], local, error) ||
        !read_json(args.positional()[2], server, error))
        return ambrel::cli::failure("merge", error);
    std::cout << ambrel::merge3(server, local, base).dump(2) << "\n";
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("merge", "three-way merge of lists files: BASE LOCAL SERVER",
               "ambrel-cli merge BASE.json LOCAL.json SERVER.json\n"
               "  Each file holds {\"dictionary\": [...], \"rules\": [...], \"instructions\": [...]}; prints the\n"
               "  server's copy plus what was added here, minus what was removed here.",
               run);

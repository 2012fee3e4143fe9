// ambrel-cli rules: the offline text rules on raw words from stdin, as the finishing step applies them.
#include <cstdio>
#include <iostream>

#include "cli/command.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"
#include "textrules/rules.h"

namespace {

std::string shown(const std::string& s) {
    return ambrel::Json(s).dump(-1, ' ', false, ambrel::Json::error_handler_t::replace);
}

bool read_all(std::FILE* f, std::string& out) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return !std::ferror(f);
}

// The Rules list from a file: a list of {"say", "write"}, or a lists record holding "rules".
bool load_rules(const std::string& path, ambrel::Json& rules, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    bool ok = f && read_all(f, text);
    if (f) std::fclose(f);
    if (!ok) {
        error = "cannot read the rules file " + path + ".";
        return false;
    }
    try {
        ambrel::Json doc = ambrel::read_json(text);
        if (doc.is_object() && doc.contains("rules")) doc = doc["rules"];
        if (!doc.is_array()) {
            error = "the rules file " + path + " holds no list of rules.";
            return false;
        }
        rules = std::move(doc);
        return true;
    } catch (const std::exception& e) {
        error = "the rules file " + path + " is not valid JSON (" + ambrel::describe_exception(e) + ").";
        return false;
    }
}

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {"rules"}, {"trace"});
    if (!args.ok()) return ambrel::cli::usage_error("rules", args.error());
    if (!args.positional().empty())
        return ambrel::cli::usage_error("rules", "unexpected argument " + args.positional()[0]);
    ambrel::Json rules = ambrel::Json::array();
    std::string error;
    if (args.has("rules") && !load_rules(args.value("rules"), rules, error))
        return ambrel::cli::failure("rules", error);
    std::string raw;
    if (!read_all(stdin, raw)) return ambrel::cli::failure("rules", "cannot read the words from stdin.");
    bool trace = args.has("trace");
    if (trace) std::cout << "raw:     " << shown(raw) << "\n";

    // Empty words are no words; only words go through the clean-up.
    std::optional<std::string> clean =
        ambrel::trim(raw).empty() ? std::optional<std::string>("") : ambrel::cleanup(raw);
    if (!clean) {
        if (trace) std::cout << "cleanup: nothing (a spoken cancel)\n";
        std::cerr << "Cancelled\n";
        return ambrel::cli::OK;
    }
    if (trace) std::cout << "cleanup: " << shown(*clean) << "\n";
    if (clean->empty()) {
        std::cerr << "No words\n";
        return ambrel::cli::OK;
    }
    std::string listed = ambrel::lists(*clean);
    std::string finished = ambrel::apply_replacements(listed, rules);
    if (trace) {
        std::cout << "lists:   " << shown(listed) << "\n";
        std::cout << "rules:   " << shown(finished) << "\n";
    } else {
        std::cout << finished << "\n";
    }
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND(
    "rules", "apply the offline text rules to raw words read from stdin",
    "ambrel-cli rules [--rules FILE.json] [--trace]\n"
    "  Reads the local engine's raw words on stdin and prints the finished text (spoken commands\n"
    "  and clean-up, then dictated lists, then replacement rules) followed by one line break.\n"
    "  --rules FILE.json  the Rules list: [{\"say\": ..., \"write\": ...}, ...] or a record with \"rules\"\n"
    "  --trace            print each stage as a quoted string instead\n"
    "  A spoken cancel prints nothing and \"Cancelled\" on stderr; no words print \"No words\" there.",
    run);

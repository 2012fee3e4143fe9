// ambrel-cli history: the signed-in account's newest dictations, after a pull from the server.
#include <iostream>

#include "cli/server_session.h"
#include "core/log.h"
#include "core/text.h"

namespace {

using namespace ambrel::cli;

int run(const std::vector<std::string>& argv) {
    std::vector<std::string> valued = SESSION_OPTIONS();
    valued.push_back("limit");
    Args args(argv, valued, {"offline"});
    if (!args.ok()) return usage_error("history", args.error());
    if (!args.positional().empty()) return usage_error("history", "unexpected argument " + args.positional()[0]);
    std::size_t limit = 20;
    try {
        std::string text = args.value("limit", "20");
        std::size_t used = 0;
        long n = std::stol(text, &used);
        if (n <= 0 || used != text.size()) throw std::invalid_argument("not a whole number above 0");
        limit = static_cast<std::size_t>(n);
    } catch (const std::exception&) {
        return usage_error("history", "--limit wants a whole number above 0");
    }
    ServerSession s(args);
    if (!s.vault->available())
        return failure("history",
                       "no secret store to read the sign-in from (it needs a desktop session with a keyring)");
    if (!s.vault_read) return failure("history", "the vault did not answer; try again in a moment");
    if (!s.account->ready()) return failure("history", "not signed in (ambrel-cli login EMAIL)");
    std::string stale;
    if (!args.has("offline")) {
        s.sync->history().upload_pending(10, true);
        auto pulled = s.sync->history().pull_checked();
        if (!pulled.ok) stale = pulled.why;
    }
    for (auto& item : s.sync->history().read(limit)) {
        std::string secs = item["secs"].is_number() ? ambrel::strf("%.1fs", item["secs"].get<double>()) : "-";
        auto created = static_cast<std::time_t>(item.value("created", 0LL) / 1000);
        std::string mark = item.value("pending", 0) ? "  (not on the server yet)" : "";
        if (item.contains("refused") && item["refused"].is_string())
            mark = "  (refused by the server: " + ambrel::strip_controls(item["refused"].get<std::string>()) + ")";
        std::cout << ambrel::local_time_text("%Y-%m-%d %H:%M", created) << "  " << secs << "  "
                  << item.value("device", "") << "  " << ambrel::strip_controls(item.value("text", "")) << mark
                  << "\n";
    }
    if (!stale.empty())
        return failure("history", "could not pull from the server (" + ambrel::strip_controls(stale) +
                                      "); this is the copy on this PC");
    return OK;
}

}  // namespace

AMBREL_COMMAND("history", "the signed-in account's newest dictations",
               std::string("ambrel-cli history [--limit N] [--offline] [--server URL] [--data-dir DIR]\n"
                           "  Sends what is pending, pulls what other devices added or deleted, and prints the\n"
                           "  newest N dictations (20), newest first. --offline reads the local copy only.\n") +
                   SESSION_USAGE,
               run);

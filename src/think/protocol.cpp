#include "think/protocol.h"

#include <istream>
#include <ostream>

namespace ambrel::think {

namespace {

void answer(std::ostream& out, const Json& j) {
    out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
}

Json failure(const std::string& why) {
    return Json{{"ok", false}, {"error", why}};
}

}  // namespace

std::size_t serve(std::istream& in, std::ostream& out, const Handler& handler) {
    std::size_t answered = 0;
    std::string line;
    while (true) {
        line.clear();
        bool too_long = false;
        char c;
        bool got = false;
        while (in.get(c)) {
            got = true;
            if (c == '\n') break;
            if (line.size() < MAX_LINE)
                line += c;
            else
                too_long = true;  // read on to the line's end, keeping nothing
        }
        if (!got) break;
        if (line.find_first_not_of(" \t\r") == std::string::npos && !too_long) continue;
        ++answered;
        if (too_long) {
            answer(out, failure("request longer than " + std::to_string(MAX_LINE) + " bytes"));
            continue;
        }
        Json req = Json::parse(line, nullptr, false);
        if (req.is_discarded() || !req.is_object() || !req.contains("op") || !req["op"].is_string()) {
            answer(out, failure("request is not a JSON object with an op"));
            continue;
        }
        try {
            Json a = handler(req);
            a["ok"] = true;
            answer(out, a);
        } catch (const std::exception& e) {
            answer(out, failure(e.what()));
        }
    }
    return answered;
}

}  // namespace ambrel::think

#include "hear/protocol.h"

#include <chrono>
#include <cstring>
#include <istream>
#include <ostream>

#include "core/json_read.h"

namespace ambrel::hear {

namespace {

void answer(std::ostream& out, const Json& j) {
    out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
}

void fail(std::ostream& out, const std::string& why) {
    answer(out, Json{{"ok", false}, {"error", why}});
}

// One line of at most MAX_HEADER bytes; nothing at the end of input or for a longer line.
std::optional<std::string> read_line(std::istream& in, bool& too_long) {
    std::string line;
    too_long = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c == '\n') return line;
        if (line.size() >= MAX_HEADER) {
            too_long = true;
            return std::nullopt;
        }
        line.push_back(static_cast<char>(c));
    }
    return std::nullopt;
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

}  // namespace

std::size_t serve(std::istream& in, std::ostream& out, const Handlers& handlers) {
    std::size_t answered = 0;
    for (;;) {
        bool too_long = false;
        std::optional<std::string> line = read_line(in, too_long);
        if (!line) {
            if (too_long) fail(out, "the request line is too long");
            return answered;
        }
        if (line->empty()) continue;
        Json req = try_read_json(*line).value_or(Json(Json::value_t::discarded));
        if (req.is_discarded() || !req.is_object() || !req.contains("op") || !req["op"].is_string()) {
            // What follows the line cannot be told from the next request: stop here.
            fail(out, "the request is not a JSON object with an op");
            return answered;
        }
        const std::string op = req["op"].get<std::string>();
        const auto t0 = std::chrono::steady_clock::now();
        if (op == "hear") {
            auto n = req.find("samples");
            if (n == req.end() || !n->is_number_unsigned() || n->get<std::size_t>() > MAX_SAMPLES) {
                fail(out, "hear needs a sample count of at most " + std::to_string(MAX_SAMPLES));
                return answered;
            }
            std::vector<float> samples(n->get<std::size_t>());
            in.read(reinterpret_cast<char*>(samples.data()),
                    static_cast<std::streamsize>(samples.size() * sizeof(float)));
            if (static_cast<std::size_t>(in.gcount()) != samples.size() * sizeof(float)) {
                fail(out, "the samples ended early");
                return answered;
            }
            std::string prompt;
            if (auto p = req.find("prompt"); p != req.end() && p->is_string()) prompt = p->get<std::string>();
            try {
                std::string text = handlers.hear(samples, prompt);
                answer(out, Json{{"ok", true}, {"text", text}, {"ms", ms_since(t0)}});
            } catch (const std::exception& e) {
                fail(out, std::string("hear: ") + e.what());
            }
        } else if (op == "clean") {
            auto t = req.find("text");
            if (t == req.end() || !t->is_string()) {
                fail(out, "clean needs a text");
            } else {
                Json rules = req.value("rules", Json::array());
                if (!rules.is_array()) rules = Json::array();
                try {
                    std::optional<std::string> text = handlers.clean(t->get<std::string>(), rules);
                    answer(out, Json{{"ok", true},
                                     {"text", text.value_or("")},
                                     {"cancelled", !text},
                                     {"ms", ms_since(t0)}});
                } catch (const std::exception& e) {
                    fail(out, std::string("clean: ") + e.what());
                }
            }
        } else {
            fail(out, "unknown op " + op);
        }
        ++answered;
    }
}

}  // namespace ambrel::hear

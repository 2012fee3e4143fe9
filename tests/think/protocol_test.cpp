/*
 * Runs serve() over string streams and checks its answers, one JSON object per line. A handler
 * that echoes or throws stands behind it, so the test shows what serve() adds itself: the "ok"
 * flag, and errors for lines it cannot use.
 */
#include "think/protocol.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ambrel::think {
namespace {

// Json::parse throws on an output line that is not JSON, which fails the test too.
std::vector<Json> answers(const std::string& input, const Handler& h) {
    std::istringstream in(input);
    std::ostringstream out;
    serve(in, out, h);
    std::vector<Json> got;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) got.push_back(Json::parse(line));
    return got;
}

TEST(ThinkProtocol, EveryLineGetsOneAnswerAndBadOnesDoNotEndTheConversation) {
    const Handler echo = [](const Json& req) -> Json {
        if (req["op"] == "boom") throw std::runtime_error("it broke");
        return Json{{"text", req.value("text", "")}};
    };
    // Ten characters over the limit; the line after it must still be read from its own start.
    const std::string huge(MAX_LINE + 10, 'x');
    const auto got = answers(
        "{\"op\":\"echo\",\"text\":\"hi\"}\n"
        "not json\n"
        "\n"
        "[1,2]\n"
        "{\"text\":\"no op\"}\n"
        "{\"op\":\"boom\"}\n" +
            huge + "\n{\"op\":\"echo\",\"text\":\"after\"}",  // the last line has no line break
        echo);
    ASSERT_EQ(got.size(), 7u);  // the empty line is passed over
    EXPECT_EQ(got[0], (Json{{"text", "hi"}, {"ok", true}}));
    for (int i : {1, 2, 3}) EXPECT_EQ(got[i]["error"], "request is not a JSON object with an op") << i;
    // What the handler throws becomes the error text of that one answer.
    EXPECT_EQ(got[4], (Json{{"ok", false}, {"error", "it broke"}}));
    EXPECT_FALSE(got[5]["ok"]);
    EXPECT_NE(got[5]["error"].get<std::string>().find("longer than"), std::string::npos);
    EXPECT_EQ(got[6]["text"], "after");
}

}  // namespace
}  // namespace ambrel::think

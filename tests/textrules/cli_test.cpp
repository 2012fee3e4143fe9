#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/tempdir.h"

using ambrel::test::write_text;

namespace {

struct Ran {
    int code;
    std::string out;
};

Ran rules_command(const std::string& input, const std::string& args = "") {
    static ambrel::test::TempDir dir;
    write_text(dir.path() / "in.txt", input);
    std::string cmd = std::string("\"") + std::getenv("AMBREL_CLI") + "\" rules " + args + " < \"" +
                      (dir.path() / "in.txt").string() + "\" 2>/dev/null";
    Ran r{-1, ""};
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(RulesCommand, FinishedTextAndTrace) {
    ambrel::test::TempDir dir;
    auto rules = dir.path() / "rules.json";
    write_text(rules, R"({"rules": [{"say": "by the way", "write": "BTW"}, {"say": "", "write": "never"}]})");
    const std::string arg = "--rules \"" + rules.string() + "\"";

    Ran r = rules_command("Um, by the the way, make a list: eggs, milk and bread. Thanks period", arg);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "BTW, make a list:\n- Eggs\n- Milk\n- Bread\nThanks.\n");

    r = rules_command("Number one, call. Number two, write.", "--trace");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "raw:     \"Number one, call. Number two, write.\"\n"
              "cleanup: \"Number one, call. Number two, write.\"\n"
              "lists:   \"1. Call.\\n2. Write.\"\n"
              "rules:   \"1. Call.\\n2. Write.\"\n");

    EXPECT_EQ(rules_command("this is wrong scratch that").out, "");
    EXPECT_EQ(rules_command("um um").out, "");
    EXPECT_EQ(rules_command("x", "--rules \"" + (dir.path() / "missing.json").string() + "\"").code, 1);
    EXPECT_EQ(rules_command("x", "--nope").code, 2);
}

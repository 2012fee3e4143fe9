#include <gtest/gtest.h>

#include <map>

#include "core/paths.h"

using namespace ambrel;

TEST(Paths, DataFolderRules) {
    struct Row {
        std::map<std::string, std::string> env;
        bool frozen;
        bool windows;
        std::string expected;
    };
    const Row rows[] = {
        {{{"AMBREL_DATA_DIR", "/d"}}, true, false, "/d"},
        {{{"AMBREL_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}}, true, false, "/x/Ambrel"},
        {{{"HOME", "/home/p"}}, true, false, "/home/p/.local/share/Ambrel"},
        {{{"HOME", "/home/p"}}, false, false, "/app"},
        {{{"LOCALAPPDATA", "C:/L"}}, true, true, "C:/L/Ambrel"},
        {{}, true, true, "/app/Ambrel"},
        {{{"AMBREL_DATA_DIR", "/d"}}, false, true, "/d"},
    };
    for (auto& r : rows) {
        EnvFn env = [&](const std::string& k) -> std::optional<std::string> {
            auto it = r.env.find(k);
            if (it == r.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(resolve_data_dir(env, r.frozen, "/app", r.windows).generic_string(), r.expected);
    }
}

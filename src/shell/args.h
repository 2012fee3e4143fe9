// The program's command line: --restarted, --startup, --show (any order, others ignored).
#pragma once

#include <string>
#include <vector>

namespace ambrel {

struct Args {
    bool restarted = false;
    bool startup = false;
    bool show = false;
};

Args parse_args(const std::vector<std::string>& argv);

}  // namespace ambrel

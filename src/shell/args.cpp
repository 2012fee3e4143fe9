#include "shell/args.h"

namespace ambrel {

Args parse_args(const std::vector<std::string>& argv) {
    Args a;
    for (auto& s : argv) {
        if (s == "--restarted") a.restarted = true;
        if (s == "--startup") a.startup = true;
        if (s == "--show") a.show = true;
    }
    return a;
}

}  // namespace ambrel

// The log lines written while a test runs, for checking what was (or was not) logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace ambrel::test {

struct Lines {
    std::vector<std::string> all;
    std::mutex m;
    LogTap tap{[this](const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        all.push_back(s);
    }};
    bool has(const std::string& part) {
        std::lock_guard<std::mutex> g(m);
        for (auto& l : all)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string text() {
        std::lock_guard<std::mutex> g(m);
        std::string out;
        for (auto& l : all) out += l + "\n";
        return out;
    }
};

}  // namespace ambrel::test

#include "core/log.h"

#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "core/files.h"
#include "core/text.h"

namespace ambrel {
namespace {

struct LogState {
    std::mutex lock;
    std::ofstream file;
    bool opened = false;
    bool echo = false;
    std::size_t next_tap = 1;
    std::map<std::size_t, std::function<void(const std::string&)>> taps;
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: threads may log during exit
    return *s;
}

}  // namespace

std::string local_time_text(const char* format) {
    return local_time_text(format, std::time(nullptr));
}

std::tm local_tm(std::time_t when) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    return tm;
}

std::string local_time_text(const char* format, std::time_t t) {
    std::tm tm = local_tm(t);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string hms_now() { return local_time_text("%H:%M:%S"); }

void log_open(const std::filesystem::path& file, bool echo) {
    auto& s = state();
    std::lock_guard g(s.lock);
    if (s.opened) return;
    s.file.open(file, std::ios::app | std::ios::binary);
    s.opened = s.file.is_open();
    if (s.opened) make_private_file(file);
    s.echo = echo;
}

void log_echo(bool on) {
    auto& s = state();
    std::lock_guard g(s.lock);
    s.echo = on;
}

void log_line(std::string_view raw) {
    auto& s = state();
    // Texts from other machines reach the log; one line stays one line, without escape bytes.
    std::string text = strip_controls(raw);
    std::string line = hms_now();
    line += ' ';
    line.append(text);
    std::lock_guard g(s.lock);
    for (auto& [id, tap] : s.taps) {
        try {
            tap(std::string(text));
        } catch (...) {
        }
    }
    if (s.echo || !s.opened) {
        if (s.echo) {
            std::cout << line << '\n';
            std::cout.flush();
        }
    }
    if (s.opened) {
        s.file << line << '\n';
        s.file.flush();
    }
}

LogTap::LogTap(std::function<void(const std::string&)> sink) {
    auto& s = state();
    std::lock_guard g(s.lock);
    id_ = s.next_tap++;
    s.taps[id_] = std::move(sink);
}

LogTap::~LogTap() {
    auto& s = state();
    std::lock_guard g(s.lock);
    s.taps.erase(id_);
}

}  // namespace ambrel

// The text log: "HH:MM:SS part part ..." lines, one lock, flushed at once.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace ambrel {

// Opens the log file for appending (once; later calls are ignored). `echo` also prints
// every line to standard output (a development run).
void log_open(const std::filesystem::path& file, bool echo);
void log_line(std::string_view text);
// Stops (or starts) printing log lines to stdout as well.
void log_echo(bool on);
std::string hms_now();
// The local time now, written with a strftime format.
std::string local_time_text(const char* format);
// A moment (seconds since 1970) in local time, written with a strftime format.
std::string local_time_text(const char* format, std::time_t when);
// The same moment as local time's fields.
std::tm local_tm(std::time_t when);

namespace detail {
inline void log_part(std::ostringstream& out, const std::string& s) { out << s; }
inline void log_part(std::ostringstream& out, std::string_view s) { out << s; }
inline void log_part(std::ostringstream& out, const char* s) { out << s; }
inline void log_part(std::ostringstream& out, bool b) { out << (b ? "true" : "false"); }
template <class T>
void log_part(std::ostringstream& out, const T& v) {
    out << v;
}
}  // namespace detail

// log("sync:", err) -> "12:00:01 sync: <err>"
template <class... Parts>
void log(const Parts&... parts) {
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " "), detail::log_part(out, parts), first = false), ...);
    log_line(out.str());
}

// While alive, every logged line (without its time) is also handed to `sink`. For tests.
class LogTap {
public:
    explicit LogTap(std::function<void(const std::string&)> sink);
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

private:
    std::size_t id_;
};

}  // namespace ambrel

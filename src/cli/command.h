// ambrel-cli: one subcommand per capability. Each cmd_*.cpp registers itself with AMBREL_COMMAND.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ambrel::cli {

// Exit codes: 0 done, 1 failed, 2 bad usage.
inline constexpr int OK = 0;
inline constexpr int FAILED = 1;
inline constexpr int USAGE = 2;

struct Command {
    std::string name;
    std::string summary;  // one line for the command list
    std::string usage;    // full --help text
    std::function<int(const std::vector<std::string>& args)> run;
};

struct Registrar {
    explicit Registrar(Command c);
};
const std::vector<Command>& commands();

// Usage error: prints "ambrel-cli NAME: MESSAGE" and the usage line to stderr, returns USAGE.
int usage_error(const std::string& name, const std::string& message);
// Failure: prints "ambrel-cli NAME: MESSAGE" to stderr, returns FAILED.
int failure(const std::string& name, const std::string& message);

// Small argument reader: "--flag VALUE" options, "--switch" flags and positionals.
class Args {
public:
    Args(const std::vector<std::string>& args, std::vector<std::string> valued, std::vector<std::string> switches);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool has(const std::string& name) const;
    std::string value(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& positional() const { return positional_; }
    bool help() const { return help_; }

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> positional_;
    std::string error_;
    bool help_ = false;
};

}  // namespace ambrel::cli

#define AMBREL_CONCAT2(a, b) a##b
#define AMBREL_CONCAT(a, b) AMBREL_CONCAT2(a, b)
#define AMBREL_COMMAND(...) \
    static const ::ambrel::cli::Registrar AMBREL_CONCAT(ambrel_command_, __LINE__) { ::ambrel::cli::Command{__VA_ARGS__} }

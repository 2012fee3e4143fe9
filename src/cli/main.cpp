#include <algorithm>
#include <iostream>

#include "cli/command.h"
#include "core/paths.h"

namespace ambrel::cli {

static std::vector<Command>& registry() {
    static std::vector<Command> r;
    return r;
}

Registrar::Registrar(Command c) { registry().push_back(std::move(c)); }

const std::vector<Command>& commands() { return registry(); }

int usage_error(const std::string& name, const std::string& message) {
    std::cerr << "ambrel-cli " << name << ": " << message << "\n";
    for (auto& c : commands())
        if (c.name == name) std::cerr << "usage: " << c.usage << "\n";
    return USAGE;
}

// "-5" and "-0.5" are numbers, not options; "-" alone is a positional too.
static bool is_number(const std::string& a) {
    std::size_t i = a[0] == '-' ? 1 : 0;
    bool digit = false;
    for (; i < a.size(); ++i) {
        if (a[i] >= '0' && a[i] <= '9')
            digit = true;
        else if (a[i] != '.')
            return false;
    }
    return digit;
}

int failure(const std::string& name, const std::string& message) {
    std::cerr << "ambrel-cli " << name << ": " << message << "\n";
    return FAILED;
}

Args::Args(const std::vector<std::string>& args, std::vector<std::string> valued, std::vector<std::string> switches) {
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_positional) {
            positional_.push_back(a);
        } else if (a == "--") {
            only_positional = true;
        } else if (a == "--help" || a == "-h") {
            help_ = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] != '-' && !is_number(a)) {
            error_ = "unknown option " + a;
            return;
        } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
            std::string name = a.substr(2), val;
            auto eq = name.find('=');
            bool inline_val = eq != std::string::npos;
            if (inline_val) {
                val = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
                if (!inline_val) {
                    if (i + 1 >= args.size()) {
                        error_ = "--" + name + " needs a value";
                        return;
                    }
                    val = args[++i];
                }
                values_.emplace_back(name, val);
            } else if (std::find(switches.begin(), switches.end(), name) != switches.end() && !inline_val) {
                values_.emplace_back(name, "");
            } else {
                error_ = "unknown option --" + name;
                return;
            }
        } else {
            positional_.push_back(a);
        }
    }
}

bool Args::has(const std::string& name) const {
    return std::any_of(values_.begin(), values_.end(), [&](auto& v) { return v.first == name; });
}

std::string Args::value(const std::string& name, const std::string& fallback) const {
    for (auto it = values_.rbegin(); it != values_.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

}  // namespace ambrel::cli

using namespace ambrel::cli;

static void print_help(std::ostream& out) {
    out << "usage: ambrel-cli COMMAND [ARGS...]   (ambrel-cli COMMAND --help for one command)\n\ncommands:\n";
    auto cmds = commands();
    std::sort(cmds.begin(), cmds.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (auto& c : cmds) {
        out << "  " << c.name;
        for (std::size_t i = c.name.size(); i < 16; ++i) out << ' ';
        out << c.summary << "\n";
    }
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_help(std::cerr);
        return USAGE;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help(std::cout);
        return OK;
    }
    if (args[0] == "--version" || args[0] == "-V" || args[0] == "version") {
        if (args.size() > 1) {
            std::cerr << "ambrel-cli: --version takes no arguments\n";
            return USAGE;
        }
        std::cout << "ambrel-cli " << ambrel::VERSION << "\n";
        return OK;
    }
    if (args[0].rfind("-", 0) == 0) {
        std::cerr << "ambrel-cli: unknown option " << args[0] << "\n";
        print_help(std::cerr);
        return USAGE;
    }
    for (auto& c : commands()) {
        if (c.name != args[0]) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
            std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
            std::cout << "usage: " << c.usage << "\n";
            return OK;
        }
        try {
            return c.run(rest);
        } catch (const std::exception& e) {
            return failure(c.name, e.what());
        }
    }
    std::cerr << "ambrel-cli: unknown command \"" << args[0] << "\"\n";
    print_help(std::cerr);
    return USAGE;
}

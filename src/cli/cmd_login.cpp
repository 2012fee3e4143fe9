// ambrel-cli login EMAIL: sign this PC in; the password is read from standard input.
#include <iostream>

#include "cli/server_session.h"

namespace {

using namespace ambrel::cli;

int run(const std::vector<std::string>& argv) {
    Args args(argv, SESSION_OPTIONS(), {});
    if (!args.ok()) return usage_error("login", args.error());
    if (args.positional().size() != 1) return usage_error("login", "give the e-mail address");
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) return usage_error("login", "no password on standard input");

    ServerSession s(args);
    if (!s.vault_read)
        std::cerr << "ambrel-cli login: the vault did not answer; the sign-in will last only for this command\n";
    if (s.account->signed_in())
        return failure("login", "already signed in as " + s.account->email() + "; sign out first (ambrel-cli logout)");
    std::string why = s.cloud->login(args.positional()[0], password);
    if (!why.empty()) return failure("login", why);
    std::cout << "signed in as " << s.account->email() << " (account " << *s.account->uid() << ")\n";
    return OK;
}

}  // namespace

AMBREL_COMMAND("login", "sign this PC in to the Ambrel server (password on stdin)",
               std::string("ambrel-cli login EMAIL [--server URL] [--data-dir DIR] < password\n"
                           "  Signs in with the e-mail address and the password read from standard input,\n"
                           "  and keeps the sign-in in the desktop's credential vault.\n") +
                   SESSION_USAGE,
               run);

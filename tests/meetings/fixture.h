// What the meeting tests share: the reference server on a fixed port that can be stopped and
// started again with its data, and a signed-in program (settings, vault, account, client).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "meetings/meeting_client.h"
#include "core/text.h"
#include "server/cloud.h"
#include "support/tempdir.h"
#include "vault/fake/vault_fake.h"

namespace ambrel::meetings::test {

inline std::string source_dir() {
    const char* s = std::getenv("AMBREL_SOURCE_DIR");
    return s ? s : ".";
}

inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The reference server with the test API, HTTP and HTTPS on fixed ports, data kept across restarts.
class Server {
  public:
    Server() : port_(free_port()), tls_port_(free_port()) { start(); }
    // With more options for the server, for example a speech model to hear with.
    explicit Server(std::vector<std::string> extra) : port_(free_port()), tls_port_(free_port()), extra_(std::move(extra)) {
        start();
    }
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void start() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        std::string script = source_dir() + "/tools/refserver/refserver.py";
        std::string data = dir_.path().string(), port = std::to_string(port_),
                    tls = std::to_string(tls_port_);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args{"python3", script, "--port", port, "--https-port", tls, "--test-api", "--data", data};
            args.insert(args.end(), extra_.begin(), extra_.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[512];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        if (line.find("http=") == std::string::npos)
            throw std::runtime_error("the reference server did not start");
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.rfind("ca=", 0) == 0) ca_ = w.substr(3);
            if (w.rfind("secret=", 0) == 0) secret_ = trim(ambrel::test::read_text(w.substr(7)));
        }
        plain_ = std::make_unique<HttpClient>(Verify{});
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            kill(pid_, SIGCONT);  // a frozen server too
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The server hangs: connections stay open and are accepted, nothing is answered until thawed.
    void freeze() {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void thaw() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }
    std::string http() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string https() const { return "https://127.0.0.1:" + std::to_string(tls_port_); }
    const std::string& ca() const { return ca_; }

    HttpAnswer call(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        HttpRequest r;
        r.method = method;
        r.url = http() + path;
        r.read_timeout = 30;
        r.headers.emplace_back("X-Test-Secret", secret_);
        if (!body.is_null()) {
            r.body = body.dump();
            r.has_body = true;
            r.headers.emplace_back("Content-Type", "application/json");
        }
        return plain_->send(r);
    }
    std::string audio(const std::string& id) const {
        auto a = call("GET", "/_test/meetings/" + id + "/audio");
        return a.status == 200 ? a.body : "";
    }

  private:
    ambrel::test::TempDir dir_;
    int port_, tls_port_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
    std::string ca_;
    std::string secret_;  // the test API's, new at every start
    std::unique_ptr<HttpClient> plain_;
};

// A signed-in program against `base`.
struct Program {
    Program(Server& server, const std::string& base, const std::string& email, TrustPaths paths = {})
        : settings(dir / "settings.json"),
          trust(std::move(paths), process_env()),
          account(vault, dir / "accounts"),
          cloud(account, settings, trust) {
        settings.set("server", base);
        server.call("POST", "/_test/users", {{"email", email}, {"password", "pw-123456"}});
        std::string why = cloud.login(email, "pw-123456");
        if (!why.empty()) throw std::runtime_error("sign-in failed: " + why);
        link = link_of(cloud, account, trust);
    }
    ambrel::test::TempDir dir;
    Settings settings;
    FakeVault vault;
    NetTrust trust;
    Account account;
    Cloud cloud;
    MeetingLink link;
};

inline bool wait_for(const std::function<bool()>& ok, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

// A chunk that says which one it is: every left sample holds the number, every right one its negation.
inline std::string numbered_chunk(int n) {
    std::string c(CHUNK_BYTES, '\0');
    auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(n % 30000 + 1));
    auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(-(n % 30000 + 1)));
    for (std::size_t i = 0; i < CHUNK_BYTES; i += 4) {
        c[i] = static_cast<char>(v & 0xFF);
        c[i + 1] = static_cast<char>(v >> 8);
        c[i + 2] = static_cast<char>(w & 0xFF);
        c[i + 3] = static_cast<char>(w >> 8);
    }
    return c;
}

// The numbers of the chunks in a received stream, or -1 for a chunk that is not one of them whole.
inline std::vector<int> chunk_numbers(const std::string& audio) {
    std::vector<int> out;
    for (std::size_t at = 0; at + CHUNK_BYTES <= audio.size(); at += CHUNK_BYTES) {
        std::int16_t first;
        std::memcpy(&first, audio.data() + at, 2);
        int n = first - 1;
        out.push_back(audio.compare(at, CHUNK_BYTES, numbered_chunk(n)) == 0 ? n : -1);
    }
    if (audio.size() % CHUNK_BYTES) out.push_back(-1);
    return out;
}

}  // namespace ambrel::meetings::test

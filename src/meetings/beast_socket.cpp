// The live socket on Boost.Beast: one event loop thread per connection, so that one read and one
// write can be under way at once; the blocking calls wait on that loop with their own limits.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "meetings/live_socket.h"
#include "platform/thread_name.h"

namespace ambrel::meetings {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Offers blocking open, send and receive over a websocket whose work runs on the object's own loop
// thread. run posts the start of an operation to that thread and makes the caller wait on a
// future; on a time-out it cuts the connection. open comes first: it parses the address, resolves,
// connects, does the TLS handshake for wss and then the websocket one, and leaves either tls_ or
// plain_ set, which each hands to its callback. Failed operations come out as NetError, built by
// net_error, and close ends whatever is under way on the connection.
struct Url {
    bool tls = false;
    std::string host, port, target;
};

// The target starts at the first slash and keeps the query; without a slash it is "/". A missing
// port becomes 443 for wss and 80 for ws.
Url parse_url(const std::string& url) {
    Url u;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        u.tls = true;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        throw NetError(NetKind::other, {{"InvalidURL", "not a socket address"}});
    }
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    u.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // Brackets are looked at first because an IPv6 host has colons of its own, which the search
    // for a port would take for the separator.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        u.host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            u.port = authority.substr(close + 2);
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        u.host = authority.substr(0, colon);
        u.port = authority.substr(colon + 1);
    } else {
        u.host = authority;
    }
    if (u.port.empty()) u.port = u.tls ? "443" : "80";
    if (u.host.empty()) throw NetError(NetKind::other, {{"InvalidURL", "no host in the socket address"}});
    return u;
}

NetError net_error(const beast::error_code& ec, const std::string& what, bool connecting, long verify = 0) {
    NetKind kind = NetKind::other;
    int sys = 0;
    // Checked first: ec only says that the handshake failed, while the verify result tells that
    // the certificate was the cause.
    if (verify != 0 && verify != X509_V_OK) {
        kind = NetKind::certificate;
    } else if (ec == net::error::connection_refused) {
        kind = NetKind::refused;
        sys = ECONNREFUSED;
    } else if (ec == net::error::connection_reset || ec == net::error::connection_aborted ||
               ec == net::error::broken_pipe) {
        kind = NetKind::reset;
        sys = ec == net::error::broken_pipe ? EPIPE : ECONNRESET;
    } else if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again ||
               ec == net::error::no_data) {
        kind = NetKind::name;
    } else if (ec == beast::error::timeout || ec == net::error::timed_out) {
        kind = connecting ? NetKind::connect_timeout : NetKind::timeout;
        sys = ETIMEDOUT;
    }
    std::string text = what + ": " + ec.message();
    if (kind == NetKind::certificate)
        text = what + ": CERTIFICATE_VERIFY_FAILED: " + X509_verify_cert_error_string(verify);
    return NetError(kind, {{net_kind_name(kind), text}}, verify, sys);
}

std::shared_ptr<ssl::context> make_context(const Verify& verify) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_verify_mode(ssl::verify_peer);
    // ca_pem takes the place of ca_file, and either takes the place of the system's default paths;
    // ca_dir is added to whichever was chosen.
    if (verify.ca_pem)
        ctx->add_certificate_authority(net::buffer(*verify.ca_pem));
    else if (!verify.ca_file.empty())
        ctx->load_verify_file(verify.ca_file);
    else
        ctx->set_default_verify_paths();
    if (!verify.ca_dir.empty()) ctx->add_verify_path(verify.ca_dir);
    return ctx;
}

class BeastSocket final : public LiveSocket {
  public:
    // The work guard keeps ioc_.run() from returning while no operation is pending. The thread is
    // started in the body, when all members it may touch are ready.
    explicit BeastSocket(const Verify& verify) : verify_(verify), work_(net::make_work_guard(ioc_)) {
        thread_ = std::thread([this] {
            set_thread_name("meeting-io");
            for (;;) {
                try {
                    ioc_.run();
                    return;
                } catch (...) {
                    // a handler that threw; the loop goes on
                }
            }
        });
    }

    ~BeastSocket() override {
        close();
        work_.reset();
        ioc_.stop();
        // The thread must be gone before the members are destroyed, since it runs on ioc_ and its
        // handlers use the streams.
        thread_.join();
    }

    void open(const std::string& url, const Headers& headers, double timeout) override {
        Url u = parse_url(url);
        // One deadline covers all steps: if resolving takes 3 of 10 seconds, connecting has 7
        // left.
        auto deadline = Clock::now() +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
        auto left = [&] { return std::chrono::duration<double>(deadline - Clock::now()).count(); };
        tcp::resolver resolver(ioc_);
        tcp::resolver::results_type found;
        auto ec = run(
            [&](auto done) {
                resolver.async_resolve(u.host, u.port,
                                       [&, done](beast::error_code e, tcp::resolver::results_type r) {
                                           found = r;
                                           done(e);
                                       });
            },
            left());
        if (ec) throw net_error(ec, "resolve " + u.host, true);
        if (u.tls) {
            ctx_ = make_context(verify_);
            tls_ = std::make_unique<TlsWs>(ioc_, *ctx_);
            SSL* s = tls_->next_layer().native_handle();
            beast::error_code addr_ec;
            // Tells a name from a literal IP address. Peer verification alone checks the
            // certificate's chain, not whom it was issued to, so a name is set as the expected
            // host and sent to the server as SNI, while an IP address is matched against the
            // addresses in the certificate.
            net::ip::make_address(u.host, addr_ec);
            if (addr_ec) {
                SSL_ctrl(s, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(u.host.c_str()));
                SSL_set1_host(s, u.host.c_str());
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), u.host.c_str());
            }
        } else {
            plain_ = std::make_unique<PlainWs>(ioc_);
        }
        ec = run(
            [&](auto done) {
                each([&](auto& ws) {
                    beast::get_lowest_layer(ws).async_connect(found,
                                                              [done](beast::error_code e, auto) { done(e); });
                });
            },
            left());
        if (ec) throw net_error(ec, "connect", true);
        each([&](auto& ws) {
            beast::error_code opt_ec;  // without it the system's own size stands
            beast::get_lowest_layer(ws).socket().set_option(net::socket_base::send_buffer_size(SEND_BUFFER),
                                                            opt_ec);
        });
        if (tls_) {
            ec = run([&](auto done) { tls_->next_layer().async_handshake(ssl::stream_base::client, done); },
                     left());
            if (ec) {
                long v = SSL_get_verify_result(tls_->next_layer().native_handle());
                throw net_error(ec, "TLS handshake", true, v);
            }
        }
        each([&](auto& ws) {
            // The websocket stream keeps its own time limits from here on, so the timer of the TCP
            // stream below it is turned off.
            beast::get_lowest_layer(ws).expires_never();
            websocket::stream_base::timeout t{};
            t.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(std::max(0.1, left())));
            // Beast sends a ping after half the idle limit without traffic, so with PING_SECS of
            // 20 it would ping after 20 seconds and give up at 40.
            t.idle_timeout = std::chrono::seconds(static_cast<int>(PING_SECS * 2));
            t.keep_alive_pings = true;
            ws.set_option(t);
            // headers is copied, as the decorator is kept in the stream and called later, when the
            // handshake request is built; set replaces a field of the same name.
            ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
                for (auto& [k, v] : headers) req.set(k, v);
            }));
            ws.read_message_max(MESSAGE_MAX);
        });
        std::string host_header = u.host + ":" + u.port;
        // The extra half second lets the stream's own handshake limit, set above, run out first.
        ec = run([&](auto done) { each([&](auto& ws) { ws.async_handshake(host_header, u.target, done); }); },
                 left() + 0.5);
        if (ec) throw net_error(ec, "socket handshake", true);
        open_ = true;
    }

    void send_binary(const std::string& bytes, double timeout) override { send(bytes, true, timeout); }
    void send_text(const std::string& text, double timeout) override { send(text, false, timeout); }

    // Returns the next text message and skips binary ones. No value means the connection has
    // ended, by a close frame, by close() here or by the peer ending the stream; other failures
    // throw. buf_ is shared by all calls, so one receive may run at a time.
    std::optional<std::string> receive() override {
        for (;;) {
            if (!open_) return std::nullopt;
            bool text = false;
            auto ec = run(
                [&](auto done) {
                    each([&](auto& ws) {
                        ws.async_read(buf_, [&, done](beast::error_code e, std::size_t) {
                            if (!e) text = ws.got_text();
                            done(e);
                        });
                    });
                },
                0);
            if (ec == websocket::error::closed || closed_) return std::nullopt;
            if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) return std::nullopt;
            if (ec) throw net_error(ec, "read", false);
            std::string out = beast::buffers_to_string(buf_.data());
            // Without this the next message would be appended to the old one.
            buf_.consume(buf_.size());
            if (text) return out;
        }
    }

    void close() override {
        // Set before the cut, so that a receive whose read breaks off returns no value instead of
        // throwing.
        closed_ = true;
        std::promise<void> p;
        auto f = p.get_future();
        // The cut is made on the loop thread, because a stream must not be used from two threads
        // at once.
        net::post(ioc_, [this, &p] {
            cut();
            p.set_value();
        });
        if (f.wait_for(std::chrono::seconds(3)) != std::future_status::ready) ioc_.stop();
    }

  private:
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    template <class Fn>
    void each(Fn&& fn) {
        if (tls_)
            fn(*tls_);
        else if (plain_)
            fn(*plain_);
    }

    // Closes the TCP socket under the stream, which ends every operation under way.
    void cut() {
        each([](auto& ws) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
    }

    // data isn't copied for the write; it stays valid because run returns only after the handler
    // has been called. A time-out cuts the connection, so no later send can succeed. Beast allows
    // one write at a time.
    void send(const std::string& data, bool binary, double timeout) {
        if (!open_ || closed_) throw NetError(NetKind::other, {{"ConnectionClosed", "the socket is closed"}});
        auto ec = run(
            [&](auto done) {
                each([&](auto& ws) {
                    ws.binary(binary);
                    ws.async_write(net::buffer(data), [done](beast::error_code e, std::size_t) { done(e); });
                });
            },
            timeout);
        if (ec) throw net_error(ec, "send", false);
    }

    // Starts an operation on the loop and waits for it; after `timeout` seconds (0: no limit) the
    // connection is cut and a time-out reported.
    template <class Start>
    beast::error_code run(Start start, double timeout) {
        auto p = std::make_shared<std::promise<beast::error_code>>();
        auto f = p->get_future();
        net::post(ioc_, [&start, p] { start([p](beast::error_code e) { p->set_value(e); }); });
        if (timeout > 0) {
            auto limit = std::chrono::duration<double>(std::max(0.05, timeout));
            if (f.wait_for(limit) != std::future_status::ready) {
                net::post(ioc_, [this] { cut(); });
                // Waits for the handler of the operation just cut off, as handlers write to
                // variables of the waiting caller.
                f.wait();
                return beast::error::timeout;
            }
        }
        return f.get();
    }

    Verify verify_;
    // Members are destroyed in reverse order, so the streams below go before the TLS context and
    // the io_context they depend on.
    net::io_context ioc_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::thread thread_;
    std::shared_ptr<ssl::context> ctx_;
    std::unique_ptr<PlainWs> plain_;
    std::unique_ptr<TlsWs> tls_;
    beast::flat_buffer buf_;
    // closed_ isn't reset, so an object serves one connection. Both flags are atomic because close
    // may come from another thread than receive or send.
    std::atomic<bool> open_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace

// The loop thread already starts here, before open is called.
std::unique_ptr<LiveSocket> beast_socket(const Verify& verify) {
    return std::make_unique<BeastSocket>(verify);
}

}  // namespace ambrel::meetings

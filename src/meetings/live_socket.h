// The live meeting socket as the session client sees it: open with headers, send binary and text
// messages with a time limit, read text messages until the connection ends, close.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/nettrust.h"

namespace ambrel::meetings {

inline constexpr std::size_t MESSAGE_MAX = 4194304;  // largest incoming message
inline constexpr double PING_SECS = 20;              // a protocol ping after this long without a byte in
// Audio still in the socket when a line is given up is lost with it: a small send buffer keeps that
// to a second or two, and makes a server that stops reading hold up the next send instead.
inline constexpr int SEND_BUFFER = 65536;

using Headers = std::vector<std::pair<std::string, std::string>>;

class LiveSocket {
  public:
    virtual ~LiveSocket() = default;
    // Each throws NetError on failure; a send that runs out of time fails and leaves the socket dead.
    virtual void open(const std::string& url, const Headers& headers, double timeout) = 0;
    virtual void send_binary(const std::string& bytes, double timeout) = 0;
    virtual void send_text(const std::string& text, double timeout) = 0;
    // The next text message; nothing once the connection has ended (closed by either side).
    // Binary messages from the server are skipped. Throws NetError when the connection broke.
    virtual std::optional<std::string> receive() = 0;
    // Ends the connection; a receive() waiting returns. Never throws.
    virtual void close() = 0;
};

// Makes a socket for one connection; `verify` is the certificate checking for "wss://".
using SocketMaker = std::function<std::unique_ptr<LiveSocket>(const Verify& verify)>;

// Boost.Beast over OpenSSL, on an event loop of its own.
std::unique_ptr<LiveSocket> beast_socket(const Verify& verify);

}  // namespace ambrel::meetings

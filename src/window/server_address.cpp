#include "window/server_address.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cctype>

#include "core/text.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

const char* const BAD = "Enter an address like https://ambrel.example.com";

bool loopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.a.b.c, each part a number up to 255.
    auto parts = split(host, '.');
    if (parts.size() != 4 || parts[0] != "127") return false;
    for (auto& p : parts) {
        if (p.empty() || p.size() > 3) return false;
        for (char c : p)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::stoi(p) > 255) return false;
    }
    return true;
}

bool host_ok(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') return host.size() > 2 && host.back() == ']' &&
                                    host.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string::npos;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    return host.front() != '.' && host.front() != '-';
}

}  // namespace

ServerCheck check_server_address(const std::string& typed) {
    std::string s = trim(typed);
    if (s.empty()) return {"", ""};
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return {"", BAD};
    auto colon = s.find("://");
    if (colon == std::string::npos) return {"", BAD};
    std::string scheme = lower_ascii(s.substr(0, colon));
    if (scheme != "https" && scheme != "http") return {"", "The address must start with https://"};
    std::string rest = s.substr(colon + 3);
    if (rest.find_first_of("?#") != std::string::npos) return {"", BAD};
    std::string authority = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(authority.size());
    if (authority.find('@') != std::string::npos)
        return {"", "Leave the user name and password out of the address."};
    std::string host = authority, port;
    auto close = authority.rfind(']');
    auto pc = authority.rfind(':');
    if (pc != std::string::npos && (close == std::string::npos || pc > close)) {
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) == 0 || std::stoi(port) > 65535)
            return {"", BAD};
    }
    host = lower_ascii(host);
    if (!host_ok(host)) return {"", BAD};
    if (scheme == "http" && !loopback(host))
        return {"", "Use an https:// address. Plain http:// is only for a server on this computer."};
    while (!path.empty() && path.back() == '/') path.pop_back();
    return {scheme + "://" + host + (port.empty() ? "" : ":" + port) + path, ""};
}

std::string web_page(const std::string& fixed, const std::function<std::string()>& server_url, const char* path) {
    if (!fixed.empty()) return fixed;
    if (!server_url) return "";
    std::string base = server_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.empty() ? "" : base + path;
}

ServerAddressPanel::ServerAddressPanel(std::function<std::string()> current,
                                       std::function<std::string(const std::string&)> set, QWidget* parent)
    : QWidget(parent), current_(std::move(current)), set_(std::move(set)) {
    setStyleSheet("background: transparent;");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    link_ = label("Server address", F(11), DIM, this);
    link_->setCursor(Qt::PointingHandCursor);
    col->addWidget(link_, 0, Qt::AlignHCenter);
    row_ = new QWidget(this);
    auto* r = new QHBoxLayout(row_);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(6);
    field_ = new QLineEdit(row_);
    field_->setPlaceholderText("https://ambrel.example.com");
    ENTRY(field_, 32);
    save_ = new QPushButton("Use", row_);
    BTN(save_, Kind::quiet, 12);
    save_->setFixedSize(56, 32);
    r->addWidget(field_, 1);
    r->addWidget(save_);
    row_->setFixedWidth(300);
    row_->hide();
    col->addWidget(row_, 0, Qt::AlignHCenter);
    message_ = label("", F(11), MUTED, this, 300);
    message_->setFixedWidth(300);
    message_->setAlignment(Qt::AlignHCenter);
    message_->hide();
    col->addWidget(message_, 0, Qt::AlignHCenter);
    on_click(link_, [this] { toggle(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
}

void ServerAddressPanel::toggle() {
    bool open = !row_->isVisible();
    if (open) {
        field_->setText(QString::fromStdString(current_ ? current_() : ""));
        message_->setText("");
    }
    row_->setVisible(open);
    message_->setVisible(open);
    if (open) field_->setFocus();
    grow();
}

void ServerAddressPanel::say(const std::string& text, const char* colour) {
    message_->setText(QString::fromStdString(text));
    set_colour(message_, colour);
    grow();
}

void ServerAddressPanel::grow() {
    message_->setMinimumHeight(message_->text().isEmpty() ? 0 : message_->heightForWidth(message_->width()));
    layout()->invalidate();
    layout()->activate();
    setFixedHeight(layout()->sizeHint().height());
    if (resized) resized();
}

void ServerAddressPanel::save() {
    ServerCheck c = check_server_address(field_->text().toStdString());
    if (!c.problem.empty()) {
        say(c.problem, AMBER);
        return;
    }
    std::string failed = set_ ? set_(c.address) : "Changing the server is not available.";
    if (!failed.empty()) {
        say(failed, AMBER);
        return;
    }
    std::string now = current_ ? current_() : c.address;
    field_->setText(QString::fromStdString(now));
    say("Server set to " + now + ". Sign in to use it.", MUTED);
}

}  // namespace ambrel::ui

#include "window/signin.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "bar/look.h"
#include "core/paths.h"
#include "core/text.h"
#include "window/icons.h"
#include "window/server_address.h"
#include "window/style.h"

namespace ambrel::ui {

std::string clean_email(const std::string& typed) {
    return lower_ascii(trim(typed));
}

namespace {

QLabel* link(const QString& text, QWidget* parent) {
    QLabel* l = label(text, F(12), LINK, parent);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

}  // namespace

SignInScreen::SignInScreen(SignInDeps deps, QWidget* parent) : QWidget(parent), d_(std::move(deps)) {
    setObjectName("signin");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#signin { background: %1; }").arg(BG_SIDE));

    QFrame* c = ui::card(this, 12);
    card_ = c;
    auto* lay = new QVBoxLayout(c);
    lay->setContentsMargins(44, 36, 44, 36);
    lay->setSpacing(0);
    auto centred = [&](QWidget* w) { lay->addWidget(w, 0, Qt::AlignHCenter); };

    auto* logo = new QLabel(c);
    logo->setPixmap(QPixmap::fromImage(logo_image(d_.accent, 44)));
    logo->setStyleSheet("background: transparent;");
    centred(logo);
    lay->addSpacing(14);
    centred(label("Sign in to Ambrel", F(22, Weight::bold), TEXT, c));
    lay->addSpacing(2);
    centred(label("Use the email and password from your invitation.", F(13), MUTED, c));
    lay->addSpacing(20);

    email_ = new QLineEdit(c);
    email_->setPlaceholderText("Email");
    ENTRY(email_, 38);
    email_->setFixedWidth(300);
    centred(email_);
    lay->addSpacing(10);
    password_ = new QLineEdit(c);
    password_->setPlaceholderText("Password");
    password_->setEchoMode(QLineEdit::Password);
    ENTRY(password_, 38);
    password_->setStyleSheet(password_->styleSheet() + " QLineEdit { lineedit-password-character: 8226; }");
    password_->setFixedWidth(300);
    centred(password_);
    lay->addSpacing(14);
    button_ = new QPushButton("Sign in", c);
    BTN(button_, Kind::primary);
    button_->setFixedSize(300, 38);
    centred(button_);
    lay->addSpacing(6);
    message_ = label("", F(12), AMBER, c, 300);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setFixedWidth(300);
    centred(message_);
    lay->addSpacing(6);

    auto* links = new QWidget(c);
    links->setStyleSheet("background: transparent;");
    auto* row = new QHBoxLayout(links);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* forgot = link("Forgot your password?", links);
    QLabel* privacy = link("Privacy policy", links);
    row->addWidget(forgot);
    row->addWidget(label(QString::fromUtf8("\u00b7"), F(12), DIM, links));
    row->addWidget(privacy);
    centred(links);
    on_click(forgot, [this] {
        std::string url = web_page(d_.forgot_url, d_.server_url, FORGOT_PATH);
        if (d_.open_url && !url.empty()) d_.open_url(url);
    });
    on_click(privacy, [this] {
        std::string url = web_page(d_.privacy_url, d_.server_url, PRIVACY_PATH);
        if (d_.open_url && !url.empty()) d_.open_url(url);
    });
    if (d_.set_server) {
        lay->addSpacing(14);
        server_ = new ServerAddressPanel(d_.server_url, d_.set_server, c);
        server_->resized = [this] { place_card(); };
        centred(server_);
    }
    if (d_.quit) {
        quit_ = new QPushButton("Quit Ambrel", this);
        BTN(quit_, Kind::link, 12);
        quit_->setFixedHeight(30);
        connect(quit_, &QPushButton::clicked, this, [this] { d_.quit(); });
    }

    connect(email_, &QLineEdit::returnPressed, this, [this] { password_->setFocus(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(button_, &QPushButton::clicked, this, [this] { submit(); });
}

void SignInScreen::resizeEvent(QResizeEvent*) {
    if (quit_) {
        quit_->adjustSize();
        quit_->move(width() - quit_->width() - 16, height() - quit_->height() - 12);
    }
    place_card();
}

void SignInScreen::place_card() {
    card_->layout()->invalidate();
    card_->layout()->activate();
    QSize s = card_->sizeHint();
    card_->resize(s);
    int x = std::max(0, (width() - s.width()) / 2);
    int y = std::max(0, int(height() * 0.45) - s.height() / 2);
    card_->move(x, y);
}

void SignInScreen::say(const QString& text, const char* colour) {
    message_->setText(text);
    set_colour(message_, colour);
}

void SignInScreen::submit() {
    std::string email = clean_email(ss(email_->text()));
    std::string password = ss(password_->text());
    if (email.empty() || password.empty()) {
        say(ENTER_BOTH, AMBER);
        return;
    }
    if (!button_->isEnabled()) return;  // one sign-in at a time
    say(QString::fromUtf8(SIGNING_IN), MUTED);
    button_->setEnabled(false);
    auto sign_in = d_.sign_in;
    auto post = d_.post;
    QPointer<SignInScreen> self(this);
    std::thread([sign_in, post, email, password, self] {
        std::string answer;
        try {
            answer = sign_in ? sign_in(email, password) : "Signing in is not available.";
        } catch (const std::exception& e) {
            answer = "Something went wrong: " + first_chars(e.what(), 80);
        } catch (...) {
            answer = "Something went wrong: unknown error";
        }
        post([self, answer] {
            if (!self) return;
            self->button_->setEnabled(true);
            if (!answer.empty()) {
                self->say(qs(answer), AMBER);
                return;
            }
            self->password_->clear();
            if (self->d_.signed_in) self->d_.signed_in();
        });
    }).detach();
}

void SignInScreen::on_gate(bool connecting) {
    if (connecting) {
        say(QString::fromUtf8(CONNECTING), MUTED);
    } else if (message_->text() == QString::fromUtf8(CONNECTING)) {
        say("", AMBER);
    }
    button_->setEnabled(true);
}

void SignInScreen::on_ready() {
    say("", AMBER);
    password_->clear();
}

void SignInScreen::focus_email() {
    email_->setFocus();
}

}  // namespace ambrel::ui

#include "window/dialogs.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "window/style.h"

namespace ambrel::ui {

namespace {

void dialog_look(QDialog* d) {
    d->setObjectName("dialog");
    d->setAttribute(Qt::WA_StyledBackground);
    d->setStyleSheet(QString("QDialog#dialog { background: %1; }").arg(BG_MAIN));
}

QLineEdit* password_entry(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setPlaceholderText("Password");
    e->setEchoMode(QLineEdit::Password);
    ENTRY(e, 38);
    e->setStyleSheet(e->styleSheet() + " QLineEdit { lineedit-password-character: 8226; }");
    return e;
}

}  // namespace

std::string ask_text(QWidget* parent, const std::string& title, const std::string& prompt, const std::string& value) {
    QDialog d(parent);
    dialog_look(&d);
    d.setWindowTitle(qs(title));
    auto* lay = new QVBoxLayout(&d);
    lay->setContentsMargins(24, 20, 24, 20);
    lay->setSpacing(0);
    lay->addWidget(label(qs(prompt), F(13), TEXT, &d, 340));
    lay->addSpacing(10);
    auto* entry = new QLineEdit(&d);
    ENTRY(entry, 36);
    entry->setFixedWidth(340);
    entry->setText(qs(value));
    entry->selectAll();
    lay->addWidget(entry);
    lay->addSpacing(14);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton("Cancel", &d);
    BTN(cancel, Kind::quiet);
    cancel->setFixedSize(90, 34);
    auto* ok = new QPushButton("OK", &d);
    BTN(ok, Kind::primary);
    ok->setFixedSize(90, 34);
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addSpacing(8);
    row->addWidget(ok);
    lay->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(entry, &QLineEdit::returnPressed, &d, &QDialog::accept);
    if (d.exec() != QDialog::Accepted) return "";
    return ss(entry->text().trimmed());
}

ConfirmDialog::ConfirmDialog(QWidget* parent, const std::string& title, const std::string& text,
                             const std::string& action, bool destructive)
    : QDialog(parent) {
    dialog_look(this);
    setWindowTitle(qs(title));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(28, 24, 28, 24);
    lay->setSpacing(0);
    lay->setSizeConstraint(QLayout::SetFixedSize);
    QLabel* head = label(qs(title), F(18, Weight::bold), TEXT, this, 340);
    head->setTextFormat(Qt::PlainText);
    lay->addWidget(head);
    lay->addSpacing(8);
    QLabel* body = label(qs(text), F(13), TEXT, this, 340);
    body->setTextFormat(Qt::PlainText);
    body->setFixedWidth(340);
    lay->addWidget(body);
    lay->addSpacing(20);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    BTN(cancel_, Kind::quiet);
    cancel_->setFixedSize(90, 34);
    action_ = new QPushButton(qs(action), this);
    BTN(action_, destructive ? Kind::danger : Kind::primary);
    action_->setFixedSize(std::max(110, QFontMetrics(F(13, Weight::bold)).horizontalAdvance(qs(action)) + 32), 34);
    row->addWidget(cancel_);
    row->addSpacing(8);
    row->addWidget(action_);
    lay->addLayout(row);
    cancel_->setDefault(true);
    action_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(action_, &QPushButton::clicked, this, &QDialog::accept);
}

bool confirm_action(QWidget* parent, const std::string& title, const std::string& text, const std::string& action,
                    bool destructive) {
    ConfirmDialog d(parent, title, text, action, destructive);
    return d.exec() == QDialog::Accepted;
}

DeleteDialog::DeleteDialog(QWidget* parent, std::function<void(DeleteDialog*, const std::string&)> on_confirm)
    : QDialog(parent), confirm_(std::move(on_confirm)) {
    dialog_look(this);
    setWindowTitle("Delete my account");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(28, 24, 28, 24);
    lay->setSpacing(0);
    lay->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    lay->addWidget(label("Delete my account", F(18, Weight::bold), TEXT, this));
    lay->addSpacing(8);
    QLabel* warn = label(DELETE_WARNING, F(13), TEXT, this, 340);
    warn->setFixedWidth(340);
    lay->addWidget(warn);
    lay->addSpacing(16);
    lay->addWidget(label("Type your password to confirm.", F(12), MUTED, this));
    lay->addSpacing(6);
    password_ = password_entry(this);
    password_->setFixedWidth(340);
    lay->addWidget(password_);
    lay->addSpacing(8);
    message_ = label("", F(12), AMBER, this, 340);
    message_->setFixedWidth(340);
    lay->addWidget(message_);
    lay->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    BTN(cancel_, Kind::quiet);
    cancel_->setFixedSize(90, 34);
    delete_ = new QPushButton("Delete my account", this);
    BTN(delete_, Kind::danger);
    delete_->setFixedSize(160, 34);
    row->addWidget(cancel_);
    row->addSpacing(8);
    row->addWidget(delete_);
    lay->addLayout(row);
    // Enter in the box confirms; nothing else is a default button.
    cancel_->setAutoDefault(false);
    delete_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    connect(delete_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { confirm(); });
    QPointer<QLineEdit> pw(password_);
    QTimer::singleShot(150, this, [pw] {
        if (pw) pw->setFocus();
    });
}

void DeleteDialog::confirm() {
    std::string pw = ss(password_->text());
    if (pw.empty()) {
        message_->setText("Enter your password.");
        set_colour(message_, AMBER);
        return;
    }
    if (!delete_->isEnabled()) return;
    if (confirm_) confirm_(this, pw);
}

void DeleteDialog::busy() {
    message_->setText(QString::fromUtf8("Deleting\u2026"));
    set_colour(message_, MUTED);
    delete_->setEnabled(false);
    cancel_->setEnabled(false);
}

void DeleteDialog::failed(const std::string& sentence) {
    delete_->setEnabled(true);
    cancel_->setEnabled(true);
    password_->clear();
    message_->setText(qs(sentence));
    set_colour(message_, AMBER);
}

}  // namespace ambrel::ui

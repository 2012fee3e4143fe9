// The window's small dialogs: one line of input, and deleting the account.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

namespace ambrel::ui {

inline constexpr const char* DELETE_WARNING =
    "This deletes your account and all your history on every device. It can't be undone.";

// A modal one-line question; the typed text trimmed, or "" when cancelled.
std::string ask_text(QWidget* parent, const std::string& title, const std::string& prompt, const std::string& value);
using AskText = std::function<std::string(const std::string& title, const std::string& prompt, const std::string& value)>;

// The program's one confirmation: a title, the question, Cancel and the action's own name; a destructive
// action's button is red. Cancel is the default, so Enter never destroys anything by accident.
class ConfirmDialog : public QDialog {
  public:
    ConfirmDialog(QWidget* parent, const std::string& title, const std::string& text, const std::string& action,
                  bool destructive);
    QPushButton* action_button() const { return action_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    QPushButton* action_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
// True when the person chose the action.
bool confirm_action(QWidget* parent, const std::string& title, const std::string& text, const std::string& action,
                    bool destructive = true);

// "Delete my account": nothing is deleted until the red button is clicked with a password typed.
class DeleteDialog : public QDialog {
  public:
    // `confirm` gets the password; the dialog is told the outcome through `failed` or closes itself.
    DeleteDialog(QWidget* parent, std::function<void(DeleteDialog*, const std::string& password)> on_confirm);

    void confirm();
    // The request is on its way: "Deleting…", both buttons off.
    void busy();
    // The account stays: buttons back, the password emptied, the sentence in amber.
    void failed(const std::string& sentence);

    QLineEdit* password() const { return password_; }
    QLabel* message() const { return message_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    std::function<void(DeleteDialog*, const std::string&)> confirm_;
    QLineEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace ambrel::ui

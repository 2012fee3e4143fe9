// The Dictionary and Rules pages: the account's lists, edited here and saved through `save_prefs`
// on a worker thread (stored on this PC, then pushed to the server).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>

#include "window/app.h"
#include "window/page_tools.h"

namespace ambrel::ui {

inline constexpr const char* SAVED = "Saved";
inline constexpr const char* NO_RULES = "No replacements yet.";

// The lists of the ready account, a copy taken under the account lock (an empty record otherwise).
Json ready_lists(const App& app);

// Changes the lists under the account lock when the account is ready, then saves them on a worker
// thread; `label` flashes "Saved" or shows why the save failed (the edit stays in memory and in the box).
// False when no account is ready (nothing changed).
bool change_lists(const App& app, const Post& post, QLabel* label, const std::function<void(Json& prefs)>& edit,
                  std::function<void()> after = {});

// An editable box in the pages' look.
QPlainTextEdit* list_box(QWidget* parent);

class DictionaryPage : public QWidget {
  public:
    DictionaryPage(const App& app, Post post, QWidget* parent = nullptr);
    void reload_prefs();
    void save();

    QPlainTextEdit* box() const { return box_; }
    QPushButton* save_button() const { return save_; }
    QLabel* saved() const { return saved_; }

  private:
    const App& app_;
    Post post_;
    QPlainTextEdit* box_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* saved_ = nullptr;
};

class RulesPage : public QWidget {
  public:
    RulesPage(const App& app, Post post, QWidget* parent = nullptr);
    void reload_prefs();
    void add_rule();
    void delete_rule(const Json& rule);
    // The rule into the boxes below the list; "Save" then puts the changed rule in its place.
    void edit_rule(const Json& rule);
    void save_instructions();
    void redraw_rules();

    QLineEdit* say() const { return say_; }
    QLineEdit* write() const { return write_; }
    QPushButton* add_button() const { return add_; }
    QPlainTextEdit* instructions() const { return box_; }
    QPushButton* save_button() const { return save_; }
    QLabel* saved() const { return saved_; }
    QLabel* rules_saved() const { return rules_saved_; }
    QWidget* rule_list() const { return rules_; }
    // The delete buttons of the rows, in list order.
    std::vector<QPushButton*> delete_buttons() const;
    std::vector<QPushButton*> edit_buttons() const;

  private:
    const App& app_;
    Post post_;
    QWidget* rules_ = nullptr;
    QVBoxLayout* rules_lay_ = nullptr;
    QLineEdit* say_ = nullptr;
    QLineEdit* write_ = nullptr;
    QPushButton* add_ = nullptr;
    std::optional<Json> editing_;  // the rule whose change the boxes hold
    QLabel* rules_saved_ = nullptr;
    QPlainTextEdit* box_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* saved_ = nullptr;
};

}  // namespace ambrel::ui

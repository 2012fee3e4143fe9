// The History page: every dictation of the account, newest first, with a search; a click copies a
// line, a right-click offers Copy and Delete.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "window/app.h"
#include "window/history_list.h"
#include "window/history_rows.h"
#include "window/page_tools.h"

namespace ambrel::ui {

inline constexpr int SEARCH_DELAY_MS = 250;

class HistoryPage : public QWidget {
  public:
    HistoryPage(const App& app, Post post, QWidget* parent = nullptr);

    // Draws the list again when the key changed or the history keeps no version.
    void refresh_history();
    void forget_key() { key_.reset(); }

    void copy_item(std::size_t n);
    void delete_item(std::size_t n);
    void show_more();
    void open_menu(std::size_t n, QPoint global);

    QLabel* matches() const { return matches_; }
    QLineEdit* search() const { return search_; }
    QLabel* hint() const { return hint_; }
    HistoryList* list() const { return list_; }
    QMenu* menu() const { return menu_; }
    const std::vector<Json>& rows() const { return rows_; }
    std::size_t limit() const { return limit_; }
    int redraws() const { return redraws_; }

  private:
    const App& app_;
    Post post_;
    QLineEdit* search_ = nullptr;
    QLabel* matches_ = nullptr;  // "12 matches" while searching
    QLabel* hint_ = nullptr;
    HistoryList* list_ = nullptr;
    QTimer delay_;
    QPointer<QMenu> menu_;
    std::optional<HistoryKey> key_;
    std::vector<Json> rows_;
    std::size_t limit_ = FIRST_ROWS;
    int redraws_ = 0;
};

}  // namespace ambrel::ui

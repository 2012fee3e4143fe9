// The library's list of meetings: day headings, one row per meeting (a click opens it), the shown
// meeting's row filled, or one line when there is nothing to list or the listing failed.
#pragma once

#include <QFrame>
#include <QScrollArea>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

class QVBoxLayout;

namespace ambrel::meetings {

inline constexpr const char* NO_MATCH = "No meeting matches that.";
inline constexpr const char* EMPTY_LIST_1 = "Your meetings appear here after you";
inline constexpr const char* EMPTY_LIST_2 = "transcribe one.";
inline constexpr int ROW_WRAP = 240;
inline constexpr int ERROR_WRAP = 250;

using DayGroups = std::vector<std::pair<std::string, std::vector<Json>>>;

class LibraryRow : public QFrame {
  public:
    LibraryRow(const Json& summary, std::function<void()> on_click, QWidget* parent);
    void set_marked(bool on);
    bool marked() const { return marked_; }
    const std::string& title() const { return title_; }
    const std::string& description() const { return description_; }

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    void restyle();
    std::function<void()> on_click_;
    std::string title_, description_;
    bool marked_ = false, hover_ = false;
};

class LibraryList : public QScrollArea {
  public:
    LibraryList(std::function<void(const std::string& id)> on_open, QWidget* parent = nullptr);

    // A non-empty `error` shows in red instead of the rows.
    void fill(const DayGroups& groups, const std::string& error, bool searching);
    void mark(const std::optional<std::string>& id);
    std::optional<std::string> marked() const { return marked_; }
    LibraryRow* row(const std::string& id) const;
    // What the list shows, top to bottom: day headings, rows as "title | description", or the lines.
    const std::vector<std::string>& texts() const { return texts_; }

  private:
    std::function<void(const std::string&)> on_open_;
    QWidget* body_ = nullptr;
    QVBoxLayout* lay_ = nullptr;
    std::map<std::string, LibraryRow*> rows_;
    std::optional<std::string> marked_;
    std::vector<std::string> texts_;
};

}  // namespace ambrel::meetings

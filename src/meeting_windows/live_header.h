// Two pieces of the live window's header: the status pill (dot, status, running time) and the
// person's microphone pill (mute switch, level meter, options chevron).
#pragma once

#include <QFrame>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace ambrel::meetings {

// The pill's colours for a status colour (the table PILLS): RED, AMBER, anything else.
struct PillColours {
    std::string fill, ink, dot;
    bool operator==(const PillColours&) const = default;
};
PillColours pill_colours(const std::string& colour);

inline constexpr const char* BLINK_DIM = "#f97066";
inline constexpr int PILL_TEXT_MAX = 520;  // a long server sentence is cut with "…" past this width

class StatusPill : public QFrame {
  public:
    explicit StatusPill(QWidget* parent);
    // The status text and its status colour (RED, AMBER, MUTED...).
    void show_status(const std::string& text, const std::string& colour);
    void set_timer(const std::string& text);
    void hide_timer();
    void set_dot(const std::string& colour);

    const std::string& text() const { return text_; }
    const std::string& colour() const { return colour_; }
    const PillColours& colours() const { return colours_; }
    std::string timer() const;
    std::string dot() const { return dot_colour_; }
    bool timer_shown() const;

  private:
    QLabel* dot_ = nullptr;
    QLabel* text_label_ = nullptr;
    QLabel* timer_ = nullptr;
    std::string text_, colour_, dot_colour_;
    PillColours colours_;
};

class MicPill : public QFrame {
  public:
    MicPill(QWidget* parent, std::function<void()> on_toggle, std::function<void(QPoint below)> on_menu);
    void set_on(bool on);
    // Lit bars 0..3; redrawn only when the number changes.
    void set_level(int lit);
    bool on() const { return on_; }
    int level() const { return lit_; }
    QPushButton* toggle() const { return toggle_; }
    QPushButton* chevron() const { return chevron_; }

  private:
    QPushButton* toggle_ = nullptr;
    QLabel* level_ = nullptr;
    QPushButton* chevron_ = nullptr;
    bool on_ = true;
    int lit_ = -1;
};

}  // namespace ambrel::meetings

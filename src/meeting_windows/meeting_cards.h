// The live window's body: three cards in three spots (a big one on the left, a top and a bottom
// one on the right), dividers that resize them, a card's handle dragged onto another to swap the
// two, and the Layout menu. The arrangement is kept in the device settings for later windows.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "meetings/meeting_layout.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace ambrel {
class Settings;
}

namespace ambrel::meetings {

inline constexpr int BODY_MARGIN = 16;
inline constexpr int DIVIDER = 10;    // a divider's thickness
inline constexpr int DRAG_START = 6;  // pixels (across plus down) before a press counts as a drag
inline constexpr const char* LAYOUT_HINT_MOVE = "Drag a box by its handle to move it";
inline constexpr const char* LAYOUT_HINT_SIZE = "Drag the lines between boxes to resize them";
inline constexpr const char* RESET_LAYOUT = "Reset layout";

// Stores a device setting and saves the file, only when the value changed. A failure is logged
// ("meeting layout not saved:"); the value still applies to the open window.
void store_if_changed(Settings* settings, const std::function<void()>& save, const std::string& key,
                      const Json& value);

// One card: a title row (grip, title, the card's own items on the right, a line under it) over
// its content. The grip and the title (and any added handle) start a move.
class MeetingCard : public QFrame {
  public:
    enum class Look { rest, moving, target };
    MeetingCard(const std::string& key, QWidget* parent);

    const std::string& key() const { return key_; }
    QHBoxLayout* right() const { return right_; }      // items right of the title
    QVBoxLayout* content() const { return content_; }  // the card's view
    void add_handle(QWidget* w);                       // placed after the grip, before the title
    const std::vector<QWidget*>& handles() const { return handles_; }
    void set_look(Look look);
    Look look() const { return look_; }

  private:
    std::string key_;
    QHBoxLayout* title_row_ = nullptr;
    QHBoxLayout* right_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    std::vector<QWidget*> handles_;
    Look look_ = Look::rest;
};

class CardBody : public QWidget {
  public:
    // `save` writes the settings file and throws on failure (settings->save() when empty).
    CardBody(Settings* settings, std::function<void()> save, QWidget* parent = nullptr);

    MeetingCard* card(const std::string& key) const;
    const meetings::Split& split() const { return split_; }
    const meetings::Slots& card_slots() const { return slots_; }
    // The two shares used at the last laying out.
    const meetings::Split& fitted() const { return fitted_; }
    // The card rectangle of spot 0 (big), 1 (top right) or 2 (bottom right), in body coordinates.
    QRect spot(int i) const { return spots_[i]; }
    QWidget* divider(int i) const { return dividers_[i]; }  // 0: between left and right; 1: right

    void swap(const std::string& a, const std::string& b);
    void reset_layout();
    void lay_out();
    // The Layout menu; the caller shows it.
    QMenu* layout_menu(QWidget* parent);

    // A divider: pressed at a point along the body, dragged, released, double-clicked.
    void grab_divider(int i, int pos);
    void drag_divider(int i, int pos);
    void release_divider(int i);
    void reset_divider(int i);

    // A card's handle: pressed, moved, released (screen positions).
    void press_card(const std::string& key, QPoint global);
    void move_card(QPoint global);
    void release_card();
    // The card highlighted as the drop target, and the pill's text ("" when none shows).
    std::optional<std::string> target() const { return target_; }
    std::string pill_text() const;

  protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QRect inner() const;
    void store_split();
    void store_slots();
    void set_target(std::optional<std::string> key);

    Settings* settings_;
    std::function<void()> save_;
    std::array<MeetingCard*, 3> cards_{};  // by key order ask, transcript, notes
    std::array<QWidget*, 2> dividers_{};
    QLabel* pill_ = nullptr;
    meetings::Split split_;
    meetings::Slots slots_;
    meetings::Split fitted_;
    std::array<QRect, 3> spots_{};
    std::optional<int> grab_;  // the distance between the pointer and the divider at the press
    struct Move {
        std::string key;
        QPoint from;
        bool moved = false;
    };
    std::optional<Move> move_;
    std::optional<std::string> target_;
};

}  // namespace ambrel::meetings

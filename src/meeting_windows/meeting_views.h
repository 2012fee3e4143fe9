// The widget kit of the meeting windows: palette and fonts, buttons, drawn icons and circular marks,
// the notes view, the transcript view, the advisor chat, participant chips and circles, a tooltip and
// a one-line input dialog. Everything here runs on the window thread.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "window/style.h"

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace ambrel::meetings {

// The palette: the main window's light palette and a few more.
inline constexpr const char* BG = ui::BG_MAIN;
inline constexpr const char* BG_SIDE = ui::BG_SIDE;
inline constexpr const char* CARD = ui::CARD;
inline constexpr const char* CARD_HI = ui::CARD_HI;
inline constexpr const char* LINE = ui::LINE;
inline constexpr const char* EDGE = ui::EDGE;
inline constexpr const char* SEL = ui::SEL;
inline constexpr const char* TEXT = ui::TEXT;
inline constexpr const char* BODY = "#344054";
inline constexpr const char* MUTED = ui::MUTED;
inline constexpr const char* DIM = ui::DIM;
inline constexpr const char* GREEN = ui::GREEN;
inline constexpr const char* RED = ui::RED;
inline constexpr const char* AMBER = ui::AMBER;
inline constexpr const char* PRIMARY = ui::PRIMARY;
inline constexpr const char* PRIMARY_HOVER = ui::PRIMARY_HOVER;
inline constexpr const char* PAGE = "#f5f6f8";
inline constexpr const char* CARD_EDGE = "#eaecf0";
inline constexpr const char* GRIP = "#c0c5ce";
inline constexpr const char* FAINT = "#98a2b3";
inline constexpr const char* VIOLET_SOFT = "#eeedfe";
inline constexpr const char* PRIMARY_OFF = "#c4b9f7";
inline constexpr const char* RED_SOFT = "#fef3f2";
inline constexpr const char* RED_INK = "#b42318";
inline constexpr const char* SOFT_DANGER_HOVER = "#fee4e2";
inline constexpr const char* RED_EDGE = "#fda29b";
inline constexpr const char* AMBER_SOFT = "#fffaeb";
inline constexpr const char* AMBER_EDGE = "#fedf89";
inline constexpr const char* LIVE = "#12b76a";
inline constexpr const char* WHITE = "#ffffff";

// A speaker circle's (fill, letter) colours.
struct AvatarColours {
    const char* fill;
    const char* ink;
    bool operator==(const AvatarColours& o) const;
};
inline constexpr std::array<AvatarColours, 8> AVATARS = {{{"#e0f2fe", "#075985"},
                                                          {"#fef3c7", "#92400e"},
                                                          {"#fce7f3", "#9d174d"},
                                                          {"#d1fae5", "#065f46"},
                                                          {"#ecfccb", "#3f6212"},
                                                          {"#ffe4e6", "#9f1239"},
                                                          {"#cffafe", "#155e75"},
                                                          {"#f3e8ff", "#6b21a8"}}};
inline constexpr AvatarColours ME_AVATAR = {VIOLET_SOFT, "#3c3489"};
// The colours of a speaker key: "me" violet, "s3" the fourth pair, a key without a number grey.
AvatarColours avatar_colours(const std::string& who);

// Fonts. Sizes given to F are pixels; the text views' sizes are points (PT: 10 pt is 13 px).
inline constexpr const char* FONT = "Segoe UI";
inline constexpr const char* SEMI = "Segoe UI Semibold";
enum class Weight { normal, bold };
QFont F(int size = 13, Weight weight = Weight::normal);
QFont PT(double points, Weight weight = Weight::normal, bool italic = false);

inline const std::vector<std::string>& SUGGESTIONS() {
    static const std::vector<std::string> s = {"Summarize so far", "Action items", "What should I ask next?"};
    return s;
}
inline constexpr std::size_t BUBBLE_MAX = 700;
inline constexpr int S = 4;  // icons are drawn at S times their size, then reduced

inline constexpr const char* NOTES_EMPTY = "The notes appear here once people have talked for a minute.";
inline constexpr const char* TRANSCRIPT_EMPTY = "The conversation appears here as people talk.";
inline constexpr const char* ASK_HINT =
    "Try \"What did she mean about the board?\" or \"What should I ask next?\"";
inline constexpr const char* ASK_PLACEHOLDER = "Ask about this meeting…";
inline constexpr const char* THINKING = "Thinking…";
inline constexpr const char* NO_ANSWER = "No answer.";

// ---- Buttons ---------------------------------------------------------------------------------

// The text colour a fill calls for, and the one for a disabled button: white on dark fills, TEXT on
// light ones. A fill not written as "#" and six hex digits counts as BG.
std::pair<std::string, std::string> ink_for(const std::string& fill);

// A flat button whose colours can change later; without a text colour, the text follows the fill.
class Button : public QPushButton {
  public:
    explicit Button(QWidget* parent = nullptr);
    void set_colours(const std::string& fill, const std::string& hover,
                     const std::optional<std::string>& text = std::nullopt);
    const std::string& fill() const { return fill_; }
    const std::string& hover() const { return hover_; }
    const std::string& text_colour() const { return text_; }
    void set_radius(int r);
    void set_border(const std::string& colour);  // "" for none
    void set_padding(int px);
    int radius() const { return radius_; }

  private:
    void restyle();
    std::string fill_ = CARD_HI, hover_ = LINE, text_ = TEXT, disabled_ = DIM, border_;
    int radius_ = 8;
    int padding_ = 10;
};

Button* button(QWidget* parent, const std::string& text, std::function<void()> command, bool primary = false,
               bool danger = false, std::optional<int> width = std::nullopt, int height = 32);
Button* icon_button(QWidget* parent, const std::string& kind, std::function<void()> command,
                    const std::optional<std::string>& tip = std::nullopt, int size = 30,
                    const std::string& color = MUTED, bool framed = true);
void snug(Button* button);
int text_width(const std::string& text, int size = 13, bool bold = false);
QTextEdit* textbox(QWidget* parent, int size = 13);
QFrame* hline(QWidget* parent, const std::string& color = CARD_HI);

// ---- Icons and circular marks ----------------------------------------------------------------

// grip, sparkle, lock, copy, check, mic, mic_off, chevron, layout, pause, play, video, arrow_up, box.
const std::vector<std::string>& ICON_KINDS();
// The icon's shape in one colour, px wide and high; an unknown kind gives a blank square.
QImage draw_icon(const std::string& kind, const std::string& color, int px);
// Drawn at twice `size` for high-DPI screens; cached per (kind, colour, size).
QPixmap icon(const std::string& kind, const std::string& color, int size = 16);
// Three bars, the first n lit.
QPixmap level_icon(int n, int size = 14);

QPixmap circle(const std::string& letter, const std::string& fill, const std::string& ink, int px,
               int gap = 0);
QPixmap advisor_mark(int px, int gap = 0);
struct Person {
    std::string letter;
    std::string fill;
    std::string ink;
};
QPixmap stack_image(const std::vector<Person>& people, int px = 26, int step = 20, int ring = 2,
                    int scale = 3);

// ---- Tooltip ---------------------------------------------------------------------------------

// Shows `text` (or what the callable gives at that moment) after the pointer rested 450 ms on the widget.
class Tip : public QObject {
  public:
    Tip(QWidget* widget, std::string text);
    Tip(QWidget* widget, std::function<std::string()> text);
    ~Tip() override;
    void set_text(std::string text);
    // The shown label, or nothing while hidden.
    QLabel* shown() const;
    void show_now();
    void hide();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void check();
    QWidget* widget_;
    std::function<std::string()> text_;
    QTimer wait_, watch_;
    std::unique_ptr<QLabel> label_;
};

// ---- Notes -----------------------------------------------------------------------------------

class NotesView : public QTextEdit {
  public:
    explicit NotesView(QWidget* parent = nullptr, std::string empty = NOTES_EMPTY);
    void render(const std::string& notes);
    const std::string& text() const { return text_; }
    QTextEdit* box() { return this; }

  private:
    std::string empty_;
    std::string text_;
};

// ---- Transcript ------------------------------------------------------------------------------

// Called with the speaker key, the shown name and the line's id when the line has one.
using OnRename =
    std::function<void(const std::string& who, const std::string& name, std::optional<long long> id)>;

// The transcript: turns of speakers with their circles, the words still coming, following the newest
// words while the end is in view. Lines are laid out once and only what is on screen is drawn, so a
// two-hour meeting costs no more per change than a short one.
class TranscriptView : public QAbstractScrollArea {
  public:
    TranscriptView(QWidget* parent = nullptr, OnRename on_rename = {}, std::string empty = TRANSCRIPT_EMPTY);
    ~TranscriptView() override;

    void render(const Json& lines, const std::map<std::string, std::string>& names = {},
                const std::optional<std::string>& empty = std::nullopt);
    void add(const Json& line);
    void show_partial(const std::string& who, const std::string& text);
    void drop(long long id);
    void rename(const std::string& who, const std::string& name);
    std::string name_of(const std::string& who, const std::string& fallback = "") const;
    // The clipboard text of the transcript.
    std::string text() const;
    // Forgets every known name (before drawing a record whose lines carry the names).
    void forget_names() { names_.clear(); }

    const Json& lines() const { return lines_; }
    const std::map<std::string, std::string>& names() const { return names_; }
    // The words still coming on the person's side and the others'.
    const std::map<std::string, std::string>& partial() const { return partial_; }
    QAbstractScrollArea* box() { return this; }

    // For tests and the benchmark: how many turns the last paint drew, and how many turns were laid
    // out (measured) since the view was made.
    int painted() const { return painted_; }
    long long measured() const { return measured_; }
    // Every turn's height is measured (none left to the idle measuring).
    bool settled() const { return guessed_ == 0; }
    int turn_count() const { return int(turns_.size()); }
    // Where the name of turn i sits, and its text, in viewport coordinates.
    QRect name_rect(int turn) const;
    QRect text_rect(int turn) const;
    bool following() const;
    // The selected text ("" when none).
    std::string selected_text() const;
    void select_all();
    // The text a screen reader gets: every turn as in the clipboard, then the words still coming.
    QString accessible_text() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent*) override;

  private:
    struct TurnRec;
    // The turn whose circle or name is at a viewport point.
    std::optional<std::size_t> name_hit(QPoint at) const;
    struct Pos {
        int turn = -1;
        int at = 0;  // character in the turn's text
        bool operator<(const Pos& o) const { return turn < o.turn || (turn == o.turn && at < o.at); }
        bool operator==(const Pos& o) const = default;
    };
    struct Anchor {
        bool follow = true;
        std::size_t turn = 0;
        int offset = 0;
    };
    Anchor hold() const;
    void keep(const Anchor& a);
    void rebuild();
    void append_line(const Json& line, bool now = true);
    void measure(std::size_t i);
    void guess(std::size_t i);
    void measure_view();
    void measure_more();
    void retop(std::size_t from);
    void update_range(bool follow);
    void relayout_all();
    int content_height() const;
    int partial_top() const;
    int text_left() const;
    int text_room() const;
    QString partial_text() const;
    std::optional<std::size_t> turn_at_y(int y) const;
    std::optional<Pos> pos_at(QPoint viewport_pos, bool text_only) const;
    void notify_accessibility();
    void send_access_update();

    OnRename on_rename_;
    std::string empty_;
    Json lines_ = Json::array();
    std::map<std::string, std::string> names_;
    std::map<std::string, std::string> partial_;
    std::vector<std::unique_ptr<TurnRec>> turns_;
    std::vector<int> top_;  // each turn's top in content coordinates, one more for the end
    int partial_h_ = 0;
    int laid_width_ = -1;
    bool laid_out_ = false;
    int painted_ = 0;
    long long measured_ = 0;
    std::optional<Pos> anchor_, focus_;
    bool selecting_ = false;
    QFont name_font_, time_font_, text_font_, partial_font_, empty_font_;
    int head_h_ = 0, line_h_ = 0, circle_px_ = 0, avg_char_ = 7;
    std::size_t guessed_ = 0;  // turns whose height is still a guess
    std::size_t scan_ = 0;     // the idle measuring works down from here
    QTimer more_;
    std::map<std::string, QPixmap> circles_;  // per letter and colours
    mutable QString access_text_;
    mutable bool access_dirty_ = true;
    QString access_sent_;
    QTimer access_timer_;
};

// ---- Advisor chat ----------------------------------------------------------------------------

// Sends a question on its way; the owner answers later through AskView::answered.
using Ask = std::function<void(const std::string& question)>;

// A question's text as its bubble shows it: at most BUBBLE_MAX characters, then "…".
std::string bubble_text(const std::string& question);
// One line of an answer: its bullet form and the spans shown bold.
struct AnswerLine {
    bool bullet = false;
    std::vector<std::pair<std::string, bool>> spans;  // (text, bold)
};
AnswerLine answer_line(const std::string& line);

class AskView : public QWidget {
  public:
    AskView(QWidget* parent, Ask ask, std::string hint = ASK_HINT, bool primary = true,
            std::vector<std::string> chips = SUGGESTIONS());
    // Places the view in its parent's layout with `padx` px at the sides.
    void pack(int padx = 14);
    void load(const Json& chat);
    void answered(const std::optional<std::string>& answer, const std::optional<std::string>& error);
    std::string text() const;

    // Asks the typed question (Enter and the send button do this).
    void submit();
    void ask_pill(std::size_t i);
    bool waiting() const { return waiting_; }
    QLineEdit* entry() const { return entry_; }
    Button* send_button() const { return send_; }
    const std::vector<Button*>& pills() const { return pills_; }
    // The chat's rows, (role, text).
    const std::vector<std::pair<std::string, std::string>>& chat() const { return chat_; }
    QScrollArea* conversation() const { return scroll_; }

  protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ask_text(const std::string& text, bool typed);
    void add_question(const std::string& text);
    void add_answer(const std::string& text, const std::string& time);
    QWidget* add_note(const std::string& text, const char* colour, int points);
    void lay_pills();
    void rewrap();
    void set_waiting(bool on);
    void to_end();
    int bubble_wrap() const;

    Ask ask_;
    std::string hint_;
    bool primary_;
    std::vector<std::string> chip_texts_;
    std::vector<std::pair<std::string, std::string>> chat_;
    bool waiting_ = false;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* hint_row_ = nullptr;
    QWidget* thinking_ = nullptr;
    QWidget* pill_row_ = nullptr;
    std::vector<Button*> pills_;
    QFrame* ask_row_ = nullptr;
    QLineEdit* entry_ = nullptr;
    Button* send_ = nullptr;
    std::vector<QPointer<QLabel>> bubbles_;
    int wrapped_at_ = -1;
    bool stick_ = true;  // the conversation stays at its end while it grows
};

// ---- People ----------------------------------------------------------------------------------

// One pill per person (the person first, then by key): the circle and the name.
class Chips : public QWidget {
  public:
    using QWidget::show;
    explicit Chips(QWidget* parent = nullptr);
    void show(const std::map<std::string, std::string>& names);
    QWidget* frame() { return this; }
    // The names shown, in order.
    std::vector<std::string> shown() const;
    // The chips wrap onto as many rows as the width needs.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    // Lays the chips out for a width (moving them when `place`); the height they take.
    int arrange(int width, bool place) const;

    std::optional<std::map<std::string, std::string>> names_;
    std::vector<QFrame*> chips_;
};

// Overlapping circles with the people's initials; more than MAX show MAX - 1 and "+N".
class Avatars : public QLabel {
  public:
    static constexpr int MAX = 5;
    using QWidget::show;
    explicit Avatars(QWidget* parent = nullptr);
    void show(const std::map<std::string, std::string>& names);
    QWidget* frame() { return this; }
    // The circles' letters as drawn, and the tooltip's text.
    const std::vector<std::string>& letters() const { return letters_; }
    const std::string& tip_text() const { return tip_text_; }

  private:
    std::optional<std::map<std::string, std::string>> names_;
    std::vector<std::string> letters_;
    std::string tip_text_;
    Tip* tip_ = nullptr;
};

// The people in showing order: "me" first, then by key.
std::vector<std::pair<std::string, std::string>> people_order(
    const std::map<std::string, std::string>& names);

// ---- The one-line input dialog -----------------------------------------------------------------

// The typed text, or nothing when cancelled.
std::optional<std::string> input_box(const std::string& title, const std::string& text,
                                     const std::string& value = "", QWidget* parent = nullptr);
// The typed text trimmed; "" when cancelled.
std::string ask_text(const std::string& title, const std::string& text, const std::string& value = "",
                     QWidget* parent = nullptr);
// "Rename speaker": "Your name in this meeting" for the person, else "Who is <name>?".
std::string ask_name(QWidget* parent, const std::string& current, const std::string& who);
// The prompt ask_name shows.
std::string name_prompt(const std::string& current, const std::string& who);

QString qs(const std::string& s);
std::string ss(const QString& s);

}  // namespace ambrel::meetings

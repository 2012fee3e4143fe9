// The main window's look: palette, fonts and the control styles every page shares.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

class QBoxLayout;
class QVBoxLayout;

namespace ambrel::ui {

inline constexpr const char* BG_SIDE = "#f9fafb";
inline constexpr const char* BG_MAIN = "#ffffff";
inline constexpr const char* CARD = "#ffffff";
inline constexpr const char* CARD_HI = "#f2f4f7";
inline constexpr const char* LINE = "#e4e7ec";
inline constexpr const char* EDGE = "#d0d5dd";
inline constexpr const char* SEL = "#eaecf0";
inline constexpr const char* TEXT = "#101828";
inline constexpr const char* MUTED = "#475467";
inline constexpr const char* DIM = "#667085";
inline constexpr const char* GREEN = "#079455";
inline constexpr const char* RED = "#d92d20";
inline constexpr const char* AMBER = "#b54708";
inline constexpr const char* PRIMARY = "#7355ed";
inline constexpr const char* PRIMARY_HOVER = "#6349cc";
inline constexpr const char* LINK = PRIMARY_HOVER;

enum class Weight { normal, bold };

// "Segoe UI" / "Segoe UI Semibold" where installed, else a close sans-serif.
QString font_family();
QString semi_family();
// Sizes are pixels.
QFont F(int size = 13, Weight weight = Weight::normal);

enum class Kind { primary, danger, quiet, soft_danger, link };
void BTN(QPushButton* b, Kind kind = Kind::quiet, int size = 13);
// Height 36 unless `height` says otherwise.
void ENTRY(QLineEdit* e, int height = 36);

// A label in a font and colour; wraps at `wrap` pixels when given.
QLabel* label(const QString& text, const QFont& font, const char* colour, QWidget* parent = nullptr,
              int wrap = 0);
void set_colour(QLabel* l, const char* colour);
// Calls `fn` each time the widget (a label that acts as a link) is clicked; as long as the widget lives.
void on_click(QWidget* target, std::function<void()> fn);

QFrame* card(QWidget* parent = nullptr, int radius = 10);
// A page's column: see-through, with no margins or spacing of its own.
QVBoxLayout* page_column(QWidget* page);
// Title and a wrapped sub-line on a page (4 above the line, 20 below it).
// Hyphens inside words never end a line ("hands-free" stays whole).
QString unbroken_hyphens(QString text);
void header(QVBoxLayout* page, const QString& title, const QString& sub);
QLabel* card_title(const QString& text, QWidget* parent = nullptr);
QWidget* divider(QWidget* parent = nullptr, int padx = 20);

struct SettingRow {
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QLabel* sub = nullptr;
    QBoxLayout* controls = nullptr;  // the right-hand side
};
SettingRow setting_row(QVBoxLayout* card_layout, const QString& label, const QString& sub, bool first);

// The text cut with "…" to fit `room` pixels in F(size, weight).
QString fit(const QString& text, int room, int size = 13, Weight weight = Weight::bold);

// An on/off switch without text, 42 wide.
class Switch : public QAbstractButton {
  public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    bool hover_ = false;
};

QString qs(const std::string& s);
std::string ss(const QString& s);

}  // namespace ambrel::ui

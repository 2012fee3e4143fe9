// The small borderless notice near the lower right of the screen that offers to transcribe the call
// just detected. It closes itself when nobody answers.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace ambrel {

inline constexpr int PROMPT_WIDTH = 330;
inline constexpr int PROMPT_RIGHT = 24;   // px from the work area's right edge
inline constexpr int PROMPT_BOTTOM = 72;  // px from its bottom edge
inline constexpr int PROMPT_LIFE_MS = 30000;
inline constexpr const char* PROMPT_ASK = "Transcribe it and keep live notes?";

class Prompt : public QWidget {
  public:
    // Shown at once; deletes itself when closed.
    Prompt(QWidget* root, std::string app, std::function<void(const std::string& app)> on_start,
           int life_ms = PROMPT_LIFE_MS);

    QPushButton* start_button() const { return start_; }
    QPushButton* not_now_button() const { return not_now_; }
    QString title() const;
    int life_ms() const { return life_.interval(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void place();

    std::string app_;
    std::function<void(const std::string&)> on_start_;
    QLabel* title_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* not_now_ = nullptr;
    QTimer life_;
};

}  // namespace ambrel

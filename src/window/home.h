// The Home page: the dictation's status, today's figures, the last dictation and the engines.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "window/engine_status.h"
#include "window/home_figures.h"

namespace ambrel::ui {


class HomePage : public QWidget {
  public:
    explicit HomePage(std::function<void()> copy_last, QWidget* parent = nullptr);

    void show_state(const StateLook& look, const std::string& hint);
    void show_figures(const HomeFigures& f);
    // Server, AI cleanup, offline typing.
    void show_engines(const std::array<EngineLine, 3>& lines);

    QLabel* state_text() const { return state_text_; }
    QLabel* state_dot() const { return state_dot_; }
    QLabel* hint() const { return hint_; }
    const std::array<QLabel*, 4>& figures() const { return figures_; }
    QTextEdit* last_box() const { return last_; }
    QLabel* last_time() const { return last_time_; }
    QPushButton* copy_button() const { return copy_; }
    const std::array<QLabel*, 3>& engine_dots() const { return engine_dots_; }
    const std::array<QLabel*, 3>& engine_status() const { return engine_status_; }

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    static constexpr int LAST_BOX_MAX = 96;
    void fit_last_box();

    QLabel* state_dot_ = nullptr;
    QLabel* state_text_ = nullptr;
    QLabel* hint_ = nullptr;
    std::array<QLabel*, 4> figures_{};
    QTextEdit* last_ = nullptr;
    QLabel* last_time_ = nullptr;
    QPushButton* copy_ = nullptr;
    std::array<QLabel*, 3> engine_dots_{};
    std::array<QLabel*, 3> engine_names_{};
    std::array<QLabel*, 3> engine_status_{};
};

}  // namespace ambrel::ui

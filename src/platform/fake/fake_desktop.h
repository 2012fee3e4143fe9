// A desktop for tests: every answer is a field the test sets; calls that act are recorded.
#pragma once

#include <mutex>
#include <set>

#include "platform/desktop.h"

namespace ambrel {

class FakeDesktop final : public Desktop {
  public:
    bool available() const override { return true; }
    std::optional<Point> cursor_pos() override;
    Rect monitor_work_area(std::optional<Point> at = std::nullopt) override;
    bool point_on_a_monitor(Point p) override;
    std::uint32_t tick() override;
    std::optional<std::uint32_t> last_input_tick() override;
    bool key_down(int vk) override;
    void mask_win() override;
    std::string foreground_title() override;
    std::string foreground_class() override;
    std::uint64_t foreground_window() override;
    bool answers(int ms = 300) override;
    bool single_instance(const std::string& name, double wait = 0) override;
    bool restart_after_crash(const std::string& args) override;

    // Test controls.
    void press(int vk);
    void release(int vk);
    void set_tick(std::uint32_t t);
    void set_last_input(std::optional<std::uint32_t> t);
    void set_foreground(std::string title, std::string cls, std::uint64_t window = 1);
    void set_answers(bool a);
    void set_keys_fail(bool fail);  // key_down throws
    int mask_count() const;

  private:
    mutable std::mutex lock_;
    std::set<int> down_;
    std::uint32_t tick_ = 100000;
    std::optional<std::uint32_t> last_input_;
    std::string title_ = "Untitled", class_ = "Editor";
    std::uint64_t window_ = 1;
    bool answers_ = true;
    bool keys_fail_ = false;
    int masks_ = 0;
    std::set<std::string> instances_;
    Point cursor_{10, 10};
    Rect screen_{0, 0, 1280, 800};
};

}  // namespace ambrel

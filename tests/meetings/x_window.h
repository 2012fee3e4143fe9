// A visible top-level window with a title, kept apart from the tests so Xlib's macros stay out.
#pragma once

#include <memory>
#include <string>

namespace ambrel::meetings::test {

class TitledWindow {
  public:
    // With `pid`, the window says it belongs to that process (_NET_WM_PID).
    explicit TitledWindow(const std::string& title, long pid = 0);
    ~TitledWindow();
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;
    bool ok() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ambrel::meetings::test

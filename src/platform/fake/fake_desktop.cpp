#include "platform/fake/fake_desktop.h"

#include <stdexcept>

#include "platform/keys.h"

namespace ambrel {

std::optional<Point> FakeDesktop::cursor_pos() {
    std::lock_guard g(lock_);
    return cursor_;
}

Rect FakeDesktop::monitor_work_area(std::optional<Point>) {
    std::lock_guard g(lock_);
    return screen_;
}

bool FakeDesktop::point_on_a_monitor(Point p) {
    std::lock_guard g(lock_);
    return p.x >= screen_.left && p.x < screen_.right && p.y >= screen_.top && p.y < screen_.bottom;
}

std::uint32_t FakeDesktop::tick() {
    std::lock_guard g(lock_);
    return tick_;
}

std::optional<std::uint32_t> FakeDesktop::last_input_tick() {
    std::lock_guard g(lock_);
    return last_input_;
}

bool FakeDesktop::key_down(int vk) {
    std::lock_guard g(lock_);
    if (keys_fail_) throw std::runtime_error("key state unavailable");
    auto is = [this](int k) { return down_.count(k) > 0; };
    // The side-neutral codes are down when either side is, as the system reports them.
    if (vk == vk::CONTROL) return is(vk::CONTROL) || is(vk::LCONTROL) || is(vk::RCONTROL);
    if (vk == vk::SHIFT) return is(vk::SHIFT) || is(vk::LSHIFT) || is(vk::RSHIFT);
    if (vk == vk::MENU) return is(vk::MENU) || is(vk::LMENU) || is(vk::RMENU);
    return is(vk);
}

void FakeDesktop::mask_win() {
    std::lock_guard g(lock_);
    ++masks_;
}

std::string FakeDesktop::foreground_title() {
    std::lock_guard g(lock_);
    return title_;
}

std::string FakeDesktop::foreground_class() {
    std::lock_guard g(lock_);
    return class_;
}

bool FakeDesktop::answers(int) {
    std::lock_guard g(lock_);
    return answers_;
}

bool FakeDesktop::single_instance(const std::string& name, double) {
    std::lock_guard g(lock_);
    return instances_.insert(name).second;
}

bool FakeDesktop::restart_after_crash(const std::string&) {
    return false;
}

void FakeDesktop::press(int vk) {
    std::lock_guard g(lock_);
    down_.insert(vk);
}

void FakeDesktop::release(int vk) {
    std::lock_guard g(lock_);
    down_.erase(vk);
}

void FakeDesktop::set_tick(std::uint32_t t) {
    std::lock_guard g(lock_);
    tick_ = t;
}

void FakeDesktop::set_last_input(std::optional<std::uint32_t> t) {
    std::lock_guard g(lock_);
    last_input_ = t;
}

std::uint64_t FakeDesktop::foreground_window() {
    std::lock_guard g(lock_);
    return window_;
}

void FakeDesktop::set_foreground(std::string title, std::string cls, std::uint64_t window) {
    std::lock_guard g(lock_);
    title_ = std::move(title);
    class_ = std::move(cls);
    window_ = window;
}

void FakeDesktop::set_answers(bool a) {
    std::lock_guard g(lock_);
    answers_ = a;
}

void FakeDesktop::set_keys_fail(bool fail) {
    std::lock_guard g(lock_);
    keys_fail_ = fail;
}

int FakeDesktop::mask_count() const {
    std::lock_guard g(lock_);
    return masks_;
}

}  // namespace ambrel

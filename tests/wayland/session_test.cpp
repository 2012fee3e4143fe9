#include "platform/wayland/session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ambrel::wayland;

namespace {

struct Case {
    const char* type;
    const char* wayland_display;
    const char* display;
    Session want;
};

TEST(Session, TheSessionsOwnTypeWinsWhileItsDisplayIsThere) {
    const Case cases[] = {
        {"wayland", "wayland-0", ":0", Session::wayland},  // XWayland beside it changes nothing
        {"x11", "wayland-1", ":0", Session::x11},          // a nested compositor in an X11 session
        {"x11", "wayland-1", nullptr, Session::wayland},   // the type is stale: only Wayland is there
        {"wayland", nullptr, ":0", Session::x11},          // no Wayland socket named: X it is
        {nullptr, "wayland-0", nullptr, Session::wayland},
        {nullptr, nullptr, ":1", Session::x11},
        {"tty", "", "", Session::none},  // set but empty counts as unset
        {nullptr, nullptr, nullptr, Session::none},
    };
    for (auto& c : cases) {
        std::map<std::string, const char*> env = {
            {"XDG_SESSION_TYPE", c.type}, {"WAYLAND_DISPLAY", c.wayland_display}, {"DISPLAY", c.display}};
        auto lookup = [&](const char* n) -> const char* {
            auto it = env.find(n);
            return it == env.end() ? nullptr : it->second;
        };
        EXPECT_EQ(session_of(lookup), c.want)
            << (c.type ? c.type : "-") << " " << (c.wayland_display ? c.wayland_display : "-") << " "
            << (c.display ? c.display : "-");
    }
}

}  // namespace

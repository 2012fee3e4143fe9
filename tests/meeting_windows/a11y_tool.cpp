// A person's eyes and fingers on the accessibility bus, for the scripted end-to-end tests: lists what a
// program's windows show, presses buttons and menu items, and types into a field.
//
//   ambrel-test-a11y windows APP                       the names of the program's showing windows
//   ambrel-test-a11y dump APP WINDOW                   every name and text shown in that window
//   ambrel-test-a11y press APP WINDOW ROLE NAME        presses the showing element (exit 1: not there)
//   ambrel-test-a11y type APP WINDOW TEXT              puts TEXT into the focused field of that window
//
// WINDOW is a part of the window's name ("*" for any window); ROLE is a role name such as
// "push button" or "menu item".
#include <atspi/atspi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

// An owned reference.
struct Ref {
    AtspiAccessible* p = nullptr;
    explicit Ref(AtspiAccessible* a = nullptr) : p(a) {}
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Ref(const Ref&) = delete;
    ~Ref() {
        if (p) g_object_unref(p);
    }
};

std::string take(gchar* s, GError* err) {
    if (err) g_error_free(err);
    if (!s) return "";
    std::string out(s);
    g_free(s);
    return out;
}

std::string name_of(AtspiAccessible* a) {
    GError* err = nullptr;
    return take(atspi_accessible_get_name(a, &err), err);
}

std::string role_of(AtspiAccessible* a) {
    GError* err = nullptr;
    return take(atspi_accessible_get_role_name(a, &err), err);
}

bool has(AtspiAccessible* a, AtspiStateType s) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set) return false;
    bool yes = atspi_state_set_contains(set, s);
    g_object_unref(set);
    return yes;
}

std::string text_of(AtspiAccessible* a) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return "";
    GError* err = nullptr;
    gint n = atspi_text_get_character_count(t, &err);
    if (err) {
        g_error_free(err);
        err = nullptr;
        n = 0;
    }
    std::string out = n > 0 ? take(atspi_text_get_text(t, 0, n, &err), err) : "";
    g_object_unref(t);
    return out;
}

std::vector<Ref> children(AtspiAccessible* a) {
    std::vector<Ref> out;
    GError* err = nullptr;
    gint n = atspi_accessible_get_child_count(a, &err);
    if (err) {
        g_error_free(err);
        return out;
    }
    for (gint i = 0; i < n && i < 5000; ++i) {
        err = nullptr;
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
        if (err) g_error_free(err);
        if (c) out.emplace_back(c);
    }
    return out;
}

// Depth first through the showing elements; `visit` returns true to stop.
bool walk(AtspiAccessible* a, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0) {
    if (depth > 60) return false;
    if (visit(a)) return true;
    for (auto& c : children(a))
        if (has(c.p, ATSPI_STATE_SHOWING) && walk(c.p, visit, depth + 1)) return true;
    return false;
}

std::vector<Ref> windows(const std::string& app) {
    std::vector<Ref> out;
    Ref desk(atspi_get_desktop(0));
    for (auto& a : children(desk.p)) {
        if (name_of(a.p) != app) continue;
        for (auto& w : children(a.p))
            if (has(w.p, ATSPI_STATE_SHOWING)) out.push_back(std::move(w));
    }
    return out;
}

std::vector<Ref> windows_named(const std::string& app, const std::string& part) {
    std::vector<Ref> out;
    for (auto& w : windows(app))
        if (part == "*" || name_of(w.p).find(part) != std::string::npos) out.push_back(std::move(w));
    return out;
}

bool press(AtspiAccessible* a) {
    AtspiAction* act = atspi_accessible_get_action_iface(a);
    if (!act) return false;
    GError* err = nullptr;
    gint n = atspi_action_get_n_actions(act, &err);
    if (err) {
        g_error_free(err);
        n = 0;
    }
    bool done = false;
    for (gint i = 0; i < n && !done; ++i) {
        err = nullptr;
        std::string what = take(atspi_action_get_action_name(act, i, &err), err);
        if (what == "Press" || what == "press" || what == "click" || what == "Toggle" || i == n - 1) {
            err = nullptr;
            done = atspi_action_do_action(act, i, &err);
            if (err) {
                // A button that opens a modal dialog answers only once the dialog is gone: it was pressed.
                g_error_free(err);
                done = true;
            }
        }
    }
    g_object_unref(act);
    return done;
}

int usage() {
    std::cerr << "usage: ambrel-test-a11y windows APP | dump APP WINDOW | press APP WINDOW ROLE NAME |"
                 " type APP WINDOW TEXT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() < 2) return usage();
    if (atspi_init() > 1) {
        std::cerr << "no accessibility bus\n";
        return 3;
    }
    atspi_set_timeout(4000, 15000);
    const std::string& cmd = a[0];
    const std::string& app = a[1];
    if (cmd == "windows") {
        for (auto& w : windows(app)) std::cout << name_of(w.p) << "\n";
        return 0;
    }
    if (a.size() < 3) return usage();
    auto found = windows_named(app, a[2]);
    if (found.empty()) return 1;
    if (cmd == "dump") {
        for (auto& w : found)
            walk(w.p, [](AtspiAccessible* e) {
                std::string n = name_of(e), t = text_of(e);
                if (!n.empty()) std::cout << n << "\n";
                if (!t.empty() && t != n) std::cout << t << "\n";
                return false;
            });
        return 0;
    }
    if (cmd == "press" && a.size() == 5) {
        for (auto& w : found) {
            bool done = walk(w.p, [&](AtspiAccessible* e) {
                return role_of(e) == a[3] && name_of(e) == a[4] && has(e, ATSPI_STATE_ENABLED) && press(e);
            });
            if (done) return 0;
        }
        return 1;
    }
    if (cmd == "type" && a.size() == 4) {
        for (auto& w : found) {
            bool done = walk(w.p, [&](AtspiAccessible* e) {
                if (!has(e, ATSPI_STATE_FOCUSED) || !has(e, ATSPI_STATE_EDITABLE)) return false;
                AtspiEditableText* et = atspi_accessible_get_editable_text_iface(e);
                if (!et) return false;
                GError* err = nullptr;
                bool ok = atspi_editable_text_set_text_contents(et, a[3].c_str(), &err);
                if (err) {
                    g_error_free(err);
                    ok = false;
                }
                g_object_unref(et);
                return ok;
            });
            if (done) return 0;
        }
        return 1;
    }
    return usage();
}

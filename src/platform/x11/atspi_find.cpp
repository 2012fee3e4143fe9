#include "platform/x11/atspi_find.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <vector>

#include "platform/x11/xprops.h"

namespace ambrel::x11 {

namespace {

constexpr int SEARCH_MAX = 4000;  // elements looked at when the application cannot search itself
constexpr long ID_UNITS = 16;     // a window id, a process id
constexpr long TITLE_UNITS = 4096;

}  // namespace

int child_count(AtspiAccessible* a) {
    GError* err = nullptr;
    int n = atspi_accessible_get_child_count(a, &err);
    if (err) {
        g_error_free(err);
        return 0;
    }
    return n < 0 ? 0 : n;
}

Obj child_at(AtspiAccessible* a, int i) {
    GError* err = nullptr;
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
    if (err) {
        g_error_free(err);
        if (c) g_object_unref(c);
        return Obj();
    }
    return Obj(c);
}

namespace {

long pid_of(AtspiAccessible* a) {
    GError* err = nullptr;
    guint pid = atspi_accessible_get_process_id(a, &err);
    if (err) {
        g_error_free(err);
        return 0;
    }
    return static_cast<long>(pid);
}

// Asks the application to search its own tree (GTK, Chromium); none when it cannot.
std::optional<Obj> collection_focus(AtspiAccessible* frame) {
    AtspiCollection* coll = atspi_accessible_get_collection_iface(frame);
    if (!coll) return std::nullopt;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GError* err = nullptr;
    GArray* found =
        atspi_collection_get_matches(coll, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(coll);
    std::optional<Obj> out;
    if (err) {
        g_error_free(err);
    } else if (found) {
        out = Obj();
        if (found->len > 0)
            out = Obj(static_cast<AtspiAccessible*>(g_object_ref(g_array_index(found, AtspiAccessible*, 0))));
    }
    if (found) {
        for (guint i = 0; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
        g_array_free(found, TRUE);
    }
    return out;
}

// Depth first through showing elements, for toolkits without the search (Qt).
Obj walk_focus(AtspiAccessible* frame) {
    std::vector<Obj> stack;
    stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(frame)));
    int seen = 0;
    while (!stack.empty() && seen < SEARCH_MAX) {
        Obj a = std::move(stack.back());
        stack.pop_back();
        ++seen;
        // The window itself may be the box (a Qt text edit shown as its own window).
        if (has_state(a.get(), ATSPI_STATE_FOCUSED)) return a;
        int n = child_count(a.get());
        for (int i = n - 1; i >= 0; --i) {
            Obj c = child_at(a.get(), i);
            if (c && has_state(c.get(), ATSPI_STATE_SHOWING)) stack.push_back(std::move(c));
        }
    }
    return Obj();
}

Obj focus_in_frame(AtspiAccessible* frame) {
    atspi_accessible_clear_cache(frame);
    if (auto got = collection_focus(frame)) return std::move(*got);
    return walk_focus(frame);
}

}  // namespace

namespace {

std::function<std::optional<Front>()>& front_source() {
    static std::function<std::optional<Front>()> source;
    return source;
}

}  // namespace

void set_front_source(std::function<std::optional<Front>()> source) {
    front_source() = std::move(source);
}

std::optional<Front> front_window(const Connection& x) {
    if (auto& source = front_source()) return source();
    if (!x.ok()) return std::nullopt;
    Display* dpy = x.get();
    auto a = long_prop(dpy, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, ID_UNITS);
    take_error();
    if (a.empty() || a[0] == 0) return std::nullopt;
    Front f;
    f.window = static_cast<Window>(a[0]);
    auto pid = long_prop(dpy, f.window, x.atom("_NET_WM_PID"), XA_CARDINAL, ID_UNITS);
    if (!pid.empty()) f.pid = pid[0];
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(dpy, f.window, &hint)) {
        if (hint.res_class) f.window_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    f.title = text_prop(dpy, f.window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), TITLE_UNITS);
    if (f.title.empty()) f.title = text_prop(dpy, f.window, XA_WM_NAME, XA_STRING, TITLE_UNITS);
    if (take_error()) return std::nullopt;  // the window went away meanwhile
    return f;
}

Obj focused_in(const Front& front) {
    Obj desk(atspi_get_desktop(0));
    if (!desk) return Obj();
    int apps = child_count(desk.get());
    // Only the application of the window in front: a box of another program is never taken for
    // it. When the window does not tell its process, any application's active window.
    for (int i = 0; i < apps; ++i) {
        Obj app = child_at(desk.get(), i);
        if (!app) continue;
        if (front.pid != 0 && pid_of(app.get()) != front.pid) continue;
        int frames = child_count(app.get());
        for (int j = 0; j < frames; ++j) {
            Obj frame = child_at(app.get(), j);
            if (!frame || !has_state(frame.get(), ATSPI_STATE_ACTIVE)) continue;
            if (Obj got = focus_in_frame(frame.get())) return got;
        }
    }
    return Obj();
}

AtspiRole role_of(AtspiAccessible* a) {
    GError* err = nullptr;
    AtspiRole r = atspi_accessible_get_role(a, &err);
    if (err) {
        g_error_free(err);
        return ATSPI_ROLE_INVALID;
    }
    return r;
}

bool has_state(AtspiAccessible* a, AtspiStateType s) {
    // Asked afresh each time: a box that lost the focus is never judged from an old answer.
    atspi_accessible_clear_cache(a);
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set) return false;
    bool out = atspi_state_set_contains(set, s);
    g_object_unref(set);
    return out;
}

bool is_password(AtspiAccessible* a) {
    AtspiRole r = role_of(a);
    // A role that cannot be had might be anything: treat it as a password box.
    return r == ATSPI_ROLE_PASSWORD_TEXT || r == ATSPI_ROLE_INVALID;
}

bool is_document(AtspiRole r) {
    return r == ATSPI_ROLE_DOCUMENT_FRAME || r == ATSPI_ROLE_DOCUMENT_WEB || r == ATSPI_ROLE_DOCUMENT_TEXT ||
           r == ATSPI_ROLE_DOCUMENT_EMAIL;
}

std::string identity(AtspiAccessible* a) {
    auto* o = ATSPI_OBJECT(a);
    std::string bus = (o->app && o->app->bus_name) ? o->app->bus_name : "";
    return bus + " " + (o->path ? o->path : "");
}

std::optional<std::string> take_text(gchar* s, GError* err) {
    if (err) {
        g_error_free(err);
        if (s) g_free(s);
        return std::nullopt;
    }
    if (!s) return std::nullopt;
    std::string out(s);
    g_free(s);
    return out;
}

}  // namespace ambrel::x11

// The screen's text for screen words: the title, the focused box and the visible part of the
// document around it. AT-SPI has no list of visible ranges: the visible part is the text between
// the offsets at the top-left and bottom-right corners of the element's on-screen area.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/x11/atspi_box.h"
#include "platform/x11/atspi_find.h"

namespace ambrel::x11 {

namespace {

constexpr int PARENT_STEPS = 30;    // steps up from the focus looking for its document
constexpr int PAGE_NODES = 2000;    // elements of a page looked at for its text
constexpr int PAGE_CHILDREN = 500;  // children of one element looked at

double mono() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Connection& x_conn_screen() {
    static Connection c;
    return c;
}

// At most `cap` characters of the UTF-8 text.
std::string first_chars(const std::string& s, std::size_t cap) {
    const char* end = g_utf8_offset_to_pointer(
        s.c_str(), static_cast<glong>(std::min<std::size_t>(cap, g_utf8_strlen(s.c_str(), -1))));
    return std::string(s.c_str(), end);
}

// Embedded objects (links, inputs) stand in a document's text as U+FFFC; they are no words.
std::string without_objects(const std::string& s) {
    static const std::string obj = "\xEF\xBF\xBC";
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(obj, at)) != std::string::npos; at = hit + obj.size()) {
        out.append(s, at, hit - at);
        out.push_back(' ');
    }
    out.append(s, at, std::string::npos);
    return out;
}

int offset_at(AtspiText* t, int x, int y) {
    GError* err = nullptr;
    int o = atspi_text_get_offset_at_point(t, x, y, ATSPI_COORD_TYPE_SCREEN, &err);
    if (err) {
        g_error_free(err);
        return -1;
    }
    return o;
}

// The visible text of an element, up to `cap` characters; none when it has no text.
std::optional<std::string> visible_text(AtspiAccessible* a, std::size_t cap, double deadline) {
    if (mono() > deadline) return std::nullopt;
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return std::nullopt;
    Access::count_text_call();
    GError* err = nullptr;
    int count = atspi_text_get_character_count(t, &err);
    if (err || count <= 0) {
        if (err) g_error_free(err);
        g_object_unref(t);
        return count == 0 ? std::optional<std::string>("") : std::nullopt;
    }
    int from = 0, to = count;
    if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
        GError* e2 = nullptr;
        AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e2);
        if (!e2 && r && r->width > 0 && r->height > 0) {
            int top = offset_at(t, r->x + 1, r->y + 1);
            int bottom = offset_at(t, r->x + r->width - 2, r->y + r->height - 2);
            if (top >= 0 && bottom >= top) {
                from = top;
                to = std::min(count, bottom + 1);
            }
        }
        if (e2) g_error_free(e2);
        if (r) g_free(r);
        g_object_unref(c);
    }
    // Beyond the cap, the part around the caret is the part on screen.
    if (static_cast<std::size_t>(to - from) > cap) {
        GError* e3 = nullptr;
        int caret = atspi_text_get_caret_offset(t, &e3);
        if (e3) {
            g_error_free(e3);
            caret = from;
        }
        int half = static_cast<int>(cap / 2);
        int start = std::clamp(caret - half, from, std::max(from, to - static_cast<int>(cap)));
        from = start;
        to = start + static_cast<int>(cap);
    }
    std::optional<std::string> out;
    if (mono() <= deadline) {
        GError* e4 = nullptr;
        Access::count_text_call();
        out = take_text(atspi_text_get_text(t, from, to, &e4), e4);
    }
    g_object_unref(t);
    if (out) out = without_objects(first_chars(*out, cap));
    return out;
}

Obj parent_of(AtspiAccessible* a) {
    GError* err = nullptr;
    AtspiAccessible* p = atspi_accessible_get_parent(a, &err);
    if (err) {
        g_error_free(err);
        if (p) g_object_unref(p);
        return Obj();
    }
    return Obj(p);
}

// The text of a document. A browser's page holds its paragraphs as children, each standing in
// the page's own text as an embedded object: then the texts of its showing children are taken,
// in order, password boxes left out.
std::string document_text(AtspiAccessible* doc, double deadline) {
    std::string own = visible_text(doc, SCREEN_CHARS, deadline).value_or("");
    if (own.find_first_not_of(" \t\r\n") != std::string::npos) return own;
    std::string out;
    std::vector<Obj> stack;
    auto push_children = [&](AtspiAccessible* a) {
        int n = std::min(child_count(a), PAGE_CHILDREN);
        for (int i = n - 1; i >= 0; --i)
            if (Obj c = child_at(a, i)) stack.push_back(std::move(c));
    };
    push_children(doc);
    int seen = 0;
    while (!stack.empty() && seen < PAGE_NODES && out.size() < SCREEN_CHARS && mono() <= deadline) {
        Obj a = std::move(stack.back());
        stack.pop_back();
        ++seen;
        if (is_password(a.get()) || !has_state(a.get(), ATSPI_STATE_SHOWING)) continue;
        bool whole = false;
        if (AtspiText* t = atspi_accessible_get_text_iface(a.get())) {
            Access::count_text_call();
            GError* err = nullptr;
            int count = atspi_text_get_character_count(t, &err);
            if (!err && count > 0) {
                int take =
                    static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count), SCREEN_CHARS));
                GError* e2 = nullptr;
                Access::count_text_call();
                if (auto text = take_text(atspi_text_get_text(t, 0, take, &e2), e2)) {
                    // Inline children (links) already stand in it, unless as embedded objects.
                    whole = text->find("\xEF\xBF\xBC") == std::string::npos;
                    std::string clean = without_objects(*text);
                    if (clean.find_first_not_of(" \t\r\n") != std::string::npos) out += clean + "\n";
                }
            }
            if (err) g_error_free(err);
            g_object_unref(t);
        }
        if (!whole) push_children(a.get());
    }
    return first_chars(out, SCREEN_CHARS);
}

std::string page_text(AtspiAccessible* focus, double deadline) {
    Obj at(static_cast<AtspiAccessible*>(g_object_ref(focus)));
    for (int i = 0; i < PARENT_STEPS; ++i) {
        if (mono() > deadline) return "";
        Obj up = parent_of(at.get());
        if (!up) return "";
        AtspiRole r = role_of(up.get());
        if (r == ATSPI_ROLE_APPLICATION || r == ATSPI_ROLE_DESKTOP_FRAME) return "";
        if (is_document(r)) return document_text(up.get(), deadline);
        at = std::move(up);
    }
    return "";
}

}  // namespace

AtspiScreenText::AtspiScreenText(std::shared_ptr<Access> access) : access_(std::move(access)) {}

bool AtspiScreenText::available() const {
    return access_ && access_->ok();
}

std::vector<SourceText> AtspiScreenText::read_screen(double deadline) {
    if (!available()) return {};
    auto out = std::make_shared<std::vector<SourceText>>();
    long own = static_cast<long>(getpid());
    // Past the deadline the read stops taking more; the wait allows for the call under way.
    double wait = std::max(0.0, deadline - mono()) + UIA_MS / 1000.0;
    bool finished = access_->run(
        [out, own, deadline] {
            auto f = front_window(x_conn_screen());
            if (!f || f->pid == own) return;
            Obj focus = focused_in(*f);
            // Nothing at all is read while a password box has the focus.
            if (!focus || is_password(focus.get())) return;
            std::vector<SourceText> got;
            got.push_back({"title", first_chars(f->title, TITLE_CHARS)});
            if (is_document(role_of(focus.get()))) {
                got.push_back({"screen", document_text(focus.get(), deadline)});
            } else {
                if (auto box = visible_text(focus.get(), BOX_CHARS, deadline)) got.push_back({"box", *box});
                if (mono() <= deadline) got.push_back({"screen", page_text(focus.get(), deadline)});
            }
            *out = std::move(got);
        },
        wait);
    if (!finished) throw std::runtime_error("the accessibility bus did not answer in time");
    return *out;
}

}  // namespace ambrel::x11

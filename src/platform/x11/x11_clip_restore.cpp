// The X11 clipboard's snapshot of another owner's formats, and putting a snapshot back.
#include "platform/x11/x11_clipboard.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "platform/x11/x11_clip_tools.h"

namespace ambrel::x11 {

namespace {

// Formats a reader of text asks for first; the rest keep the owner's order.
bool texty(const std::string& name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
           name.rfind("text/", 0) == 0;
}

}  // namespace

ClipSnapshot X11Clipboard::snapshot() {
    ClipSnapshot out;
    call([&] {
        Window owner = XGetSelectionOwner(conn_.get(), clipboard_);
        if (owner == None) return;
        if (owner == win_ && owner_) {
            for (auto& [a, o] : offer_)
                out.formats.push_back({conn_.atom_name(a), conn_.atom_name(o.type), o.unit, o.data});
            for (Atom a : listed_) out.listed.push_back(conn_.atom_name(a));
            out.text = our_text_;
            return;
        }
        double deadline = now_secs() + SNAPSHOT_SECS;
        std::optional<Prop> list;
        try {
            list = convert(targets_, SNAP_TARGETS_SECS);
        } catch (const std::exception& e) {
            log("clipboard: nothing kept of the clipboard:", describe_exception(e));
            return;
        }
        std::vector<Atom> targets;
        bool has_list = list && list->unit == 32;
        if (has_list) {
            auto* a = reinterpret_cast<const Atom*>(list->data.data());
            targets.assign(a, a + list->data.size() / sizeof(Atom));
        } else {
            targets = {utf8_};
        }
        static const std::set<std::string> meta = {"TARGETS",        "MULTIPLE", "TIMESTAMP",
                                                   "SAVE_TARGETS",   "DELETE",   "INSERT_SELECTION",
                                                   "INSERT_PROPERTY"};
        std::vector<std::pair<Atom, std::string>> order;
        std::set<Atom> seen;
        for (Atom t : targets) {
            if (t == None || !seen.insert(t).second) continue;
            std::string name = conn_.atom_name(t);
            if (name.empty() || meta.count(name)) continue;
            order.push_back({t, name});
        }
        std::stable_partition(order.begin(), order.end(), [](const auto& p) { return texty(p.second); });

        std::set<std::string> dropped;
        std::size_t total = 0;
        bool answering = true;
        for (auto& [t, name] : order) {
            double left = deadline - now_secs();
            std::size_t room = SNAP_TOTAL_BYTES - total;
            if (!answering || left <= 0 || room == 0) {
                out.left_out.push_back(name + (answering ? " (no time left)" : " (no answer)"));
                dropped.insert(name);
                continue;
            }
            std::optional<Prop> p;
            try {
                p = convert(t, std::min(SNAP_FORMAT_SECS, left), std::min(SNAP_FORMAT_BYTES, room));
            } catch (const NoAnswer&) {
                answering = false;  // what we asked stays queued at the owner; ask no more
                out.left_out.push_back(name + " (no answer)");
                dropped.insert(name);
                continue;
            } catch (const std::exception& e) {
                out.left_out.push_back(name + " (" + e.what() + ")");
                dropped.insert(name);
                continue;
            }
            if (!p || p->type == None) continue;  // listed but not given: the owner answers so too
            total += p->data.size();
            out.formats.push_back({name, conn_.atom_name(p->type), p->unit, p->data});
        }
        if (has_list)
            for (Atom t : targets) {
                std::string name = conn_.atom_name(t);
                if (!name.empty() && !dropped.count(name)) out.listed.push_back(name);
            }
        out.text = text_of(out);
        if (!out.left_out.empty()) log("clipboard: left out of the snapshot:", join(out.left_out, ", "));
    });
    return out;
}

void X11Clipboard::restore(const ClipSnapshot& snap, bool private_mark) {
    call([&] {
        std::map<Atom, Offer> offers;
        std::vector<Atom> listed;
        for (auto& f : snap.formats) {
            Atom a = conn_.atom(f.name.c_str());
            Atom type = conn_.atom((f.type.empty() ? f.name : f.type).c_str());
            offers[a] = {type, f.unit, f.data, is_text_target(a)};
        }
        if (!snap.listed.empty()) {
            for (auto& n : snap.listed) listed.push_back(conn_.atom(n.c_str()));
        } else {
            listed = {targets_, timestamp_, multiple_};
            for (auto& f : snap.formats) listed.push_back(conn_.atom(f.name.c_str()));
        }
        if (private_mark) {
            Atom m = conn_.atom("x-kde-passwordManagerHint");
            if (!offers.count(m)) listed.push_back(m);
            offers[m] = {m, 8, "secret", false};
        }
        own(std::move(offers), std::move(listed), snap.text ? snap.text : text_of(snap), 10);
    });
}

}  // namespace ambrel::x11

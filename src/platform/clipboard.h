// The system clipboard: text, HTML, the private mark, and whole snapshots to put back later.
// Works from any thread; callers serialise their own use.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel {

// The clipboard stayed locked by another application (or no owner could be set).
class ClipboardBusy : public std::runtime_error {
  public:
    ClipboardBusy() : std::runtime_error("clipboard busy") {}
};

// One format as the platform keeps it: its name and its bytes, opaque outside the backend.
struct ClipFormat {
    std::string name;
    std::string type;  // the data's own type where the platform has one
    int unit = 8;      // size of one data item in bits where the platform has one
    std::string data;
    bool operator==(const ClipFormat&) const = default;
};

// Everything the clipboard held at one moment (as much of it as could be read in time).
struct ClipSnapshot {
    ClipSnapshot() = default;
    explicit ClipSnapshot(std::vector<ClipFormat> f) : formats(std::move(f)) {}

    std::vector<ClipFormat> formats;
    // The names the owner listed, in its order, with those that were not kept taken out; empty
    // when the platform keeps no list of its own (the formats' order is then the list).
    std::vector<std::string> listed;
    std::optional<std::string> text;    // its text with "\r\n" line ends, when it holds text
    std::vector<std::string> left_out;  // formats not kept: too large, too slow, unreadable
    bool empty() const { return formats.empty(); }
    const ClipFormat* find(const std::string& name) const {
        for (auto& f : formats)
            if (f.name == name) return &f;
        return nullptr;
    }
    bool has(const std::string& name) const { return find(name) != nullptr; }
    // The format's bytes; empty when it is not there.
    std::string data(const std::string& name) const {
        const ClipFormat* f = find(name);
        return f ? f->data : std::string();
    }
};

// What became of the clipboard's contents at hand-over time (the process is about to end).
enum class HandOver {
    kept,      // the contents outlive the process where they are (the platform keeps them)
    manager,   // the desktop's clipboard manager took them over
    not_ours,  // another program holds the clipboard: nothing to hand over
    lost,      // they live in this process and nobody took them: they go when it ends
};

class Clipboard {
  public:
    Clipboard() = default;
    virtual ~Clipboard() = default;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    virtual bool available() const = 0;

    // The clipboard's text with "\r\n" line ends; none when it holds no text. Throws on failure.
    virtual std::optional<std::string> text() = 0;
    // Empties the clipboard and puts `text` ("\r\n" line ends), the HTML fragment when given,
    // and the private mark (kept out of clipboard history) when asked. Tries `tries` times
    // while the clipboard is locked, then throws ClipboardBusy; other failures throw too.
    virtual void put(const std::string& text, const std::optional<std::string>& html_fragment,
                     bool private_mark, int tries = 10) = 0;
    // Every format the clipboard holds now (formats that cannot be read in time are left out).
    virtual ClipSnapshot snapshot() = 0;
    // Puts a snapshot back, every format of it and only those, in the listed order; the
    // private mark is added when asked. Ends what offer_selection_too() offered.
    virtual void restore(const ClipSnapshot& snap, bool private_mark) = 0;

    // Offers what the last put() placed also as the platform's selection (what a middle click or
    // Shift+Insert pastes in some programs), until the next put() or restore(); reads of it count
    // as reads of the words. Does nothing where the platform has no such selection.
    virtual void offer_selection_too() {}
    // Makes what the clipboard holds outlive this process where that needs doing (asks the
    // desktop's clipboard manager, waiting at most `secs`).
    virtual HandOver hand_over(double secs) {
        (void)secs;
        return HandOver::kept;
    }
    // Whether what the clipboard holds is served from this process (and ends with it).
    virtual bool serving() { return false; }
    // Where a clipboard lives only as long as its process: the arguments with which this program
    // runs keep_clipboard() (platform/clip_keeper.h). A hand-over that finds no clipboard manager
    // then starts that keeper and gives it what we serve. Empty: no keeper.
    virtual void set_keeper(std::vector<std::string> args) { (void)args; }
    // Seconds still to wait after the last put() before the paste keys: a program that asked for
    // the list of formats shortly before may keep using that old list for a moment, and would
    // then take a format of what the clipboard held before (or none) instead of the new ones.
    virtual double list_settle() { return 0; }

    // Whether another program has read the text (or HTML) since our last put or restore;
    // none when the platform cannot tell.
    virtual std::optional<bool> read_since_put() = 0;
    // Called (on a thread of the clipboard's) each time another program reads what we put.
    virtual void on_read(std::function<void()> fn) = 0;
};

}  // namespace ambrel

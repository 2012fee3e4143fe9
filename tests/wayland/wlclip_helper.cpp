// For the Wayland tests: `serve MIME=FILE...` holds the clipboard with those formats, in that
// order, until another program takes it (at most two minutes); `focused-text` prints the text of
// the focused box, read through the accessibility bus; `titles` prints the windows' titles
// (foreign-toplevel); `protocol` prints the data-control protocol the clipboard speaks here, and
// whether the compositor offers the standard one.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/system.h"
#include "platform/wayland/wl_clipboard.h"
#include "platform/wayland/wl_connection.h"
#include "platform/wayland/wl_toplevels.h"

using namespace ambrel;

namespace {

int serve(int argc, char** argv) {
    ClipSnapshot snap;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.rfind('=');
        if (eq == std::string::npos) return 2;
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        snap.formats.push_back({arg.substr(0, eq), arg.substr(0, eq), 8, data.str()});
        snap.listed.push_back(arg.substr(0, eq));
    }
    wayland::WlClipboard clip;
    if (!clip.available()) {
        std::cerr << "no data-control clipboard\n";
        return 1;
    }
    clip.restore(snap, false);
    std::cout << "serving" << std::endl;
    for (int i = 0; i < 1200 && clip.serving(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

int focused_text() {
    System sys = open_system();  // in a Wayland session it asks the compositor for the window in front
    for (int i = 0; i < 20; ++i) {
        if (auto f = sys.focused->focused_field())
            if (auto t = f->read()) {
                std::cout << *t;
                return 0;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

int titles() {
    auto t = wayland::toplevel_titles();
    if (!t) return 1;
    for (auto& title : *t) std::cout << title << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "serve") return serve(argc, argv);
    if (cmd == "focused-text") return focused_text();
    if (cmd == "titles") return titles();
    if (cmd == "protocol") {
        wayland::WlClipboard clip;
        if (!clip.available()) return 1;
        std::cout << clip.protocol() << " ext:"
                  << (wayland::compositor_has("ext_data_control_manager_v1") ? "offered" : "absent") << "\n";
        return 0;
    }
    std::cerr << "usage: ambrel-test-wlclip serve MIME=FILE... | focused-text | titles\n";
    return 2;
}

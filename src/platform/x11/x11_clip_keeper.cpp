// Handing what we serve to this program's clipboard keeper when no clipboard manager takes it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "platform/clip_keeper.h"
#include "platform/x11/x11_clipboard.h"

extern char** environ;

namespace ambrel::x11 {

void X11Clipboard::set_keeper(std::vector<std::string> args) {
    if (!ok_ || !conn_.ok()) return;
    call([&] { keeper_ = std::move(args); });
}

bool X11Clipboard::hand_to_keeper(double secs) {
    ClipSnapshot snap;
    for (auto& [a, o] : offer_) snap.formats.push_back({conn_.atom_name(a), conn_.atom_name(o.type), o.unit, o.data});
    for (Atom a : listed_) snap.listed.push_back(conn_.atom_name(a));
    snap.text = our_text_;
    std::string bytes = pack_snapshot(snap);

    // A socket rather than a pipe: a keeper that dies early gives an error, not SIGPIPE.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), keeper_.begin(), keeper_.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        log("clipboard: the clipboard keeper did not start:", std::strerror(rc));
        return false;
    }
    bool sent = true;
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = send(sv[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            sent = false;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    close(sv[0]);
    if (!sent) return false;
    // It has the clipboard once ours is taken away.
    Display* dpy = conn_.get();
    auto ev = wait_for_event(
        dpy,
        [&](const XEvent& e) {
            return e.type == SelectionClear && e.xselectionclear.window == win_ &&
                   e.xselectionclear.selection == clipboard_;
        },
        [this](XEvent& e) { handle(e); }, std::max(secs, 1.0));
    if (ev) handle(*ev);
    if (owner_) log("clipboard: the clipboard keeper did not take the clipboard");
    return !owner_;
}

}  // namespace ambrel::x11

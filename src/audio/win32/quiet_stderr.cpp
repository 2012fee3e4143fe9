#include "audio/quiet_stderr.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace ambrel {

QuietStderr::QuietStderr() {
    quiet_stderr_lock().lock();
    std::fflush(stderr);
    int null_fd = _open("NUL", _O_WRONLY);
    if (null_fd < 0) return;
    saved_ = _dup(2);
    if (saved_ >= 0) _dup2(null_fd, 2);
    _close(null_fd);
}

QuietStderr::~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        _dup2(saved_, 2);
        _close(saved_);
    }
    quiet_stderr_lock().unlock();
}

}  // namespace ambrel

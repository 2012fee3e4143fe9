/*
 * Sends file descriptor 2 to /dev/null for the object's lifetime; the lock taken first is held
 * until the destructor has put the saved descriptor back.
 */
#include "audio/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ambrel {

QuietStderr::QuietStderr() {
    quiet_stderr_lock().lock();
    std::fflush(stderr);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    saved_ = dup(2);
    if (saved_ >= 0) dup2(null_fd, 2);
    close(null_fd);
}

QuietStderr::~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
    quiet_stderr_lock().unlock();
}

}  // namespace ambrel

#include "audio/quiet_stderr.h"

#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#define AMBREL_DUP _dup
#define AMBREL_DUP2 _dup2
#define AMBREL_CLOSE _close
#define AMBREL_NULL_DEVICE "NUL"
#include <fcntl.h>
#define AMBREL_OPEN_NULL() _open(AMBREL_NULL_DEVICE, _O_WRONLY)
#else
#include <fcntl.h>
#include <unistd.h>
#define AMBREL_DUP dup
#define AMBREL_DUP2 dup2
#define AMBREL_CLOSE close
#define AMBREL_OPEN_NULL() open("/dev/null", O_WRONLY | O_CLOEXEC)
#endif

namespace ambrel {

namespace {
std::recursive_mutex& quiet_lock() {
    static std::recursive_mutex m;
    return m;
}
}  // namespace

QuietStderr::QuietStderr() {
    quiet_lock().lock();
    std::fflush(stderr);
    int null_fd = AMBREL_OPEN_NULL();
    if (null_fd < 0) return;
    saved_ = AMBREL_DUP(2);
    if (saved_ >= 0) AMBREL_DUP2(null_fd, 2);
    AMBREL_CLOSE(null_fd);
}

QuietStderr::~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        AMBREL_DUP2(saved_, 2);
        AMBREL_CLOSE(saved_);
    }
    quiet_lock().unlock();
}

}  // namespace ambrel

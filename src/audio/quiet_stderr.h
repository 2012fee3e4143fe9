// While alive, the process's error output goes nowhere: the audio layer and the sound server's
// client libraries print device-probing noise there that belongs neither on the terminal nor in
// the error file. One at a time; other threads' messages in that window are lost too.
#pragma once

#include <mutex>

namespace ambrel {

// One quiet stretch at a time, across threads (a thread may nest them).
inline std::recursive_mutex& quiet_stderr_lock() {
    static std::recursive_mutex m;
    return m;
}

class QuietStderr {
  public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};

}  // namespace ambrel

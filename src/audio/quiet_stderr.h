// While alive, the process's error output goes nowhere: the audio layer and the sound server's
// client libraries print device-probing noise there that belongs neither on the terminal nor in
// the error file. One at a time; other threads' messages in that window are lost too.
#pragma once

namespace ambrel {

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

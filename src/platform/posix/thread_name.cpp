#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace ambrel {

void set_thread_name(const char* name) {
#if defined(__linux__)
    std::string cut(name);
    pthread_setname_np(pthread_self(), cut.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

}  // namespace ambrel

// Names the calling thread, so that stack reports and debuggers tell the threads apart.
#pragma once

namespace ambrel {

// At most 15 characters are kept.
void set_thread_name(const char* name);

}  // namespace ambrel

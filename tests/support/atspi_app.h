// The accessible application of a process on the accessibility bus, for e2e tests that read
// another program's windows. The caller unrefs the result.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

namespace ambrel::test {

inline AtspiAccessible* app_of(pid_t pid) {
    AtspiAccessible* desk = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    int n = atspi_accessible_get_child_count(desk, nullptr);
    for (int i = 0; i < n && !found; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(desk, i, nullptr);
        if (!c) continue;
        if (atspi_accessible_get_process_id(c, nullptr) == guint(pid))
            found = c;
        else
            g_object_unref(c);
    }
    g_object_unref(desk);
    if (found) {
        // Every read asks the program: with no main loop running here, a cached answer never
        // learns of the program's changes and a page that came back would stay hidden.
        atspi_accessible_set_cache_mask(found, ATSPI_CACHE_NONE);
        atspi_accessible_clear_cache(found);
    }
    return found;
}

}  // namespace ambrel::test

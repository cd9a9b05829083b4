#pragma once
// LeakTrackingSuspended: while one lives on a thread, LeakSanitizer does not
// track that thread's allocations. For the start-up of system libraries that
// keep memory for the life of the process with no pointer of ours to it
// (Mesa's OpenGL driver, fontconfig's configuration): without it every
// program built with the sanitizers would report their memory at exit.
// Never used around our own allocations. Does nothing in other builds.
// Threads: per thread; nests.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define FND_HAS_LEAK_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(FND_HAS_LEAK_SANITIZER)
#define FND_HAS_LEAK_SANITIZER 1
#endif
#ifdef FND_HAS_LEAK_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace fnd {

class LeakTrackingSuspended {
public:
    LeakTrackingSuspended() noexcept
    {
#ifdef FND_HAS_LEAK_SANITIZER
        __lsan_disable();
#endif
    }
    ~LeakTrackingSuspended()
    {
#ifdef FND_HAS_LEAK_SANITIZER
        __lsan_enable();
#endif
    }
    LeakTrackingSuspended(const LeakTrackingSuspended&) = delete;
    LeakTrackingSuspended& operator=(const LeakTrackingSuspended&) = delete;
};

} // namespace fnd

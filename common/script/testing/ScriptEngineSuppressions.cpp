// Sanitizer settings for the JavaScript engine's own code, built into each
// test program that runs scripts (common/script); reports that involve our
// code are never suppressed.
//  - Leaks: the engine keeps its virtual machine for the process in memory
//    it maps itself, which the leak checker does not scan.
//  - Races: the engine, GLib (its work queues) and Mesa's software driver
//    (its own threads and mutexes, in the OpenGL tests) are not instrumented.
//  - Under the thread checker a thread sees a signal only when it calls into
//    the C library, so a script in a tight loop would never see the signal
//    behind the time limit: the engine polls for it instead (set before any
//    engine code runs).

#include <cstdlib>

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libjavascriptcoregtk-4.1.so\n"
           "race:libglib-2.0.so\n"
           "race:swrast_dri.so\n";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SCRIPT_TESTS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SCRIPT_TESTS_UNDER_TSAN 1
#endif

#ifdef SCRIPT_TESTS_UNDER_TSAN
namespace {
const bool kScriptEnginePollsForTraps = [] { return ::setenv("JSC_usePollingTraps", "1", 0) == 0; }();
} // namespace
#endif

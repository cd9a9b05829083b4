// Sanitizer settings for the script engine's own code, built into the test
// program. Reports that involve our code are never suppressed.
//  - Leaks: the engine keeps its virtual machine for the process in memory
//    it maps itself, which the leak checker does not scan, so its
//    process-long allocations read as leaks. Fontconfig drops the character
//    sets of the faces it scans once the kit's text drawing (the page views'
//    fonts) has read its configuration.
//  - Races: the engine and GLib (its work queues) are not instrumented; their
//    threads hand an eventfd over with synchronisation the checker cannot see.
//    The kit's text drawing (the page views' fonts) has Pango read fontconfig's
//    configuration on a GLib thread of its own and HarfBuzz fill lazy tables,
//    handed over in code the checker does not instrument, as in the kit's settings.
//  - Signals: the engine's own signal handler (it stops its threads for the
//    collector) does not keep errno, which the checker reports when the
//    signal lands in a system call of the program (a fixture's waitpid).
//  - Under the thread checker, signals reach a thread only when it calls into
//    the C library, so a script in a tight loop never sees the engine's
//    signal-based time limit: the engine is told to poll for it instead
//    (before any engine code runs).

#include <cstdlib>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libfontconfig.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libjavascriptcoregtk-4.1.so\n"
           "race:libglib-2.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libfontconfig.so\n"
           "signal:libjavascriptcoregtk-4.1.so\n";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WEB_TESTS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define WEB_TESTS_UNDER_TSAN 1
#endif

#ifdef WEB_TESTS_UNDER_TSAN
namespace {
const bool kEnginePollsForTraps = [] { return ::setenv("JSC_usePollingTraps", "1", 0) == 0; }();
} // namespace
#endif

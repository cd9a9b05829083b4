// Sanitizer settings of the demo's slideshow test, which draws text (Pango,
// fontconfig, HarfBuzz), runs the renderer's show-time scripts (the script
// engine) and draws on Mesa's software driver all in one program: the union
// of the text and script settings (platform/appkit/tests/SanitizerSettings.cpp,
// common/script/testing/ScriptEngineSuppressions.cpp), which cannot both be
// linked into one program. Only uninstrumented libraries are named; reports
// that involve our code are never suppressed.

#include <cstdlib>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}

// intercept_tls_get_addr=0: at exit the leak checker crashed ("Tracer caught
// signal 11") in about one run in six of the slideshow road, reading a dynamic
// TLS block it had recorded for the main thread at an address below 0x2000 with
// a size of 96 GB: a driver's TLS offset taken for an address. Without the
// interception dynamic TLS (the dlopen'd GL driver's, none of ours) is not
// scanned; the static TLS of every library of ours still is.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0:intercept_tls_get_addr=0"; }

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libfontconfig.so\n"
           "race:libjavascriptcoregtk-4.1.so\n"
           "signal:libjavascriptcoregtk-4.1.so\n"
           "race:swrast_dri.so\n"
           "race:libx264.so\n"; // its own frame threads (TavoloExporter/tests/ExportSanitizerSettings.cpp)
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DEMO_TESTS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DEMO_TESTS_UNDER_TSAN 1
#endif

#ifdef DEMO_TESTS_UNDER_TSAN
namespace {
// Under the thread checker the script engine polls for its time-limit signal.
const bool kScriptEnginePollsForTraps = [] { return ::setenv("JSC_usePollingTraps", "1", 0) == 0; }();
} // namespace
#endif

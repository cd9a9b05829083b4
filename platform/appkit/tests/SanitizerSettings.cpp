// Sanitizer settings built into the test program and the fuzzers. Reports that involve our
// code are never suppressed.
//  - Leaks: fontconfig drops the character sets of the faces it scans for an
//    application font once Pango's font maps have read its configuration.
//    The script engine behind the web host view keeps its virtual machine for
//    the process in memory it maps itself, which the checker does not scan.
//  - Races: GLib's slice allocator and HarfBuzz's lazy tables hand memory
//    between threads with atomics in code the checker does not instrument, and
//    Pango reads fontconfig's configuration on a GLib thread of its own, handing
//    it over through GLib's futex-based conditions. The script engine is not
//    instrumented either (nor is its signal handler, which does not keep errno),
//    nor is Mesa's software rasterizer behind the OpenGL views and layers.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libfontconfig.so\n"
           "race:libjavascriptcoregtk-4.1.so\n"
           "race:swrast_dri.so\n"
           "signal:libjavascriptcoregtk-4.1.so\n";
}

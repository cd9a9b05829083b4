// Sanitizer settings built into the test program. The RAW decoder runs its
// demosaic on an OpenMP thread pool; the OpenMP runtime is not instrumented,
// so the thread checker cannot see how it hands its own locks between its
// threads. Reports that involve our code's own memory are never suppressed.

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libomp.so.5\n";
}

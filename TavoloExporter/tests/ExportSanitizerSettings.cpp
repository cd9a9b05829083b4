// Thread-checker settings of the exporter's GL tests. Mesa's software driver
// is not instrumented: two exporters at once (each with its own context)
// drew in one while the other's context ended, and the checker reported the
// driver's own mutexes (made, locked and destroyed inside the driver, whose
// ordering it cannot see) as a race. Only the uninstrumented library is named.

extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}

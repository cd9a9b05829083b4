// Thread-checker settings of the exporter's GL tests. Mesa's software driver
// is not instrumented: two exporters at once (each with its own context)
// drew in one while the other's context ended, and the checker reported the
// driver's own mutexes (made, locked and destroyed inside the driver, whose
// ordering it cannot see) as a race. The encoder library's own threads
// (frame and lookahead threads, which x264 starts and joins itself) copy its
// pictures under its own progress flags, invisible to the checker in its
// uninstrumented code: their copies read as races with the thread that hands
// the picture in. Only the uninstrumented libraries are named.

extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "race:libx264.so\n";
}

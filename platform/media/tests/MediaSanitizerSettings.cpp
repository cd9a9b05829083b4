// Thread-checker settings of the media tests. The encoder library's own
// threads (frame and lookahead threads, which x264 starts and joins itself)
// copy its pictures under its own progress flags, invisible to the checker in
// its uninstrumented code: their copies read as races with the thread that
// hands the picture in. Only the uninstrumented library is named.

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libx264.so\n";
}

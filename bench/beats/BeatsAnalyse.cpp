// beats_analyse FILE: the whole beat analysis of one file in a process of
// its own, the beat times on standard output one a line (as `aubio beat`
// prints them), so that scripts/bench-peers times both as whole processes.
// Exit status 1 when the file does not open or the analysis fails.

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: beats_analyse FILE\n");
        return 2;
    }
    const fnd::String path(argv[1]);
    auto analyzer = tavolo::beats::TPAudioAnalyzer::initWithFilePath(&path);
    if (!analyzer || analyzer->analyzeForSensitivity(50) != 0)
        return 1;
    const fnd::Ref<fnd::Array> onsets = analyzer->onsets();
    for (size_t i = 0; onsets && i < onsets->count(); ++i)
        std::printf("%.6f\n", onsets->objectAtIndex(i).doubleValue());
    return 0;
}

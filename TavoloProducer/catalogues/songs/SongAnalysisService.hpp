#pragma once
// The road to the service program that analyses what the in-process analyzer
// cannot open (movies with sound): an analysis service answers one song's
// description and beats with a status (0 on success, -128 when cancelled,
// else the analyzer's status). The song manager checks every reply before it
// stores it.
// InProcessMovieAnalysisService stands in for the service program until the
// inter-process road is connected: it analyses the movie's sound in this
// process, read through the movie library's audio extraction.
// Threads: an implementation may be called from any thread; the song manager
// calls it under its analysis lock.
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace tp {

class SongAnalysisService {
public:
    virtual ~SongAnalysisService() = default;
    /// analyzeAudioAtPath:songDescription:beatArray:.
    virtual int16_t analyzeAudioAtPath(const fnd::String& path,
        fnd::Ref<fnd::Dictionary>* description, fnd::Ref<fnd::Array>* beats)
        = 0;
    /// The service is still there (its task runs).
    virtual bool isRunning() const { return true; }
};

/// Gives a connected service, or null when none answered.
using SongAnalysisServiceLauncher = std::function<std::shared_ptr<SongAnalysisService>()>;

class InProcessMovieAnalysisService final : public SongAnalysisService {
public:
    int16_t analyzeAudioAtPath(const fnd::String& path, fnd::Ref<fnd::Dictionary>* description,
        fnd::Ref<fnd::Array>* beats) override;
};

} // namespace tp

#pragma once
// The protocols of the three service programs, shared by each program and
// its client: method encodings (the wire contract), deadlines and the
// classes of their object arguments.
// Deadlines: no call waits for ever; past its deadline the client's proxy
// is invalid and the program is ended.
#include "ipc/Protocol.hpp"

#include <chrono>

namespace services {

using namespace std::chrono_literals;

/// The beat analysis of a file (audio, or the sound of a movie).
inline const ipc::Protocol& audioAnalysisProtocol()
{
    static const ipc::Protocol protocol("TPQT32Server",
        { { "analyzeAudioAtPath:songDescription:beatArray:", "s20@0:4n@8o^@12o^@16", 30min, "SDA" } });
    return protocol;
}

/// The steps of a movie export.
inline const ipc::Protocol& movieExportProtocol()
{
    static const ipc::Protocol protocol("TEQT32Server",
        {
            { "addMetaDataToMovieAtPath:version:", "v16@0:4nO@8nO@12", 10min, "SS" },
            { "analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:", "v24@0:4nO@8o^d12oO^@16oO^@20", 30s, "TDD" },
            { "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:", "O@32@0:4@8{CGSize=ff}12f20nO@24nO@28", 30s, "SDD" },
            { "configureSettings:size:fps:writeToFileOptions:andTrackOptions:", "O@32@0:4@8{CGSize=ff}12f20nO@24nO@28", 30s, "TDD" },
            { "applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:", "v36@0:4nO@8d12d20nO@28nO@32", 60s,
                "SDD" },
            { "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::", "c36@0:4{CGSize=ff}8nO@16nO@20oO^@24oO^@28oO^@32", 60s,
                "DDTT*" },
            { "setColorInfo:andGamma:ofMovieAtPath:", "v20@0:4nOr^{NCLCColorInfoImageDescriptionExtension=ISSS}8f12nO@16", 10min, "S" },
        });
    return protocol;
}

/// Movie frames in shared memory.
inline const ipc::Protocol& movieFrameProtocol()
{
    static const ipc::Protocol protocol("TRMovieServer",
        {
            { "configureMovieAtPath:forSize:andKey:", "c24@0:4O@8{CGSize=ff}12O@20", 10s, "SS" },
            { "imageFromMovieForKey:atTime:", "O@20@0:4O@8d12", 2s, "S" },
            { "releaseStuffForKey:", "v12@0:4O@8", 5s, "S" },
        });
    return protocol;
}

/// Keys chosen by clients are opaque strings of at most this many characters.
inline constexpr size_t kMaxKeyLength = 64;

} // namespace services

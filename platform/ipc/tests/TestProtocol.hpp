#pragma once
// The test service's protocol: plain values, the export service's
// encodings (sizes, BOOL, float, out values, the 10-byte record), a signed
// 16-bit result, and a method that outlives its deadline.
#include "ipc/Protocol.hpp"

#include <chrono>

namespace ipctest {

using namespace std::chrono_literals;

inline const ipc::Protocol& testProtocol()
{
    static const ipc::Protocol protocol("IPCTestService",
        {
            { "echo:", "@12@0:4O@8", 10s },
            { "pathLength:", "@12@0:4O@8", 10s, "S" },
            { "status", "s8@0:4", 10s },
            { "bigResult", "@8@0:4", 10s },
            { "sleepFor:", "v16@0:4d8", 300ms },
            { "lastArguments", "@8@0:4", 10s },
            { "analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:", "v24@0:4nO@8o^d12oO^@16oO^@20", 10s },
            { "exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:", "O@32@0:4@8{CGSize=ff}12f20nO@24nO@28", 10s },
            { "colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::", "c36@0:4{CGSize=ff}8nO@16nO@20oO^@24oO^@28oO^@32", 10s },
            { "setColorInfo:andGamma:ofMovieAtPath:", "v20@0:4nOr^{NCLCColorInfoImageDescriptionExtension=ISSS}8f12nO@16", 10s },
        });
    return protocol;
}

} // namespace ipctest

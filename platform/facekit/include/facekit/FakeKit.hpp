#pragma once
// A deterministic fake of the face kit for tests: detection answers the
// scripted faces (corners, confidences), the points finder the scripted
// points, face data are the scripted bytes and identification answers the
// scripted score of each registered user. Any operation can be made to fail
// with a chosen code, for all calls or for one face. The fake records the
// settings it was given and counts its live handles.
// Threads: the script and the record are process-wide, guarded by one mutex;
// set the script before the code under test runs.
#include "facekit/Okao.hpp"
#include <array>
#include <map>
#include <string>
#include <vector>

namespace facekit {

struct FakeFace {
    /// Top left, top right, bottom left, bottom right.
    std::array<OKAO_POINT, 4> corners {};
    OKAO_INT32 confidence = 900;
    std::array<OKAO_POINT, OKAO_POINT_COUNT> points {};
    std::array<OKAO_INT32, OKAO_POINT_COUNT> pointConfidences {};
    std::vector<uint8_t> faceData { 1, 2, 3, 4 };
    /// Operation name (e.g. "OKAO_GetDtCorner") → code it fails with for this face.
    std::map<std::string, OKAO_INT32> failures;
};

struct FakeScript {
    std::vector<FakeFace> faces;
    /// Operation name → code every call of it fails with; for the Create
    /// operations any entry makes them answer null.
    std::map<std::string, OKAO_INT32> failures;
    /// User → identification score, for probes not listed in faceDataScores.
    std::map<OKAO_INT32, OKAO_INT32> identifyScores;
    /// Probe face data → (registered face data → score). For a listed probe an
    /// album answers each user with the best score of the data registered in
    /// its slots (0 for data not listed), best first, ties by user index.
    std::map<std::vector<uint8_t>, std::map<std::vector<uint8_t>, OKAO_INT32>> faceDataScores;
};

struct FakeRecord {
    OKAO_INT32 minFaceSize = -1, maxFaceSize = -1, direction = -1, angle = -1, threshold = -1, pose = -1, ptMode = -1;
    OKAO_INT32 detectionWidth = 0, detectionHeight = 0;
    int detections = 0;
    int liveHandles = 0;
    int created = 0;
};

/// Replaces the script and clears the record (live handles are kept).
void setFakeScript(FakeScript script);
FakeRecord fakeRecord();
/// The fake's operations.
const FaceKit& fakeKit() noexcept;

} // namespace facekit

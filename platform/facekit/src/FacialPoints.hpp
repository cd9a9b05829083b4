#pragma once
// The kit's eleven facial points (order in facekit/Okao.hpp) from fits of the
// 68-point landmark model, with a confidence per point, and the estimate from
// the eye centres alone for when the model is missing.
#include "LandmarkModel.hpp"
#include "facekit/Okao.hpp"
#include <array>
#include <cstdint>
#include <vector>

namespace facekit::detail {

struct FacialPoints {
    std::array<LandmarkPoint, OKAO_POINT_COUNT> points {};
    std::array<int32_t, OKAO_POINT_COUNT> confidences {};
};

/// An eye centre found by the eye cascade, or not found.
struct CascadeEye {
    bool found = false;
    LandmarkPoint centre;
};

/// Number of boxes a face is fitted on; the first is the face box itself.
constexpr int kFitBoxCount = 5;

/// The face box and its copies shifted by 5 % of its side left, right, up
/// and down.
std::array<LandmarkBox, kFitBoxCount> fitBoxes(const LandmarkBox& box);

/// The 11 points of one face from its fits on fitBoxes() (all in one frame,
/// the face upright), with the eye cascade's eyes of the same face (image left
/// first) for the eyes' confidences. Needs at least one fit.
FacialPoints pointsFromFits(const std::vector<Landmarks68>& fits, const CascadeEye eyes[2]);

/// The 11 points placed at fixed offsets from the two eye centres, for when no
/// landmark model is at hand: low confidences, lower still for an eye the
/// cascade did not find.
FacialPoints pointsFromEyes(const CascadeEye eyes[2]);

/// The points of face `index` of an OpenCV kit detection result, in image
/// coordinates, as OKAO_Pointer finds them but with the given model (null:
/// from the eyes alone, as when the model file is missing).
OKAO_INT32 findPointsWithModel(HDTRESULT result, OKAO_INT32 index, const uint8_t* gray, OKAO_INT32 width,
    OKAO_INT32 height, const LandmarkModel* model, FacialPoints& out) noexcept;

} // namespace facekit::detail

#pragma once
// The 68-point facial landmark model (a cascade of regression trees) and its
// fit on one face box. The model is read from a file; the process's copy is
// loaded on first use. This header keeps the model library out of the other
// sources: only LandmarkModel.cpp includes it.
// Threads: a loaded model is immutable; fits on different threads may share
// it without a lock (the model library documents its predictor as safe for
// concurrent use). sharedLandmarkModel() is safe from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace facekit::detail {

struct LandmarkPoint {
    double x = 0, y = 0;
};

/// The 68 points in the usual order (jaw 0-16, brows 17-26, nose 27-35,
/// the eye on the image's left 36-41, the other eye 42-47, mouth 48-67).
using Landmarks68 = std::array<LandmarkPoint, 68>;

/// A face box in pixels: left, top, right and bottom edges.
struct LandmarkBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

class LandmarkModel;

struct LandmarkModelDeleter {
    void operator()(LandmarkModel* model) const noexcept;
};
using LandmarkModelPtr = std::unique_ptr<LandmarkModel, LandmarkModelDeleter>;

/// The model file the build found (the path of the system's model).
const char* defaultLandmarkModelPath() noexcept;

/// Reads a model file; null when it is missing, truncated or not a model.
LandmarkModelPtr loadLandmarkModel(const std::string& path) noexcept;

/// The process's model from defaultLandmarkModelPath(), loaded once on the
/// first call; null when it could not be read (logged once).
const LandmarkModel* sharedLandmarkModel() noexcept;

/// Fits the 68 points of the face in `box` of an 8-bit grey image (rows of
/// `rowBytes` bytes). Answers false when the fit failed (no memory).
bool fitLandmarks(const LandmarkModel& model, const uint8_t* gray, int width, int height, size_t rowBytes,
    const LandmarkBox& box, Landmarks68& out) noexcept;

} // namespace facekit::detail

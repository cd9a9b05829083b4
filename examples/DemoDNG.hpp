#pragma once
// The demo's camera file: a small linear DNG (16-bit, three samples per
// pixel, no preview) written with libtiff, whose scene is a grey card on a
// colour ramp. The card reflects the camera's as-shot neutral, so a render
// white-balanced as shot shows it grey.

#include <cstddef>
#include <string>

namespace demo {

/// The camera's response to a grey scene (AsShotNeutral), red, green, blue.
inline constexpr float kCameraNeutral[3] = { 0.5f, 1.0f, 0.7f };

/// The card's rectangle: the middle third of the frame in both directions.
inline bool onGreyCard(size_t x, size_t y, size_t w, size_t h)
{
    return x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
}

/// Writes the DNG at `path`; false (the file removed) on any failure.
bool writeCameraDNG(const std::string& path, size_t width, size_t height);

} // namespace demo

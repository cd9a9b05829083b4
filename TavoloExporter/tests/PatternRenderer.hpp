#pragma once
// A renderer of a known picture per show time for export tests: four flat
// quadrants (top left red, top right green, bottom left blue, bottom right
// grey) whose level follows the frame number of the time at 30 a second,
// drawn into the exporter's context with scissored clears.
// Threads: drawn on the export run's thread with the context locked.

#include "TavoloExporter/Source/Exporter/TEFrameRenderer.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace extest {

/// The level of the quadrants at show time `time`.
int patternLevel(double time);
/// The RGB of pixel (x, y), y from the top, of the picture at `time`.
std::array<uint8_t, 3> patternPixel(double time, int x, int y, int width, int height);

struct PatternCounters {
    std::atomic<int> renderers { 0 };
    std::atomic<int> frames { 0 };
};

/// A factory of pattern renderers counting into `counters` (may be null).
TEFrameRendererFactory patternRendererFactory(std::shared_ptr<PatternCounters> counters = nullptr);

} // namespace extest

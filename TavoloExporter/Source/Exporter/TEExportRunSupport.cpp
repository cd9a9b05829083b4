/*
 * Turns frame size, duration, rate and quality into a byte estimate, and show times into counts
 * and indices of 600-second segments.
 */
#include "TavoloExporter/Source/Exporter/TEExportRunSupport.hpp"

#include <cmath>

namespace te {

float spaceRatioForQuality(int64_t quality) noexcept
{
    switch (quality) {
    case 0:
    case 256:
        return 2.2f;
    case 512:
        return 1.7f;
    case 768:
        return 1.3f;
    case 1023:
        return 0.8f;
    case 1024:
        return 0.3f;
    default:
        return 1.0f;
    }
}

uint64_t requiredBytes(double width, double height, double duration, double frameRate, int64_t quality) noexcept
{
    const float frameBytes = float(width) * float(height) * 4.0f;
    const double bytes = double(frameBytes) * duration * frameRate / 8.0 / double(spaceRatioForQuality(quality));
    // The negated test also catches NaN, which a plain bytes <= 0 would let through.
    if (!(bytes > 0))
        return 0;
    // Converting a double of 2^64 (about 1.845e19) or more is undefined, so huge estimates become
    // UINT64_MAX first.
    return bytes >= 1.8e19 ? UINT64_MAX : uint64_t(std::floor(bytes));
}

int segmentCount(double duration) noexcept
{
    return duration > 0 ? int(std::ceil(duration / kSegmentSeconds)) : 0;
}

int segmentForTime(double time, double start) noexcept
{
    return int(std::floor((time - start) / kSegmentSeconds));
}

uint64_t spaceCheckInterval(double frameRate) noexcept
{
    // A rate of 29.97 gives 29 × 30 + 1 = 871; a rate of 0.5 still gives 1, not 0.
    return uint64_t(frameRate) * 30 + 1;
}

} // namespace te

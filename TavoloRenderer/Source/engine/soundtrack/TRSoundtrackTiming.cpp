/*
 * Computes where a movie should stand and how loud it should be, from the arguments alone and with
 * no stored state. The position side gives a target, a drift test and a seek time. The volume side
 * scales the renderer's volume by the closing and ducking factors, while a track's own fade is
 * read separately.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackTiming.hpp"

#include <algorithm>
#include <cmath>

namespace trsoundtrack {

double movieTargetTime(double showTime, double timeIn, double fullDuration, double numberOfLoops)
{
    // For a 30 s plug with 3 loops starting at 5 s, show time 27 gives fmod(22, 10) + 5 = 7. Zero
    // loops make the quotient infinite or NaN, which the next test catches.
    const double loop = fullDuration / numberOfLoops;
    if (!std::isfinite(loop) || !(loop > 0))
        return showTime; // no loop length: the movie follows the show
    return std::fmod(showTime - timeIn, loop) + timeIn;
}

bool needsSeek(double current, double target)
{
    return std::fabs(current - target) > kDriftTolerance;
}

media::MovieTime seekTime(double showTime, const media::MovieTime& duration, bool loops)
{
    if (duration.timeScale <= 0)
        return media::zeroMovieTime();
    const double length = duration.seconds();
    const double t = std::isfinite(showTime) ? std::max(showTime, 0.0) : 0.0;
    if (loops)
        return media::QTMakeTimeWithTimeInterval(length > 0 ? std::fmod(t, length) : 0.0);
    // A 6000-unit movie at scale 600 stops at 5999/600 s; an empty one gives a negative value
    // here, which the max raises to 0.
    const double lastUnit = double(duration.timeValue - 1) / double(duration.timeScale);
    return media::QTMakeTimeWithTimeInterval(std::max(0.0, std::min(t, lastUnit)));
}

double localTime(double showTime, double durationSeconds, bool loops)
{
    if (loops && durationSeconds > 0)
        return std::fmod(showTime, durationSeconds);
    return showTime;
}

double closingFactor(double showLength, double showTime, double fadeLength)
{
    if (!(fadeLength > 0))
        return 1.0;
    return std::clamp((showLength - showTime) / fadeLength, 0.0, 1.0);
}

double duckingFactor(int priority, std::span<const DuckingSource> sources)
{
    double factor = 1.0;
    for (const auto& source : sources) {
        // Equal priorities do not duck each other. Two higher sources at 0.5 and 0.4 multiply to
        // 0.2.
        if (source.priority <= priority)
            continue;
        double lowest = 1.0;
        for (const auto& envelope : source.envelopes)
            lowest = std::min(lowest, envelope.valueAt(source.localTime));
        factor *= std::clamp(lowest, 0.0, 1.0);
    }
    return factor;
}

float movieVolume(float rendererVolume, double closing, double ducking)
{
    // The renderer's volume is clamped before the product, so a volume of 3 ducked by 0.5 gives
    // 0.5, not 1.
    return TRClampGain(double(TRClampGain(rendererVolume)) * closing * ducking);
}

float trackVolume(const TRVolumeEnvelope* envelope, double localTime)
{
    return envelope ? TRClampGain(envelope->valueAt(localTime)) : 1.0f;
}

} // namespace trsoundtrack

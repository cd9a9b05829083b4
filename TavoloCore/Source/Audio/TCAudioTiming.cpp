// TCAudioTiming: the part played and the envelope, and their imprint.

#include "TavoloCore/Source/Audio/TCAudioTiming.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"

// Holds the value logic of an audio part: it accepts start and length times, and converts the
// volume, fades and part to and from an imprint under keys the owner supplies. The negated
// comparison also refuses NaN, which a plain check for a negative value would let through. Reading
// restores only the volume and the fades, so the owner must bring back the start and the length
// itself.
bool TCAudioTiming::defineStartTime(double seconds) noexcept
{
    if (!(seconds >= 0.))
        return false;
    startTime = seconds;
    startTimeIsDefined = true;
    return true;
}

bool TCAudioTiming::defineDuration(double seconds) noexcept
{
    if (!(seconds >= 0.))
        return false;
    duration = seconds;
    durationIsDefined = true;
    return true;
}

void TCAudioTiming::writeImprint(fnd::Dictionary& imprint, const TCAudioTimingKeys& keys) const
{
    auto put = [&](const char* key, fnd::Value value) { imprint.setObject(value, tc::detail::imprintKey(key)); };
    // Defaults are left out, so readEnvelopeFromImprint must fill in the same ones: volume 1 and
    // fades 0.
    if (volume != 1.0f)
        put(keys.volume, keys.singlePrecisionVolume ? fnd::Value(volume) : fnd::Value(static_cast<double>(volume)));
    if (fadeInDuration > 0)
        put(keys.fadeInDuration, fadeInDuration);
    if (fadeOutDuration > 0)
        put(keys.fadeOutDuration, fadeOutDuration);
    // The flag decides, not the value: a start defined as 0 is written and stays distinct from an
    // undefined one.
    if (startTimeIsDefined)
        put(keys.startTime, startTime);
    if (durationIsDefined)
        put(keys.duration, duration);
}

void TCAudioTiming::readEnvelopeFromImprint(const fnd::Dictionary& imprint, const TCAudioTimingKeys& keys,
    std::string_view className)
{
    auto real = [&](const char* key, double missing) {
        return tc::detail::imprintReal(imprint, key, className).value_or(missing);
    };
    volume = static_cast<float>(real(keys.volume, 1.0));
    fadeInDuration = real(keys.fadeInDuration, 0);
    fadeOutDuration = real(keys.fadeOutDuration, 0);
}

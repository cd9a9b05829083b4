/*
 * Decides whether stored or received song data can be believed, and makes the stamps that tie a
 * song entry to its file. The checks accept or refuse a value as a whole and repair nothing.
 * Stamps go from file to dictionary and back, with unsound dictionaries giving none.
 */
#include "TavoloProducer/catalogues/songs/SongRecords.hpp"

#include <cmath>
#include <sys/stat.h>

namespace tp {
namespace {

bool finite(const fnd::Value& value, double low, double high)
{
    // Booleans are refused explicitly, so that true cannot pass as the number 1.
    if (!value.isNumber() || value.isBool())
        return false;
    const double number = value.doubleValue();
    return std::isfinite(number) && number >= low && number <= high;
}

} // namespace

bool isSoundSongDescription(const fnd::Value& value)
{
    const auto description = value.asDictionary();
    if (!description)
        return false;
    if (!finite(description->objectForKey(fnd::Value("duration")), 0, kLongestSong)
        || !finite(description->objectForKey(fnd::Value("delay")), 0, kLongestSong))
        return false;
    const auto phases = description->objectForKey(fnd::Value("phases")).asArray();
    if (!phases)
        return false;
    for (const fnd::Value& phaseValue : *phases) {
        const auto phase = phaseValue.asDictionary();
        if (!phase || !finite(phase->objectForKey(fnd::Value("duration")), 0, kLongestSong)
            || !finite(phase->objectForKey(fnd::Value("bpm")), 0, 1e4))
            return false;
        // Goes over all entries, so extra keys are allowed as long as they are strings with
        // bounded numbers.
        for (const auto& [key, item] : *phase) {
            if (!key.isString() || !finite(item, -1e9, 1e9))
                return false;
        }
    }
    return true;
}

bool isSoundBeatArray(const fnd::Value& value)
{
    const auto beats = value.asArray();
    if (!beats)
        return false;
    // Starting at -1 lets a first beat at 0 pass. -0.5, 1, -1.5 is accepted, while 1, -1 is
    // refused because both lie at 1 second. An empty array is sound.
    double previous = -1;
    for (const fnd::Value& beat : *beats) {
        if (!beat.isNumber() || beat.isBool() || !std::isfinite(beat.doubleValue()))
            return false;
        const double time = std::fabs(beat.doubleValue());
        if (time <= previous || time > kLongestSong)
            return false;
        previous = time;
    }
    return true;
}

std::optional<SongStamp> songStampOfFile(const fnd::String& path)
{
    struct stat info { };
    if (path.isEmpty() || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    SongStamp stamp;
    stamp.size = int64_t(info.st_size);
    // Unix time is moved to the reference date that fnd::Date counts from, with nanoseconds kept
    // as a fraction.
    stamp.modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9
        - fnd::Date::kTimeIntervalSince1970;
    return stamp;
}

fnd::Ref<fnd::Dictionary> songStampDictionary(const SongStamp& stamp)
{
    return fnd::Dictionary::create({ { fnd::Value("size"), fnd::Value(stamp.size) },
        { fnd::Value("modified"), fnd::Value(stamp.modified) } });
}

std::optional<SongStamp> songStampFromValue(const fnd::Value& value)
{
    const auto dict = value.asDictionary();
    if (!dict)
        return std::nullopt;
    const fnd::Value size = dict->objectForKey(fnd::Value("size"));
    const fnd::Value modified = dict->objectForKey(fnd::Value("modified"));
    // A negative size is refused, so the -1 of a default SongStamp does not come back as a valid
    // stamp.
    if (!size.isInteger() || size.integerValue() < 0 || !modified.isNumber()
        || !std::isfinite(modified.doubleValue()))
        return std::nullopt;
    return SongStamp { size.integerValue(), modified.doubleValue() };
}

} // namespace tp

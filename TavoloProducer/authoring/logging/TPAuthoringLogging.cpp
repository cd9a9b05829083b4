// The authoring controller's statistics log: the run's summary line and, at
// higher levels, how the images fitted the drop zones and how often each
// effect preset was used.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/Date.hpp"
#include "fnd/Log.hpp"

namespace {

// Times an authoring run and reports its counters in more detail as mLogLevel rises. startLogging
// has to come first, because it stamps the start time and zeroes the counters listed here; the run
// then adds to them through increaseStatistic, and finishLogging reads them back. Level 1 prints
// the summary line, level 2 adds the counters, and level 3 adds the figures held by mWeighter.
// Below level 2 nothing is counted.
constexpr const char* kCounters[] = { "numOfLandscapes", "numOfPortraits", "movieCount",
    "numOfDZPortraits", "numOfDZLandscapes", "numOfDZSquares", "misplacedLandscapes",
    "misplacedPortraits" };

int64_t integerFor(const fnd::Dictionary& constraints, const char* key)
{
    const fnd::Value value = constraints.objectForKey(fnd::Value(key));
    // A missing or non-numeric entry adds nothing to the sums.
    return value.isNumber() ? value.integerValue() : 0;
}

} // namespace

void TPAuthoringController::startLogging()
{
    // Stamped before the level test, since the summary line needs the time from level 1 on.
    mLogTiming = fnd::absoluteTimeNow();
    if (mLogLevel < 2)
        return;
    // Overwrites the counts of an earlier run. A new counter belongs in kCounters as well, or it
    // is not reset here.
    for (const char* counter : kCounters)
        mStats[counter] = 0;
}

void TPAuthoringController::increaseStatistic(std::string_view counter, int64_t by)
{
    if (mLogLevel < 2)
        return;
    const auto found = mStats.find(counter);
    // A counter outside kCounters is created on first use, starting at its first increment.
    if (found == mStats.end())
        mStats.emplace(std::string(counter), by);
    else
        found->second += by;
}

int64_t TPAuthoringController::statistic(std::string_view counter) const
{
    const auto found = mStats.find(counter);
    return found == mStats.end() ? 0 : found->second;
}

void TPAuthoringController::finishLogging()
{
    if (mLogLevel <= 0)
        return;
    const std::optional<fnd::String> style
        = mAuthoredDocument ? mAuthoredDocument->styleID() : std::nullopt;
    // Covers both a run without an authored document and a document without a style ID.
    const fnd::String styleName = style.value_or(fnd::String("None"));
    const double taken = fnd::absoluteTimeNow() - mLogTiming;
    // The seed in full: it is unsigned and 64 bits wide.
    fnd::log("WendlowSlideshow Authoring: Seed #: %llu, Style ID: %@, Time Taken: %.5f",
        static_cast<unsigned long long>(mSeed), styleName, taken);
    if (mLogLevel < 2)
        return;

    // The counts are printed at the width the run counts them.
    const auto stat = [this](const char* counter) { return statistic(counter); };
    fnd::log("Quick Stats:");
    // The image count is a sum, with movies not added again: 12 landscapes, 5 portraits and 3
    // movies print as 17 images.
    fnd::log(" - Images: %lld Count, %lld Landscapes, %lld Portraits, Including %lld Movies",
        stat("numOfLandscapes") + stat("numOfPortraits"), stat("numOfLandscapes"),
        stat("numOfPortraits"), stat("movieCount"));
    fnd::log(" - Drop Zones: %lld Landscapes, %lld Portraits, %lld Squares",
        stat("numOfDZLandscapes"), stat("numOfDZPortraits"), stat("numOfDZSquares"));
    fnd::log(" - Wrong Aspect Ratio Placement: %lld Landscapes, %lld Portraits",
        stat("misplacedLandscapes"), stat("misplacedPortraits"));
    if (mLogLevel < 3)
        return;

    int64_t landscapes = 0, portraits = 0, squares = 0;
    for (const auto& constraints : mWeighter.allConstraints()) {
        if (!constraints)
            continue;
        landscapes += integerFor(*constraints, "landscape");
        portraits += integerFor(*constraints, "portrait");
        squares += integerFor(*constraints, "square");
    }
    fnd::log(" - Default %@ Dropzones: %lld Landscapes, %lld Portraits, %lld Squares", styleName,
        landscapes, portraits, squares);
    const auto& items = mWeighter.allItems();
    const auto& usage = mWeighter.allUsageCounts();
    // Items and usage counts are paired by index; the double bound stops at the shorter list.
    for (size_t i = 0; i < usage.size() && i < items.size(); ++i)
        fnd::log(" - %@ : %lld", items[i], usage[i]);
}

// Placing the images of one effect into its drop zones so that image shapes
// meet drop-zone shapes: wide images into wide zones, landscapes into
// landscape zones, portraits into portrait zones, squares last.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/containers/TPContainerSteps.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"

#include <algorithm>
#include <deque>
#include <numeric>

using U = TPAuthoringUtilities;

namespace {

enum class Zone { Portrait, Square, Landscape, Wide };

/// A drop zone's shape class by its aspect ratio (a ratio that is no number
/// counts as square, so it is placed in the second pass).
Zone zoneOf(double ratio)
{
    if (ratio >= 3.0)
        return Zone::Wide;
    if (ratio >= 1.075)
        return Zone::Landscape;
    if (ratio <= 0.95)
        return Zone::Portrait;
    return Zone::Square;
}

struct ImageFacts {
    double aspectRatio = 0;
    double imageAspectRatio = 0;
    bool fitsInExtraWide = false;
    bool wasFlipped = false;
    int64_t roiCount = 0;
    bool intersects = false;
};

ImageFacts factsOf(const fnd::Ref<fnd::Dictionary>& record)
{
    ImageFacts facts;
    if (!record)
        return facts;
    const auto get = [&](const char* key) { return record->objectForKey(fnd::Value(key)); };
    facts.aspectRatio = get("aspectRatio").doubleValue();
    facts.imageAspectRatio = get("imageAspectRatio").doubleValue();
    facts.fitsInExtraWide = get("fitsInExtraWide").boolValue();
    facts.wasFlipped = get("wasFlipped").boolValue();
    facts.roiCount = get("roiCount").integerValue();
    facts.intersects = get("intersects").boolValue();
    return facts;
}

/// The bucket's order: several apart regions first, then several
/// overlapping ones, then at most one, each group in image order.
std::deque<int64_t> ordered(
    const std::vector<int64_t>& bucket, const std::vector<ImageFacts>& facts)
{
    const auto group = [&](int64_t i) {
        const ImageFacts& f = facts[size_t(i)];
        if (f.roiCount > 1)
            return f.intersects ? 1 : 0;
        return 2;
    };
    std::vector<int64_t> sorted = bucket;
    std::stable_sort(
        sorted.begin(), sorted.end(), [&](int64_t a, int64_t b) { return group(a) < group(b); });
    return { sorted.begin(), sorted.end() };
}

int64_t takeFront(std::deque<int64_t>& bucket)
{
    const int64_t index = bucket.front();
    bucket.pop_front();
    return index;
}

int64_t takeBack(std::deque<int64_t>& bucket)
{
    const int64_t index = bucket.back();
    bucket.pop_back();
    return index;
}

} // namespace

std::vector<int64_t> TPContainerSteps::sortImagePathsToAspectRatiosInEffectPresetID(
    const std::vector<fnd::String>& paths, const fnd::String& presetID,
    const fnd::Dictionary* /*options: not read*/)
{
    const size_t n = paths.size();
    std::vector<int64_t> identity(n);
    std::iota(identity.begin(), identity.end(), 0);

    // 1. The drop zones' ratios in drop-zone order, up to the first missing key.
    auto ratios = TPEffectManager::sharedManager()->mediaAspectRatiosForEffectID(
        U::idFromPresetID(presetID), U::presetIDFromPresetID(presetID));
    std::vector<double> zones;
    const size_t entries = ratios ? ratios->count() : 0;
    for (size_t i = 0; i < entries; ++i) {
        const fnd::Value ratio
            = ratios->objectForKey(fnd::Value(fnd::String::format("image%d", int(i))));
        if (ratio.isNil())
            break;
        zones.push_back(ratio.doubleValue());
    }
    size_t portraits = 0, squares = 0, landscapes = 0, wides = 0;
    for (double ratio : zones) {
        switch (zoneOf(ratio)) {
        case Zone::Portrait:
            ++portraits;
            break;
        case Zone::Square:
            ++squares;
            break;
        case Zone::Landscape:
            ++landscapes;
            break;
        case Zone::Wide:
            ++wides;
            break;
        }
    }
    // 2. Nothing to sort.
    if (zones.size() != n || n == 0 || portraits == n || landscapes == n || squares == n)
        return identity;

    // 3. Each image into one bucket.
    std::vector<ImageFacts> facts;
    facts.reserve(n);
    for (const fnd::String& path : paths)
        facts.push_back(factsOf(controller_.roiInformationForPath(path)));
    std::vector<int64_t> wide, landscape, portrait;
    bool anyRegion = false;
    for (size_t i = 0; i < n; ++i) {
        const ImageFacts& f = facts[i];
        anyRegion = anyRegion || f.roiCount > 0;
        if (wide.size() < wides && f.imageAspectRatio > 1.0 && f.fitsInExtraWide)
            wide.push_back(int64_t(i));
        else if (f.aspectRatio > 1.0 || f.wasFlipped)
            landscape.push_back(int64_t(i));
        else
            portrait.push_back(int64_t(i));
    }
    // 4. One shape of images only, without regions: as given.
    if (!anyRegion && wide.empty() && (landscape.empty() != portrait.empty()))
        return identity;

    // 5. The sort goes on.
    controller_.increaseStatistic("numOfLandscapes", int64_t(landscape.size()));
    controller_.increaseStatistic("numOfPortraits", int64_t(portrait.size()));
    std::deque<int64_t> W(wide.begin(), wide.end());
    std::deque<int64_t> L = ordered(landscape, facts);
    std::deque<int64_t> P = ordered(portrait, facts);

    // 6. First pass: every zone but the squares.
    std::vector<int64_t> answer;
    std::vector<size_t> squareZones;
    for (size_t z = 0; z < zones.size(); ++z) {
        const Zone zone = zoneOf(zones[z]);
        if (zone == Zone::Wide && !W.empty()) {
            answer.push_back(takeFront(W));
        } else if (zone == Zone::Wide || zone == Zone::Landscape) {
            controller_.increaseStatistic("numOfDZLandscapes");
            if (!L.empty()) {
                answer.push_back(takeFront(L));
            } else if (!P.empty()) {
                controller_.increaseStatistic("misplacedPortraits");
                answer.push_back(takeBack(P));
            }
        } else if (zone == Zone::Portrait) {
            controller_.increaseStatistic("numOfDZPortraits");
            if (!P.empty()) {
                answer.push_back(takeFront(P));
            } else if (!L.empty()) {
                controller_.increaseStatistic("misplacedLandscapes");
                answer.push_back(takeBack(L));
            }
        } else {
            squareZones.push_back(z);
        }
    }
    // 7. Second pass: the squares, each at its place.
    for (size_t z : squareZones) {
        controller_.increaseStatistic("numOfDZSquares");
        std::deque<int64_t>* from = !L.empty() ? &L : !P.empty() ? &P : nullptr;
        if (!from)
            continue;
        answer.insert(
            answer.begin() + std::ptrdiff_t(std::min(z, answer.size())), takeFront(*from));
    }
    // Every image lands in exactly one zone by the rules above; anything
    // else would lose or repeat an image, so it falls back to the given order.
    std::vector<int64_t> check = answer;
    std::sort(check.begin(), check.end());
    return check == identity ? answer : identity;
}

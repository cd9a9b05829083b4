// Preset identifiers, asset paths, geometry and index-set helpers.
#include "TavoloProducer/authoring/options/TPAuthoringOptionSupport.hpp"
#include "TavoloProducer/authoring/options/TPDelegateAnswers.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/document/document/TPAssetKeyDelegate.hpp"
#include "fnd/URL.hpp"

#include <algorithm>
#include <cmath>

using U = TPAuthoringUtilities;
using tpauthoring::option;

// Splits preset IDs at the slash, turns asset keys into paths and file URLs, and does small sums
// on rectangles and index sets. For paths, an asset key delegate in the options answers first;
// absolutePathAtIndex looks in the cached paths before it resolves the entry through
// absolutePathForPath. The functions keep no state of their own, so what they answer depends on
// their arguments and the delegate.
fnd::String U::idFromPresetID(const fnd::String& presetID)
{
    auto parts = presetID.componentsSeparatedByString(fnd::String("/"));
    return parts->count() > 0 ? parts->objectAtIndex(0).stringValue() : presetID;
}

fnd::String U::presetIDFromPresetID(const fnd::String& presetID)
{
    auto parts = presetID.componentsSeparatedByString(fnd::String("/"));
    // Parts after the second are ignored: "A/B/C" gives "B", while "A" gives "Default".
    return parts->count() >= 2 ? parts->objectAtIndex(1).stringValue() : fnd::String("Default");
}

std::optional<fnd::String> U::absolutePathForPath(const fnd::String& path, const fnd::Dictionary* o)
{
    // With a delegate its answer is final, even when it is empty; absolutePathsForPaths keeps the
    // original path in that case.
    if (auto delegate = option(o, kTPAuthoringAssetKeyDelegate).as<TPAssetKeyDelegate>())
        return delegate->absolutePathForAssetKey(path);
    return path;
}

fnd::Ref<fnd::Array> U::absolutePathsForPaths(const fnd::Array& paths, const fnd::Dictionary* o)
{
    auto delegate = option(o, kTPAuthoringAssetKeyDelegate).as<TPAssetKeyDelegate>();
    auto answers = fnd::Array::createMutable(paths.count());
    for (const fnd::Value& path : paths) {
        std::optional<fnd::String> answer;
        if (delegate && path.isString())
            answer = delegate->absolutePathForAssetKey(path.stringValue());
        // One entry is added for each input, non-strings included, so the answers keep the indices
        // of the paths.
        answers->addObject(answer ? fnd::Value(*answer) : path);
    }
    return answers;
}

std::optional<fnd::String> U::absolutePathAtIndex(
    size_t index, const fnd::Array& paths, const fnd::Dictionary* o)
{
    if (auto cached = option(o, kTPAuthoringCachedAbsolutePaths).asArray()) {
        // A cached list that is too short, or holds something other than a string here, is passed
        // over in favour of the given paths.
        if (index < cached->count() && cached->objectAtIndex(index).isString())
            return cached->objectAtIndex(index).stringValue();
    }
    if (index >= paths.count() || !paths.objectAtIndex(index).isString())
        return std::nullopt;
    return absolutePathForPath(paths.objectAtIndex(index).stringValue(), o);
}

fnd::Ref<fnd::Array> U::urlsFromPaths(const fnd::Array& paths)
{
    auto urls = fnd::Array::createMutable(paths.count());
    for (const fnd::Value& path : paths)
        if (path.isString())
            if (auto url = fnd::URL::fileURLWithPath(path.stringValue()))
                urls->addObject(fnd::Value(url));
    return urls;
}

fnd::Rect U::rectToFitIn(const fnd::Rect& rect, double ratio)
{
    const double W = rect.size.width, H = rect.size.height;
    // The ratio is width over height. For 400 x 300 and a ratio of 2, h is min(300, 200) = 200 and
    // w is 400, placed at (0, 50) relative to the rect's own corner, as its origin is not added.
    const double h = std::min(H, W / ratio);
    const double w = h * ratio;
    return fnd::Rect { { (W - w) / 2, (H - h) / 2 }, { w, h } };
}

fnd::Point U::gzCenterPointFromRect(const fnd::Rect& rect)
{
    const double w = rect.size.width, h = rect.size.height;
    const double mx = rect.origin.x + w / 2, my = rect.origin.y + h / 2;
    // Pushes the centre away from 0.5 in proportion to the size: an origin of 0.5 and a width of
    // 0.5 give mx = 0.75 and a result of 0.875. A rect centred on 0.5 keeps its centre.
    return fnd::Point { mx + (mx - 0.5) * w, my + (my - 0.5) * h };
}

double U::distanceBetween(const fnd::Point& a, const fnd::Point& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

size_t TPIndexAtIndex(const fnd::IndexSet& set, size_t n)
{
    for (const fnd::Range& range : set.ranges()) {
        if (n < range.length)
            return range.location + n;
        // Steps over a whole range: with ranges 2-4 and 10-11, n = 3 becomes 0 here and the answer
        // is 10.
        n -= range.length;
    }
    return fnd::kNotFound;
}

fnd::IndexSet TPIndexSetWithOffset(const fnd::IndexSet& set, int64_t offset)
{
    fnd::IndexSet moved;
    for (const fnd::Range& range : set.ranges()) {
        const int64_t start = static_cast<int64_t>(range.location) + offset;
        const int64_t end = start + static_cast<int64_t>(range.length);
        if (end <= 0)
            continue;
        // Cuts off the part moved below zero, as indices are unsigned: location 2, length 4 and
        // offset -3 give start -1 and end 3, which is stored as 0-2.
        const int64_t from = std::max<int64_t>(start, 0);
        moved.addIndexesInRange(
            fnd::Range { static_cast<size_t>(from), static_cast<size_t>(end - from) });
    }
    return moved;
}

fnd::Ref<TPTransition> TPTransitionForContainer(
    const fnd::Ref<TPTransition>& transition, const TPEffectContainer& container)
{
    // A transition that has no parent, or already belongs to this container, is used as it is; one
    // held by another container is copied so that the two do not share it.
    if (!transition || !transition->parentContainer() || transition->parentContainer() == &container)
        return transition;
    return fnd::dynamicRefCast<TPTransition>(transition->copy());
}

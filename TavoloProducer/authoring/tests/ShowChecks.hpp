#pragma once
// What the whole-run tests check of an authored show: the slides of a layer,
// container starts against a beat list, sound durations, the crop around a
// photograph's faces, and a text summary of a document's show (layers,
// containers, transitions, effects, slides with their files, frames,
// filters and crop paths) that two documents showing the same show share.
// Threads: the test's.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace showcheck {

inline std::string text(const std::optional<fnd::String>& value)
{
    return value ? value->str() : std::string("-");
}

/// The slides of a layer in show order.
inline std::vector<fnd::Ref<TPSlide>> slidesOf(const TPLayer& layer)
{
    std::vector<fnd::Ref<TPSlide>> slides;
    for (const auto& container : layer.effectContainers())
        for (const auto& effect : container->effects())
            slides.insert(slides.end(), effect->slides().begin(), effect->slides().end());
    return slides;
}

/// The file a slide shows: its absolute path, made canonical when it exists.
inline std::string fileOf(const TPSlide& slide)
{
    const auto path = slide.absolutePath();
    if (!path)
        return {};
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path->str(), error);
    return error ? path->str() : canonical.string();
}

/// The distance from `time` to the nearest beat of `beats`.
inline double beatDistance(double time, const std::vector<double>& beats)
{
    double best = std::numeric_limits<double>::infinity();
    for (double beat : beats)
        best = std::min(best, std::fabs(time - beat));
    return best;
}

/// Every container of `layer` starts within `tolerance` of a beat.
inline void expectContainersOnBeats(
    const TPLayer& layer, const std::vector<double>& beats, double tolerance)
{
    ASSERT_FALSE(beats.empty());
    for (const auto& container : layer.effectContainers())
        EXPECT_LE(beatDistance(container->startTime(), beats), tolerance)
            << "container " << container->index() << " of " << text(layer.layerID())
            << " starts at " << container->startTime();
}

/// Every duration and start of `layer` is finite and not negative.
inline void expectSoundDurations(const TPLayer& layer)
{
    const auto sound = [](double value) { return std::isfinite(value) && value >= 0; };
    EXPECT_TRUE(sound(layer.duration())) << layer.duration();
    for (const auto& container : layer.effectContainers()) {
        SCOPED_TRACE("container " + std::to_string(container->index()));
        EXPECT_TRUE(sound(container->duration())) << container->duration();
        EXPECT_TRUE(sound(container->startTime())) << container->startTime();
        if (const auto& transition = container->transition())
            EXPECT_TRUE(sound(transition->duration())) << transition->duration();
        for (const auto& effect : container->effects()) {
            EXPECT_TRUE(sound(effect->phaseInDuration()));
            EXPECT_TRUE(sound(effect->mainDuration()));
            EXPECT_TRUE(sound(effect->phaseOutDuration()));
        }
    }
}

/// The keyframe of `path` latest in time, or null.
inline fnd::Ref<TPAnimationKeyframe> lastKeyframe(const TPAnimationPath& path)
{
    const auto ordered = path.orderedKeyframes();
    return ordered.empty() ? nullptr : fnd::Ref<TPAnimationKeyframe>(*ordered.rbegin());
}

/// The slide is cropped and its crop ends centred on its faces: the last
/// "center" keyframe lies in the union of the faces grown by `margin`.
inline void expectCropAroundFaces(
    const TPSlide& slide, const std::vector<fnd::Rect>& faces, double margin)
{
    ASSERT_FALSE(faces.empty());
    EXPECT_EQ(text(slide.sizingMode()), kTPSlideSizingModeCrop);
    const auto center = slide.animationPathForKey(fnd::String(kTPSlideAnimatedCropCenterKey));
    ASSERT_TRUE(center) << "no crop centre on " << fileOf(slide);
    auto keyframe = fnd::dynamicRefCast<TPAnimationKeyframe2D>(lastKeyframe(*center));
    ASSERT_TRUE(keyframe);
    double left = 1, top = 1, right = 0, bottom = 0;
    for (const fnd::Rect& face : faces) {
        left = std::min(left, face.origin.x);
        top = std::min(top, face.origin.y);
        right = std::max(right, face.origin.x + face.size.width);
        bottom = std::max(bottom, face.origin.y + face.size.height);
    }
    const fnd::Point point = keyframe->point();
    EXPECT_GE(point.x, left - margin) << fileOf(slide);
    EXPECT_LE(point.x, right + margin) << fileOf(slide);
    EXPECT_GE(point.y, top - margin) << fileOf(slide);
    EXPECT_LE(point.y, bottom + margin) << fileOf(slide);
}

inline std::string number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    return buffer;
}

/// The keyframes of a slide's path under `key` as text.
inline std::string keyframesText(const TPSlide& slide, const char* key)
{
    const auto path = slide.animationPathForKey(fnd::String(key));
    if (!path)
        return "";
    std::string out = std::string(" ") + key + ":";
    for (const auto& keyframe : path->orderedKeyframes()) {
        out += " " + number(keyframe->time()) + "=";
        if (auto scalar = fnd::dynamicRefCast<TPAnimationKeyframe1D>(keyframe))
            out += number(scalar->scalar());
        else if (auto point = fnd::dynamicRefCast<TPAnimationKeyframe2D>(keyframe))
            out += number(point->point().x) + "," + number(point->point().y);
    }
    return out;
}

inline std::string filtersText(const std::vector<fnd::Ref<TPFilter>>& filters)
{
    std::string out;
    for (const auto& filter : filters)
        out += " " + text(filter->filterID()) + "/" + text(filter->presetID());
    return out;
}

/// The show of `document` as text, one line per layer, container, effect and slide.
inline std::string showSummary(const TPDocument& document)
{
    std::string out;
    for (const auto& layer : document.layers()) {
        out += "layer " + text(layer->layerID()) + " in " + number(layer->timeIn()) + " for "
            + number(layer->duration()) + " priority " + std::to_string(layer->audioPriority())
            + "\n";
        for (const auto& container : layer->effectContainers()) {
            out += " container at " + number(container->startTime()) + " for "
                + number(container->duration());
            if (const auto& transition = container->transition())
                out += " then " + text(transition->transitionID()) + "/"
                    + text(transition->presetID()) + " for " + number(transition->duration());
            out += filtersText(container->filters()) + "\n";
            for (const auto& effect : container->effects()) {
                out += "  effect " + text(effect->effectID()) + "/" + effect->presetID().str() + " "
                    + number(effect->phaseInDuration()) + " " + number(effect->mainDuration()) + " "
                    + number(effect->phaseOutDuration()) + filtersText(effect->filters()) + "\n";
                for (const auto& slide : effect->slides())
                    out += "   slide " + fileOf(*slide) + " " + text(slide->sizingMode()) + " frame "
                        + (slide->frame() ? text(slide->frame()->frameID()) : "-")
                        + filtersText(slide->filters())
                        + keyframesText(*slide, kTPSlideAnimatedCropZoomKey)
                        + keyframesText(*slide, kTPSlideAnimatedCropCenterKey) + "\n";
            }
        }
    }
    return out;
}

} // namespace showcheck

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
#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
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

/// Whether `text` has the form of an object identifier (8-4-4-4-12 hex digits).
inline bool isIdentifier(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')
            || (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))))
            return false;
    }
    return true;
}

/// The montage's saved form as text in which each object identifier, which
/// a new object draws at random, is replaced by the order in which it is
/// first reached from the root, and the model's member lists, which it saves
/// in any order, are put in their members' places, so that two montages of
/// the same show give the same text. The registries of the saved form (top-level arrays of
/// objects with an "id", top-level dictionaries keyed by identifiers) are
/// written object by object in that order, as they are reached. Left out:
/// the checksum of the saved form (it covers the identifiers) and each
/// effect's "RandomSeed", which the model draws for the renderer from its
/// own generator when it makes an effect container, not from the run's.
class CanonicalMontage {
public:
    explicit CanonicalMontage(const fnd::Dictionary& saved)
    {
        for (const auto& entry : saved) {
            if (const auto array = entry.value.asArray(); array && isRegistry(*array)) {
                for (const fnd::Value& element : *array)
                    registry_
                        [element.asDictionary()->objectForKey(fnd::Value("id")).stringValue().str()]
                        = element;
                registries_.insert(entry.key.stringValue().str());
            } else if (const auto dictionary = entry.value.asDictionary();
                       dictionary && isRegistry(*dictionary)) {
                for (const auto& object : *dictionary)
                    registry_[object.key.stringValue().str()] = object.value;
                registries_.insert(entry.key.stringValue().str());
            }
        }
        std::string out = renderDictionary(saved, true);
        for (size_t next = 0; next < queue_.size(); ++next)
            out += "\n#" + std::to_string(numbers_[queue_[next]]) + " "
                + render(registry_[queue_[next]]);
        for (const auto& [id, object] : registry_)
            if (!numbers_.count(id))
                unreached_.insert(render(object));
        for (const auto& text : unreached_)
            out += "\nunreached " + text;
        text_ = out;
    }
    const std::string& text() const noexcept { return text_; }

private:
    static bool isRegistry(const fnd::Array& array)
    {
        for (const fnd::Value& element : array) {
            const auto object = element.asDictionary();
            if (!object
                || !isIdentifier(object->objectForKey(fnd::Value("id")).stringValue().str()))
                return false;
        }
        return array.count() > 0;
    }
    static bool isRegistry(const fnd::Dictionary& dictionary)
    {
        for (const auto& entry : dictionary)
            if (!entry.key.isString() || !isIdentifier(entry.key.stringValue().str()))
                return false;
        return dictionary.count() > 0;
    }
    /// The elements of `array` in their places: a list of the model's
    /// members (every element a table with a number "index", or "zIndex")
    /// is a set whose order is its members' places, saved in any order.
    static std::vector<fnd::Value> inPlace(const fnd::Array& array)
    {
        std::vector<fnd::Value> elements(array.begin(), array.end());
        for (const char* key : { "index", "zIndex" }) {
            const auto place = [key](const fnd::Value& element) {
                const auto table = element.asDictionary();
                return table ? table->objectForKey(fnd::Value(key)) : fnd::Value();
            };
            if (elements.empty()
                || !std::all_of(elements.begin(), elements.end(),
                    [&](const fnd::Value& e) { return place(e).isNumber(); }))
                continue;
            std::stable_sort(
                elements.begin(), elements.end(), [&](const fnd::Value& a, const fnd::Value& b) {
                    return place(a).doubleValue() < place(b).doubleValue();
                });
            break;
        }
        return elements;
    }
    std::string identifier(const std::string& id)
    {
        auto found = numbers_.find(id);
        if (found == numbers_.end()) {
            found = numbers_.emplace(id, numbers_.size()).first;
            if (registry_.count(id))
                queue_.push_back(id);
        }
        return "#" + std::to_string(found->second);
    }
    std::string renderDictionary(const fnd::Dictionary& dictionary, bool top)
    {
        std::map<std::string, fnd::Value> sorted;
        for (const auto& entry : dictionary)
            if (const std::string key = entry.key.stringValue().str(); !kLeftOut.count(key))
                sorted.emplace(key, entry.value);
        std::string out = "{";
        for (const auto& [key, value] : sorted)
            out += key + "="
                + (top && registries_.count(key) ? std::string("registry") : render(value)) + ";";
        return out + "}";
    }
    std::string render(const fnd::Value& value)
    {
        char buffer[40];
        if (value.isString()) {
            const std::string text = value.stringValue().str();
            return isIdentifier(text) ? identifier(text) : "\"" + text + "\"";
        }
        if (const auto dictionary = value.asDictionary())
            return renderDictionary(*dictionary, false);
        if (const auto array = value.asArray()) {
            std::string out = "[";
            for (const fnd::Value& element : inPlace(*array))
                out += render(element) + ",";
            return out + "]";
        }
        if (value.isReal()) {
            std::snprintf(buffer, sizeof buffer, "%.17g", value.doubleValue());
            return buffer;
        }
        if (value.isNumber())
            return std::to_string(value.integerValue());
        return value.stringValue().str();
    }

    inline static const std::set<std::string> kLeftOut = { "savedFormCRC32", "RandomSeed" };
    std::map<std::string, fnd::Value> registry_;
    std::set<std::string> registries_;
    std::map<std::string, size_t> numbers_;
    std::vector<std::string> queue_;
    std::set<std::string> unreached_;
    std::string text_;
};

/// The montage data of `document` (its saved form) read back, as canonical
/// text; empty when the montage gives no data.
inline std::string montageText(const TPDocument& document)
{
    const auto data = document.montage()->data();
    const auto saved = data ? fnd::plist::read(*data).asDictionary() : nullptr;
    return saved ? CanonicalMontage(*saved).text() : std::string();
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
                    out += "   slide " + fileOf(*slide) + " " + text(slide->sizingMode())
                        + " frame " + (slide->frame() ? text(slide->frame()->frameID()) : "-")
                        + filtersText(slide->filters())
                        + keyframesText(*slide, kTPSlideAnimatedCropZoomKey)
                        + keyframesText(*slide, kTPSlideAnimatedCropCenterKey) + "\n";
            }
        }
    }
    return out;
}

} // namespace showcheck

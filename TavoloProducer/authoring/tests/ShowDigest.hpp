#pragma once
// The text of an authored show, every figure and choice a run writes into
// its layers (durations, start times, transitions, effects and their phases,
// slides, their filters, sizing and pan-and-zoom paths), and a 64-bit digest
// of it. Times are written to the microsecond, so that the last bit of a
// library function (which may differ between processors) does not count.
// Threads: the caller's, which holds the document.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>

namespace showdigest {

inline std::string figure(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", std::abs(value) < 5e-7 ? 0.0 : value);
    return text;
}

inline std::string text(const std::optional<fnd::String>& value)
{
    return value ? value->str() : std::string("-");
}

/// Every decimal figure of `text` (a keyframe's value is written in full)
/// written again to the microsecond.
inline std::string roundedFigures(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const bool starts = std::isdigit(static_cast<unsigned char>(text[i]))
            || (text[i] == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])));
        size_t end = i + (starts ? 1 : 0);
        while (starts && end < text.size()
            && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        const std::string token = text.substr(i, end - i);
        if (starts && token.find('.') != std::string::npos) {
            out += figure(std::strtod(token.c_str(), nullptr));
            i = end;
        } else if (starts) {
            out += token;
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

inline void addFilters(std::string& out, const std::vector<fnd::Ref<TPFilter>>& filters)
{
    for (const auto& filter : filters)
        out += " filter=" + text(filter->filterID());
}

inline void addPaths(std::string& out, const std::map<std::string, fnd::Ref<TPAnimationPath>>& paths)
{
    for (const auto& [key, path] : paths) {
        out += " path " + key + ":";
        for (const auto& keyframe : path->orderedKeyframes())
            out += " " + figure(path->relativeTimeForKeyframe(*keyframe)) + "="
                + roundedFigures(keyframe->description().str());
    }
}

/// One line per layer, container, effect and slide, in show order.
inline std::string showText(const TPDocument& document)
{
    std::string out;
    for (const auto& layer : document.layers()) {
        out += "layer " + text(layer->layerID()) + " d=" + figure(layer->duration())
            + " in=" + figure(layer->timeIn()) + " pad=" + figure(layer->durationPadding());
        addFilters(out, layer->filters());
        out += "\n";
        for (const auto& container : layer->effectContainers()) {
            out += " container s=" + figure(container->startTime())
                + " d=" + figure(container->duration());
            if (const auto& transition = container->transition())
                out += " transition=" + text(transition->transitionID()) + "/"
                    + text(transition->presetID()) + " " + figure(transition->duration());
            out += "\n";
            for (const auto& effect : container->effects()) {
                out += "  effect " + text(effect->effectID()) + " preset=" + effect->presetID().str()
                    + " " + figure(effect->phaseInDuration()) + "/" + figure(effect->mainDuration())
                    + "/" + figure(effect->phaseOutDuration());
                addFilters(out, effect->filters());
                out += "\n";
                for (const auto& slide : effect->slides()) {
                    out += "   slide " + text(slide->path()) + " sizing=" + text(slide->sizingMode());
                    addFilters(out, slide->filters());
                    addPaths(out, slide->animationPaths());
                    out += "\n";
                }
            }
        }
    }
    return out;
}

/// FNV-1a over the text.
inline uint64_t digestOf(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace showdigest

/*
 * Turns a layer of the render tree into the requests the playback soundtrack works from. Both
 * request builders climb from the layer to its top-level ancestor and take the plug ID, loops and
 * full duration there, but take the table key from the layer itself, so an add and a later remove
 * of one layer carry the same plugID and layerKey. Nothing is kept between calls, and an empty
 * result means there is nothing to ask for.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRLayerSoundRequests.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include <cinttypes>
#include <cstdio>

namespace trsoundtrack {

namespace {

constexpr const char* kBackgroundAudioID = "backgroundAudio";

struct TopLevel {
    TRLayer* layer = nullptr;
    double timeOffset = 0; // the sum of timeIn from the layer up to the top-level one
};

// Climbs until the parent is a layer without a superlayer, adding each timeIn on the way, the
// top-level layer's own included: a layer with timeIn 2 directly inside a top-level layer with
// timeIn 10 gives an offset of 12. The root itself gives no result.
std::optional<TopLevel> findTopLevel(TRLayer& layer)
{
    TopLevel found;
    for (TRLayer* current = &layer; current; current = current->superlayerLayer()) {
        TRLayer* parent = current->superlayerLayer();
        if (!parent)
            return std::nullopt; // the root itself, or a tree without a root above
        found.timeOffset += current->timeIn();
        if (!parent->superlayerLayer()) {
            found.layer = current;
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

bool layerHasSound(TRLayer& layer, MediaManagementProtocol* delegate)
{
    TCPlug* plug = layer.plug();
    auto container = plug ? plug->container() : nullptr;
    if (!container)
        return false;
    // A playlist counts by its number of songs alone; whether they name files is not looked at
    // here, unlike for slides below.
    if (auto playlist = container->audioPlaylist(); playlist && playlist->countOfSongs() > 0)
        return true;
    if (!layer.isEffectLayer())
        return false;
    auto* effect = dynamic_cast<TCContainerEffect*>(container.get());
    if (!effect)
        return false;
    const size_t inputs = imageInputCount(*effect);
    for (const auto& slide : effect->slides())
        if (slide->index() < inputs && slideClip(*slide, delegate).path)
            return true;
    return false;
}

std::string layerKey(const TRLayer& layer)
{
    char text[32];
    // The key is the layer's address in decimal, so it identifies the layer only as long as that
    // object lives.
    std::snprintf(text, sizeof text, "%" PRIuPTR, reinterpret_cast<uintptr_t>(&layer));
    return text;
}

std::optional<TRPlaybackSoundtrack::AddRequest> addRequestForLayer(
    TRLayer& layer, MediaManagementProtocol* delegate, bool updateVolumeOnly)
{
    if (!layerHasSound(layer, delegate))
        return std::nullopt;
    auto top = findTopLevel(layer);
    TCPlugParallel* topPlug = top ? top->layer->plugAsParallel() : nullptr;
    auto plugID = topPlug ? topPlug->idInSupercontainer() : std::nullopt;
    if (!plugID)
        return std::nullopt;
    TRPlaybackSoundtrack::AddRequest request;
    request.plugID = plugID->str();
    request.audioPriority = gAutomaticFadeOutAndDucking.load()
        ? (request.plugID == kBackgroundAudioID ? 0 : 1)
        : int(topPlug->audioPriority());
    request.timeOffset = top->timeOffset;
    request.numberOfLoops = topPlug->numberOfLoops();
    request.fullDuration = topPlug->fullDuration();
    request.layerKey = layerKey(layer);
    // The request holds its own reference, so the plug outlives a change to the layer.
    request.plug = fnd::Ref<TCPlug>::retain(layer.plug());
    request.updateVolumeOnly = updateVolumeOnly;
    return request;
}

std::optional<TRPlaybackSoundtrack::RemoveRequest> removeRequestForLayer(
    TRLayer& layer, bool canRemoveMovie)
{
    auto top = findTopLevel(layer);
    TCPlugParallel* topPlug = top ? top->layer->plugAsParallel() : nullptr;
    auto plugID = topPlug ? topPlug->idInSupercontainer() : std::nullopt;
    if (!plugID)
        return std::nullopt;
    TRPlaybackSoundtrack::RemoveRequest request;
    request.plugID = plugID->str();
    request.layerKey = layerKey(layer);
    // A nested layer takes away just its own entry, because the movie is shared under the
    // top-level plug's ID.
    request.removeMovie = top->layer == &layer && canRemoveMovie;
    request.numberOfLoops = topPlug->numberOfLoops();
    request.fullDuration = topPlug->fullDuration();
    return request;
}

} // namespace trsoundtrack

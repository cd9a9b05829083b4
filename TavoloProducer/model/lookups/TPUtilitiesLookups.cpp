// Look-ups from the model and the show's time line back to the producer
// objects: the containers shown at a time, the producer effect of a model
// effect container, the slide showing a file, the text or slide named by a
// renderer element ID.
// The effect of a model container is found by its model position (the plug
// it hangs in, that plug's serializer and the layer's z index), checked
// against the effect's own model container; where the position is not
// known or does not hold, every layer is searched. The path look-ups read
// the montage's assets without creating one: an unknown path answers none.

#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <typeinfo>

// Walks each layer's containers from the layer's start time and collects those whose span holds
// the time, in layer order and then in playing order.
std::vector<fnd::Ref<TPEffectContainer>> TPUtilities::effectContainersForTimeInDocument(double time, TPDocumentServices& document)
{
    std::vector<fnd::Ref<TPEffectContainer>> shown;
    for (const auto& layer : document.documentLayers()) {
        double start = layer->timeIn();
        for (const auto& container : layer->effectContainers()) {
            // Both ends count, and a container's span includes its outgoing transition. With a
            // layer starting at 2 and a first container of 5 with a transition of 1, the spans
            // begin at 2 and 6, so time 6.5 shows both. The search keeps a container from being
            // listed twice.
            if (start <= time && time <= start + container->duration()
                && std::find(shown.begin(), shown.end(), container) == shown.end())
                shown.push_back(container);
            start += container->duration() - container->outroTransitionDuration();
        }
    }
    return shown;
}

namespace {

// Indices into the producer's lists as read from the model. They are a hint, which the caller
// checks before trusting.
struct ModelPosition {
    int64_t layer = 0;
    int64_t container = 0;
    int64_t effect = 0;
};

// The position the model gives the container effect, or none.
std::optional<ModelPosition> modelPosition(const TCContainerEffect& container)
{
    ModelPosition position;
    fnd::Ref<TCPlug> plug = container.superplug();
    if (!plug)
        return std::nullopt;
    TCContainerSerializer* serializer = nullptr;
    // typeid matches the exact class, which makes the static_cast below valid. A class derived
    // from the plug type is not matched here and falls through to no position.
    if (typeid(*plug) == typeid(TCPlugParallel)) {
        auto* parallel = static_cast<TCPlugParallel*>(plug.get());
        position.effect = parallel->zIndex();
        TCContainerParallelizer* parallelizer = parallel->supercontainer();
        fnd::Ref<TCPlug> outer = parallelizer ? parallelizer->superplug() : nullptr;
        // outer may be null; dynamic_cast then gives null as well, so one check covers both a
        // missing plug and one of another type.
        auto* serial = dynamic_cast<TCPlugSerial*>(outer.get());
        if (!serial)
            return std::nullopt;
        serializer = serial->supercontainer();
        position.container = serial->index();
    } else if (typeid(*plug) == typeid(TCPlugSerial)) {
        // The effect container hangs directly in the serial step with no parallelizer between, so
        // the effect index keeps its default of 0.
        auto* serial = static_cast<TCPlugSerial*>(plug.get());
        serializer = serial->supercontainer();
        position.container = serial->index();
    } else {
        return std::nullopt;
    }
    fnd::Ref<TCPlug> layerPlug = serializer ? serializer->superplug() : nullptr;
    auto* parallel = dynamic_cast<TCPlugParallel*>(layerPlug.get());
    if (!parallel)
        return std::nullopt;
    // The layer's index is the z index of the parallel plug that carries the serializer.
    position.layer = parallel->zIndex();
    return position;
}

// Follows the three indices through the producer's lists. Each is checked for being negative and
// for being too large before the cast to unsigned, because the model and the producer may
// disagree.
fnd::Ref<TPEffect> effectAt(const std::vector<fnd::Ref<TPLayer>>& layers, const ModelPosition& position)
{
    if (position.layer < 0 || position.layer >= static_cast<int64_t>(layers.size()))
        return nullptr;
    const auto& containers = layers[static_cast<size_t>(position.layer)]->effectContainers();
    if (position.container < 0 || position.container >= static_cast<int64_t>(containers.size()))
        return nullptr;
    const auto& effects = containers[static_cast<size_t>(position.container)]->effects();
    if (position.effect < 0 || position.effect >= static_cast<int64_t>(effects.size()))
        return nullptr;
    return effects[static_cast<size_t>(position.effect)];
}

} // namespace

fnd::Ref<TPEffect> TPUtilities::effectForTCContainerEffectInDocument(const TCContainerEffect* container, TPDocumentServices& document)
{
    if (!container)
        return nullptr;
    const auto& layers = document.documentLayers();
    // A position is accepted only if the effect found there holds this very container. If the
    // lists have shifted, another effect may sit at that place, and the search below takes over.
    if (auto position = modelPosition(*container))
        if (auto effect = effectAt(layers, *position); effect && effect->container().get() == container)
            return effect;
    // The slow way visits every effect in every layer, comparing by object identity, and stops at
    // the first match.
    for (const auto& layer : layers)
        for (const auto& effectContainer : layer->effectContainers())
            for (const auto& effect : effectContainer->effects())
                if (effect->container().get() == container)
                    return effect;
    return nullptr;
}

namespace {

// The montage's asset for the path, looked up without creating one.
fnd::Ref<TCAssetVideo> existingAsset(TPDocumentServices& document, const fnd::String& path)
{
    TCMontage* montage = document.documentMontage();
    if (!montage)
        return nullptr;
    // Assets without a path are passed over; the first one whose path is equal is returned.
    for (const auto& asset : montage->videoAssets())
        if (asset->path() && *asset->path() == path)
            return asset;
    return nullptr;
}

// Finds the slide through its asset. The owner pointer may be null and is written only when a
// slide is found, so on failure the caller's reference keeps its old value.
fnd::Ref<TPSlide> slideShowing(TPDocumentServices& document, const fnd::String& path, fnd::Ref<TPEffect>* owner)
{
    auto asset = existingAsset(document, path);
    if (!asset)
        return nullptr;
    // Slides are compared by asset object and not by path, and those without a model slide are
    // skipped. If several show the file, the first in layer, container, effect and slide order is
    // returned.
    for (const auto& layer : document.documentLayers())
        for (const auto& container : layer->effectContainers())
            for (const auto& effect : container->effects())
                for (const auto& slide : effect->slides())
                    if (slide->modelSlide() && slide->modelSlide()->asset() == asset) {
                        if (owner)
                            *owner = effect;
                        return slide;
                    }
    return nullptr;
}

} // namespace

fnd::Ref<TPSlide> TPUtilities::slideForPathInDocument(const fnd::String& path, TPDocumentServices& document)
{
    return slideShowing(document, path, nullptr);
}

fnd::Ref<TPEffectContainer> TPUtilities::effectContainerContainingPathInDocument(const fnd::String& path, TPDocumentServices& document)
{
    fnd::Ref<TPEffect> effect;
    // The slide itself is not needed; the call is made to fill in the effect that owns it. An
    // effect outside any container gives no result.
    if (!slideShowing(document, path, &effect) || !effect || !effect->parentContainer())
        return nullptr;
    // parentContainer() is not an owning reference, so it is retained to give the caller one of
    // its own.
    return fnd::Ref<TPEffectContainer>::retain(effect->parentContainer());
}

// Reads the number in an element ID after trimming letters from both ends: "text12" and "12abc"
// both give 12. Parsing stops at the first character that is not a digit, so "a1b2c" is trimmed to
// "1b2" and gives 1. An ID with no number gives 0.
std::optional<uint64_t> TPUtilities::indexOfElementID(const fnd::String& elementID)
{
    // Letters (any character outside ASCII counts as one) are trimmed from both ends.
    auto isLetter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; };
    std::string_view text = elementID.utf8();
    // The cast to unsigned char matters where char is signed: bytes of non-ASCII characters would
    // be negative and fail the comparison with 0x80.
    while (!text.empty() && isLetter(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isLetter(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // strtoll needs a terminating zero, which a string_view cut at the end does not provide, hence
    // the copy.
    const std::string rest(text);
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const long long value = std::strtoll(rest.c_str(), nullptr, 10);
    // A minus sign survives the trimming, so "a-3" reads as -3 and gives no index, as does a
    // number too large for long long.
    if (value < 0 || errno == ERANGE)
        return std::nullopt;
    return static_cast<uint64_t>(value);
}

fnd::Ref<TPText> TPUtilities::textForElementIDWithTCContainerEffectInDocument(
    const fnd::String& elementID, const TCContainerEffect* container, TPDocumentServices& document)
{
    auto effect = effectForTCContainerEffectInDocument(container, document);
    const auto index = indexOfElementID(elementID);
    // The index counts from 0: with three texts, "text2" names the last one and "text3" gives
    // null. A null container yields no effect and ends here too.
    if (!effect || !index || *index >= effect->texts().size())
        return nullptr;
    return effect->texts()[static_cast<size_t>(*index)];
}

fnd::Ref<TPSlide> TPUtilities::slideForElementIDWithTCContainerEffectInDocument(
    const fnd::String& elementID, const TCContainerEffect* container, TPDocumentServices& document)
{
    // Same steps as for texts, but the number is an index into the effect's slides.
    auto effect = effectForTCContainerEffectInDocument(container, document);
    const auto index = indexOfElementID(elementID);
    if (!effect || !index || *index >= effect->slides().size())
        return nullptr;
    return effect->slides()[static_cast<size_t>(*index)];
}

// libFuzzer target of the producer's archives: the bytes are decoded as a
// keyed archive with the producer's allow-list, a root of any allowed class;
// a decoded layer, playlist, song, container, effect, transition, slide,
// text, frame, filter, animation path, keyframe or vector is then put into
// a document (a layer also rebuilt from its plug, copied, and its saved
// model rebuilt by a second document; a slide bound in an effect, edited,
// and its saved model rebuilt; paths and filters evaluated at a few
// times), archived again, and the document closed. The main run loop runs
// after each input: the document's model is released there, and without the
// pass every input's model would stay queued (memory grew without bound).
// PRODUCER_FUZZ_WRITE_SEEDS=<folder> writes the tests' archives there as
// seeds and exits.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/fuzz/ProducerArchiveSeeds.hpp"

#include "TavoloProducer/model/base/TPUtilities.hpp"

#include "ci/Vector.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/RunLoop.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("PRODUCER_FUZZ_WRITE_SEEDS")) {
        const auto seeds = producerArchiveSeeds();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(std::string(folder) + "/archive-" + std::to_string(i) + ".bplist", std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i]->bytes()), static_cast<std::streamsize>(seeds[i]->length()));
        }
        std::exit(0);
    }
    return 0;
}

namespace {

/// An effect in a container of a bound serial layer of `doc`.
fnd::Ref<TPEffect> boundEffect(TPDocument& doc)
{
    auto layer = TPLayer::layer();
    doc.addLayer(layer);
    auto container = TPEffectContainer::effectContainer();
    layer->addEffectContainer(container);
    auto effect = TPEffect::effectWithEffectID(fnd::String("Fuzz"));
    container->addEffect(effect);
    return effect;
}

/// The saved model read back and rebuilt by a second document.
void rebuildSavedModel(TPDocument& doc)
{
    if (auto data = doc.montage()->data())
        if (auto stored = TCMontage::createWithData(*data)) {
            auto reader = TPDocument::document();
            reader->setMontage(stored);
            reader->recreate();
            reader->close();
        }
}

void evaluate(const TPAnimationPath& path)
{
    for (double time : { -1.0, 0.0, 0.25, 0.5, 1.0, 2.0 }) {
        (void)TPUtilities::computeScalarValueForAnimationPath(path, time, 0);
        (void)TPUtilities::computePointValueForAnimationPath(path, time, {});
        (void)TPUtilities::computeVectorValueForAnimationPath(path, time, TPVector::vector());
    }
}

void evaluate(const TPFilter& filter)
{
    for (double time : { 0.0, 0.5, 1.0 })
        (void)TPUtilities::attributesFormTPFilter(filter, time);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    auto data = fnd::Data::create(bytes, size);
    // A document root: decoded whole, archived again, closed.
    if (auto decoded = TPDocument::unarchiveDocumentFromData(*data)) {
        (void)fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(decoded));
        decoded->close();
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
        return 0;
    }
    fnd::Value root = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses());
    if (!root.hasValue())
        return 0;
    auto doc = TPDocument::document();
    if (auto layer = root.as<TPLayer>()) {
        doc->addLayer(layer);
        layer->setDuration(layer->duration());
        if (auto* serial = dynamic_cast<TPLayerSerializer*>(layer.get())) {
            auto rebuilt = fnd::make<TPLayerSerializer>();
            rebuilt->recreateWithPlug(layer->layerPlug());
            // The rebuilt layer shares the model: it lets go before it goes.
            rebuilt->setLayerSerializer(nullptr);
            rebuilt->setLayerPlug(nullptr);
        }
        auto copy = layer->copy();
        (void)copy;
        // The saved model read back and rebuilt by a second document.
        if (auto data = doc->montage()->data())
            if (auto stored = TCMontage::createWithData(*data)) {
                auto reader = TPDocument::document();
                reader->setMontage(stored);
                reader->recreate();
                reader->close();
            }
        doc->removeAllLayers();
    } else if (auto playlist = root.as<TPAudioPlaylist>()) {
        if (!playlist->parentObject())
            doc->setAudioPlaylist(playlist);
        auto copy = fnd::dynamicRefCast<TPAudioPlaylist>(playlist->copy());
        (void)copy;
    } else if (auto song = root.as<TPSong>()) {
        if (!song->parentPlaylist())
            doc->audioPlaylist()->addSong(song);
    } else if (auto container = root.as<TPEffectContainer>()) {
        auto layer = TPLayer::layer();
        if (!container->parentLayer())
            layer->addEffectContainer(container);
        doc->addLayer(layer);
    } else if (auto effect = root.as<TPEffect>()) {
        // Bound through a container of a serial layer, edited into both forms.
        auto layer = TPLayer::layer();
        doc->addLayer(layer);
        auto container = TPEffectContainer::effectContainer();
        layer->addEffectContainer(container);
        if (!effect->parentContainer()) {
            container->addEffect(effect);
            container->setBackgroundColor(TCColor { 1, 0, 0, 1 });
            container->setBackgroundColor(std::nullopt);
            effect->setOpacity(effect->opacity() == 1 ? 0.5 : 1);
            (void)effect->scriptingAnimations();
            auto copy = effect->copy();
            (void)copy;
            container->removeAllEffects();
        }
    } else if (auto transition = root.as<TPTransition>()) {
        auto layer = TPLayer::layer();
        doc->addLayer(layer);
        auto container = TPEffectContainer::effectContainer();
        layer->addEffectContainers({ container, TPEffectContainer::effectContainer() });
        if (!transition->parentContainer()) {
            container->setTransition(transition);
            container->disconnectTransition();
            container->reconnectTransition();
            auto copy = transition->copy();
            (void)copy;
        }
    } else if (auto slide = root.as<TPSlide>()) {
        if (!slide->parentEffect()) {
            auto effect = boundEffect(*doc);
            effect->addSlide(slide);
            slide->setSizingMode(fnd::String(kTPSlideSizingModeCrop));
            slide->setStartTime(slide->startTime());
            for (const auto& filter : slide->filters())
                evaluate(*filter);
            for (const auto& [key, path] : slide->animationPaths())
                evaluate(*path);
            (void)slide->scriptingFrame();
            rebuildSavedModel(*doc);
            auto copy = slide->copy();
            (void)copy;
            effect->removeAllSlides();
        }
    } else if (auto text = root.as<TPText>()) {
        if (!text->parentEffect()) {
            auto effect = boundEffect(*doc);
            effect->addText(text);
            rebuildSavedModel(*doc);
            effect->removeAllTexts();
        }
    } else if (auto frame = root.as<TPFrame>()) {
        if (!frame->parentSlide()) {
            auto effect = boundEffect(*doc);
            auto slide = TPSlide::slide();
            effect->addSlide(slide);
            slide->setFrame(frame);
            (void)slide->scriptingFrame();
            rebuildSavedModel(*doc);
            slide->setFrame(nullptr);
        }
    } else if (auto filter = root.as<TPFilter>()) {
        auto layer = TPLayer::layer();
        doc->addLayer(layer);
        if (!filter->parent()) {
            layer->addFilter(filter);
            evaluate(*filter);
            auto copy = filter->copy();
            (void)copy;
        }
    } else if (auto path = root.as<TPAnimationPath>()) {
        auto layer = TPLayer::layer();
        doc->addLayer(layer);
        if (!path->parent()) {
            layer->setAnimationPathForKey(path, fnd::String("opacity"));
            evaluate(*path);
            auto copy = path->copy();
            (void)copy;
        }
    } else if (auto keyframe = root.as<TPAnimationKeyframe>()) {
        auto layer = TPLayer::layer();
        doc->addLayer(layer);
        auto path = TPAnimationPath::animationPath();
        layer->setAnimationPathForKey(path, fnd::String("position"));
        if (!keyframe->parentPath()) {
            path->addKeyframe(keyframe);
            path->createKeyframeWithScalarAtTime(1, 1);
            evaluate(*path);
            path->removeKeyframe(keyframe);
        }
    } else if (auto vector = root.as<TPVector>()) {
        (void)TPVector::vectorFromString(vector->string());
        (void)TPVector::vectorFromCIVector(vector->CIVector().get());
        (void)TPVector::vectorWithValues(vector->values().get());
        (void)vector->color();
    }
    fnd::KeyedArchiver::archivedDataWithRootObject(root);
    doc->close();
    doc = nullptr;
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}

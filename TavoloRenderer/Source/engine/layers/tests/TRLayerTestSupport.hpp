#pragma once
// Shared pieces of the layer tree's tests:
//  - TRTestLeafLayer, the stand-in for the effect layer: a TRQCLayer that
//    draws one picture (a cropping sprite in 3D, the picture straight into
//    the output isolator in 2D), with settable isOpaque, hasAudio and
//    elementHitAtPoint answers; installed as the effect-layer maker;
//  - a recording audio handler and notification recorder;
//  - a montage builder for parallel children over effect containers;
//  - a context sentinel: the layer tree only tests the context for
//    presence and hands it on, so headless tests pass this non-null pointer,
//    which nothing dereferences.
// Threads: the recorders lock their records; the rest is used on the test
// thread (or the thread driving the passes).

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "testing/LogCapture.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "qc/PatchManager.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace trlayertest {

class TRTestLeafLayer final : public TRLayer {
public:
    static fnd::Ref<TRTestLeafLayer> create(
        TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
    {
        auto layer = fnd::Ref<TRTestLeafLayer>::adopt(new TRTestLeafLayer());
        if (!layer->initWithPlugAndParameters(plug, parameters, superlayer))
            return nullptr;
        if (!layer->isReadonly())
            layer->_observePlug();
        return layer;
    }
    ~TRTestLeafLayer() override { cleanup(); }

    bool isOpaque() const override { return mOpaque.load(); }
    bool hasAudio() const override { return mAudio.load(); }
    bool isEffectLayer() const override { return true; }
    std::optional<fnd::String> elementHitAtPoint(TRFloatPoint, TRFloatPoint*, double*) const override
    {
        return mElementHit.load() ? std::optional(fnd::String("text0")) : std::nullopt;
    }
    void setOpaque(bool opaque) { mOpaque.store(opaque); }
    void setHasAudio(bool audio) { mAudio.store(audio); }
    void setElementHit(bool hit) { mElementHit.store(hit); }
    void setPicture(fnd::Ref<qc::Image> picture) { mPicture = std::move(picture); }
    TRQCCroppingSprite* sprite() const { return mSprite; }

    void _rebuild3DGraph() override
    {
        TRLayer::_rebuild3DGraph();
        auto sprite = fnd::dynamicRefCast<TRQCCroppingSprite>(makePatch("TRQCCroppingSprite"));
        if (!sprite || !qcLayer())
            return;
        sprite->portForKey("inputImage")->setImageValue(mPicture);
        sprite->portForKey("inputElementID")->setStringValue("image0");
        sprite->portForKey("inputWidth")->setDoubleValue(2);
        sprite->portForKey("inputHeight")->setDoubleValue(2);
        qcLayer()->addSubpatch(sprite, "sprite");
        mSprite = sprite.get();
    }
    void _destroy3DGraph() override
    {
        if (mSprite && qcLayer())
            qcLayer()->removeSubpatch(*mSprite);
        mSprite = nullptr;
        TRLayer::_destroy3DGraph();
    }
    void _rebuild2DGraph() override
    {
        TRLayer::_rebuild2DGraph();
        if (TRQCIsolator* isolator = outputImageIsolator())
            isolator->portForKey("inputImage")->setImageValue(mPicture);
    }

private:
    TRTestLeafLayer() = default;
    fnd::Ref<qc::Image> mPicture;
    TRQCCroppingSprite* mSprite = nullptr; // owned by the macro patch
    std::atomic<bool> mOpaque { false }, mAudio { false }, mElementHit { false };
};

/// Installs TRTestLeafLayer as the effect-layer maker for the fixture's life.
struct LeafLayers {
    LeafLayers()
    {
        RegisterAllWeNeed();
        TRSetEffectLayerMaker([](TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer) {
            return fnd::Ref<TRLayer>(TRTestLeafLayer::create(plug, parameters, superlayer));
        });
    }
    ~LeafLayers() { TRSetEffectLayerMaker({}); }
};

struct AudioRecorder final : TRLayerAudioHandler {
    void addTracksForLayer(TRLayer& layer, bool volumeOnly) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back((volumeOnly ? "volume " : "add ") + std::string(layer.className()));
    }
    void removeTracksForLayer(TRLayer& layer, bool canRemoveMovie) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back((canRemoveMovie ? "remove+ " : "remove ") + std::string(layer.className()));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(calls, {});
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

/// Records the layer notifications posted by `layer` (any layer when null).
struct NotificationRecorder {
    explicit NotificationRecorder(const TRLayer* layer = nullptr)
    {
        for (const char* name : { kTRNotificationLayerIsIn, kTRNotificationLayerIsOut, kTRNotificationLayerLooped })
            tokens.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
                this, fnd::String(name), layer, [this](const fnd::Notification& n) {
                    std::lock_guard<std::mutex> guard(mutex);
                    names.push_back(std::string(n.name().utf8()));
                }));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(names, {});
    }
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<fnd::ObserverToken> tokens;
};

using LogCapture = lumtest::LogCapture;

/// The non-null context of headless passes (never dereferenced).
inline qc::OpenGLContext* headlessContext()
{
    alignas(std::max_align_t) static unsigned char storage[64];
    return reinterpret_cast<qc::OpenGLContext*>(storage);
}

/// A child plug over a new effect container of `montage`, placed in `parent`.
inline fnd::Ref<TCPlugParallel> addEffectChild(TCMontage& montage, TCContainerParallelizer& parent,
    const char* id, double seconds, fnd::Point position = { 0, 0 }, fnd::Size size = { 2, 2 })
{
    auto effect = montage.createEffectContainer();
    auto plug = parent.setPlugForContainer(effect, fnd::String(id));
    plug->setMainDuration(seconds);
    plug->setPosition(position);
    plug->setSize(size);
    return plug;
}

inline TCContainerParallelizer& rootContainer(TCMontage& montage)
{
    return static_cast<TCContainerParallelizer&>(*montage.rootPlug()->container());
}

} // namespace trlayertest

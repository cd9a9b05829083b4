#pragma once
// Shared pieces of the renderer engine's tests: a top layer of the tests'
// own (a layer macro holding one cropping sprite that draws a picture at a
// place, recording the times of its layer passes and running a hook in each
// one), the installation of that layer as the top-layer factory, a montage
// whose root plug lasts a given time, a pump of the main run loop while a
// condition is awaited, and a command target that records what it is told.
// Threads: the layer's pass runs on the render thread; the records it keeps
// sit behind its mutex, so the test thread may read them.

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderCommandQueue.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "qc/Image.hpp"
#include "qc/PatchManager.hpp"
#include "qc/TextureBuffer.hpp"
#include "testing/Eventually.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace trenginetest {

/// Where the test layer draws its picture, in composition units (the view
/// spans -1 to 1 across its width).
struct Placement {
    double x = 0, y = 0, width = 1, height = 0.5;
};

class TestLayer final : public TRLayer {
public:
    static fnd::Ref<TestLayer> create(TCPlug* plug, fnd::Ref<qc::Image> picture, Placement place = {})
    {
        auto layer = fnd::Ref<TestLayer>::adopt(new TestLayer());
        layer->mPlug = fnd::Ref<TCPlug>::retain(plug);
        layer->mPatch = TRQCLayer::createWithTRLayer(layer.get());
        auto sprite = fnd::dynamicRefCast<TRQCCroppingSprite>(qc::PatchManager::shared().createPatchWithName("TRQCCroppingSprite"));
        sprite->portForKey("inputImage")->setImageValue(picture);
        sprite->portForKey("inputX")->setDoubleValue(place.x);
        sprite->portForKey("inputY")->setDoubleValue(place.y);
        sprite->portForKey("inputWidth")->setDoubleValue(place.width);
        sprite->portForKey("inputHeight")->setDoubleValue(place.height);
        layer->mPatch->addSubpatch(sprite, "sprite");
        layer->mSprite = sprite.get();
        return layer;
    }

    void prerenderInContext(qc::OpenGLContext* context, double time) override
    {
        std::function<void(qc::OpenGLContext*, double)> hook;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mTimes.push_back(time);
            hook = mHook;
        }
        if (hook && time < 1e200)
            hook(context, time);
    }
    TRQCLayer* qcLayer() const override { return mPatch.get(); }
    TRQCLayer* lockFunctionalQCLayer() override
    {
        mTweaking.lock();
        return mPatch.get();
    }
    void unlockQCLayer() override { mTweaking.unlock(); }
    void setPixelSize(TRFloatSize size) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mPixelSize = size;
    }
    void updateGeometry() override { mGeometryUpdates.fetch_add(1); }
    void cleanup() override { mCleanedUp.store(true); }
    void _relieveThyself() override { mRelieved.fetch_add(1); }
    TCPlug* plug() const override { return mPlug.get(); }
    TRFloatSize pixelSize() const override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPixelSize;
    }
    TRLayerProtocol* superlayer() const override { return nullptr; }

    /// Runs in every layer pass but the final deactivating one.
    void setHook(std::function<void(qc::OpenGLContext*, double)> hook)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mHook = std::move(hook);
    }
    std::vector<double> times() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mTimes;
    }
    size_t passCount() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mTimes.size();
    }
    TRQCCroppingSprite* sprite() const { return mSprite; }
    /// What sublayerHitAtPoint answers: the hook's layer for the point and time.
    void setHitHook(std::function<fnd::Ref<TRLayer>(TRFloatPoint, double)> hook)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mHitHook = std::move(hook);
    }
    fnd::Ref<TRLayer> sublayerHitAtPoint(TRFloatPoint point, double time, bool, TRFloatPoint* localPoint, double* localTime) const override
    {
        std::function<fnd::Ref<TRLayer>(TRFloatPoint, double)> hook;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            hook = mHitHook;
        }
        if (localPoint)
            *localPoint = point;
        if (localTime)
            *localTime = time;
        return hook ? hook(point, time) : nullptr;
    }
    bool cleanedUp() const { return mCleanedUp.load(); }
    int relieved() const { return mRelieved.load(); }

private:
    TestLayer() = default;
    fnd::Ref<TCPlug> mPlug;
    fnd::Ref<TRQCLayer> mPatch;
    TRQCCroppingSprite* mSprite = nullptr; // owned by mPatch
    std::recursive_mutex mTweaking;
    mutable std::mutex mMutex; // guards the fields below
    std::vector<double> mTimes;
    std::function<void(qc::OpenGLContext*, double)> mHook;
    std::function<fnd::Ref<TRLayer>(TRFloatPoint, double)> mHitHook;
    TRFloatSize mPixelSize;
    std::atomic<int> mGeometryUpdates { 0 }, mRelieved { 0 };
    std::atomic<bool> mCleanedUp { false };
};

/// Installs a factory making TestLayers of `picture` at `place`; the last
/// layer made is kept in `made` (when given).
inline void installTestLayers(fnd::Ref<qc::Image> picture, Placement place = {}, fnd::Ref<TestLayer>* made = nullptr)
{
    TRSetTopLayerFactory([picture, place, made](TCPlug& plug, const fnd::Ref<fnd::Dictionary>&, TRLayer*) {
        auto layer = TestLayer::create(&plug, picture, place);
        if (made)
            *made = layer;
        return fnd::Ref<TRLayer>(layer);
    });
}

/// A montage whose root plug lasts `seconds`.
inline fnd::Ref<TCMontage> montageLasting(double seconds)
{
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(seconds);
    return montage;
}

/// Runs the main run loop while waiting for `condition` (bounded).
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return lumtest::eventually([&] {
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
        return condition();
    }, limit);
}

/// A command target recording its calls; answers are set by the test.
class RecordingTarget final : public fnd::Object, public TRRenderCommandTarget {
public:
    struct Call {
        std::string what;
        double time = 0;
        bool hadContext = false;
        void* userData = nullptr;
        fnd::Object* subject = nullptr;
        bool hadImage = false;
        int pass = 0; // *passCounter at the call
    };
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCalls;
    }
    fnd::Ref<qc::Patch> patchForPrecomputingObject(fnd::Object* object, double time, qc::OpenGLContext* context, void* userData) override
    {
        record({ "precompute", time, context != nullptr, userData, object });
        return time >= 0 || context ? patchToGive : nullptr;
    }
    bool answersSetPrecomputedImage() const override { return true; }
    void setPrecomputedImage(fnd::Ref<qc::Image> image, fnd::Object* object, void* userData) override
    {
        record({ "image", 0, false, userData, object, bool(image) });
    }
    bool setAccumulatedImageOfSublayer(TRLayer* sublayer, qc::OpenGLContext* context, void* userData) override
    {
        record({ "accumulated", 0, context != nullptr, userData, sublayer });
        return accumulatedAnswer;
    }
    bool setSourceLayerImageOfTransition(fnd::Object* transition, TRLayer*, double time, qc::OpenGLContext* context, void* userData) override
    {
        record({ "source", time, context != nullptr, userData, transition });
        return true;
    }
    bool setTargetLayerImageOfTransition(fnd::Object* transition, TRLayer*, double time, qc::OpenGLContext* context, void* userData) override
    {
        record({ "target", time, context != nullptr, userData, transition });
        return true;
    }
    fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value&, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        if (!buffer)
            buffer = qc::TextureBuffer::create(int(std::ceil(size.width)), int(std::ceil(size.height)));
        return buffer;
    }

    fnd::Ref<qc::Patch> patchToGive; // the precompute patch answered
    std::atomic<bool> accumulatedAnswer { true };
    std::atomic<int>* passCounter = nullptr; // layer passes so far, when set
    fnd::Ref<qc::TextureBuffer> buffer;

private:
    void record(Call call)
    {
        call.pass = passCounter ? passCounter->load() : 0;
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(std::move(call));
    }
    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
};

} // namespace trenginetest

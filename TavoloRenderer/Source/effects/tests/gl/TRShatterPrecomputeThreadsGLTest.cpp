// Shatter precomputing against the renderer's render thread on llvmpipe,
// while the renderer plays: one shatter tree asked and precomputed the
// serial layer's way from a layer pass on the render thread, another asked
// on the test thread with its precompute requests queued from there. Each
// tree's maps are made once, into the master's buffers, on the render
// thread; nothing is withdrawn and no buffer is missing. Run under
// ThreadSanitizer too.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRShatterMapProbe.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRShatterTestMaster.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// The precomputing question over a patch tree (declared here: its header's
// class name is taken by the renderer's command record).
TR_EXPORT bool TRPatchNeedsPrecomputing(
    qc::Patch& patch, fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID);

using namespace trenginetest;
using namespace trgltest::colours;

namespace {

/// One shatter tree as a transition's precompute runs it: the map generator
/// feeding two shatter sprites in precomputing mode (shader 2).
struct ShatterTree {
    fnd::Ref<qc::Patch> macro = qc::PatchManager::shared().createPatchWithName("QCPatch");
    fnd::Ref<qc::Patch> maps = qc::PatchManager::shared().createPatchWithName("TRQCShatterMapGenerator");
    fnd::Ref<fnd::Object> object = fnd::make<fnd::Object>(); // what the precompute is for
    fnd::Value sourceID, targetID;

    ShatterTree(int64_t source, int64_t target) : sourceID(source), targetID(target)
    {
        maps->portForKey("inputSourceImage")->setImageValue(trgltest::halvesImage(48, 32, kBlack, kWhite));
        maps->portForKey("inputTargetImage")->setImageValue(trgltest::halvesImage(48, 32, kWhite, kBlack));
        maps->portForKey("inputPixelWidth")->setIndexValue(48);
        maps->portForKey("inputPixelHeight")->setIndexValue(32);
        macro->addSubpatch(maps, "maps");
        for (const char* output : { "outputSourceImage", "outputTargetImage" }) {
            auto sprite = qc::PatchManager::shared().createPatchWithName("TRQCShatterSprite");
            sprite->portForKey("inputIsPrecomputing")->setBooleanValue(true);
            sprite->portForKey("inputShader")->setIndexValue(2);
            macro->addSubpatch(sprite, std::string("sprite-") + output);
            EXPECT_TRUE(macro->createConnection(maps->portForKey(output), sprite->portForKey("inputPosterized")));
        }
    }
};

/// The command target and master of both trees (as the serial layer is):
/// hands out the tree of the object asked for and keeps the maps' buffers.
class ShatterPrecomputeTarget final : public fnd::Object, public TRRenderCommandTarget {
public:
    void add(ShatterTree& tree)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mTrees[tree.object.get()] = tree.macro;
    }
    fnd::Ref<qc::Patch> patchForPrecomputingObject(fnd::Object* object, double, qc::OpenGLContext* context, void*) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (!context) {
            ++mWithdrawn;
            return nullptr;
        }
        mRenderThreads.insert(std::this_thread::get_id());
        auto found = mTrees.find(object);
        return found == mTrees.end() ? nullptr : found->second;
    }
    bool answersSetPrecomputedImage() const override { return true; }
    void setPrecomputedImage(fnd::Ref<qc::Image>, fnd::Object* object, void*) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        ++mPrecomputed[object];
    }
    bool setAccumulatedImageOfSublayer(TRLayer*, qc::OpenGLContext*, void*) override { return true; }
    bool setSourceLayerImageOfTransition(fnd::Object*, TRLayer*, double, qc::OpenGLContext*, void*) override { return true; }
    bool setTargetLayerImageOfTransition(fnd::Object*, TRLayer*, double, qc::OpenGLContext*, void*) override { return true; }
    fnd::Ref<qc::TextureBuffer> textureBufferForID(
        const fnd::Value& id, const std::vector<fnd::Value>* preserving, TRFloatSize size, qc::Context& context) override
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            ++mBufferRequests[id.description().str()];
        }
        return mBuffers->textureBufferForID(id, preserving, size, context);
    }
    fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value& id) const override
    {
        return mBuffers->existingTextureBufferForID(id);
    }

    int precomputed(const fnd::Object* object) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto found = mPrecomputed.find(object);
        return found == mPrecomputed.end() ? 0 : found->second;
    }
    /// How often a buffer was asked for under `id`: once per map drawn.
    int bufferRequests(const fnd::Value& id) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto found = mBufferRequests.find(id.description().str());
        return found == mBufferRequests.end() ? 0 : found->second;
    }
    int withdrawn() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mWithdrawn;
    }
    std::set<std::thread::id> renderThreads() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mRenderThreads;
    }

private:
    fnd::Ref<trshattertest::ShatterTestMaster> mBuffers = fnd::make<trshattertest::ShatterTestMaster>();
    mutable std::mutex mMutex; // guards the five below
    std::map<const fnd::Object*, fnd::Ref<qc::Patch>> mTrees;
    std::map<std::string, int> mBufferRequests;
    std::map<const fnd::Object*, int> mPrecomputed;
    std::set<std::thread::id> mRenderThreads;
    int mWithdrawn = 0;
};

} // namespace

TEST(TRShatterPrecomputeThreadsGL, RequestsFromTheRenderThreadAndAnotherMakeEachTreesMapsOnce)
{
    GL_REQUIRE_CONTEXT();
    RegisterTRCIFilters();
    RegisterTRQCPatches(qc::PatchManager::shared());
    LogCapture log;
    fnd::ManualClock clock { fnd::Date(500) }; // the show never reaches its end
    // What the render thread's hook reads: made before the fixture, so that
    // it outlives the render thread whatever the test's outcome.
    auto target = fnd::make<ShatterPrecomputeTarget>();
    ShatterTree onRender(1, 2), onTest(3, 4);
    target->add(onRender);
    target->add(onTest);
    std::atomic<bool> renderDone { false };
    int asked = 0, queuedFor = 0; // render thread only

    RendererGLFixture f(32, 32);
    f.show(solidPicture(kRed), {}, 100);
    f.renderer->requestRendering(true);
    // Playing, past the first playing pass: starting playback is a time
    // change, which withdraws what was queued before that pass.
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    const size_t playingFrom = f.layer->passCount();
    ASSERT_TRUE(pumpUntil([&] { return f.layer->passCount() > playingFrom + 1; }));

    // The serial layer's way, in every layer pass on the render thread: ask,
    // queue a precompute on YES, and ask again once it has been carried out.
    TRRenderer* renderer = f.renderer.get();
    f.layer->setHook([&, renderer](qc::OpenGLContext*, double) {
        if (renderDone.load() || target->precomputed(onRender.object.get()) < queuedFor)
            return;
        ++asked;
        if (!TRPatchNeedsPrecomputing(*onRender.macro, target.get(), onRender.sourceID, onRender.targetID)) {
            renderDone.store(true);
            return;
        }
        ++queuedFor;
        renderer->queueRenderCommandPrecomputeObject(onRender.object, target.get(), 0, { 32, 32 }, nullptr);
    });

    // The render thread draws frame after frame while the test thread asks
    // its tree and queues its requests.
    int testQueued = 0;
    while (TRPatchNeedsPrecomputing(*onTest.macro, target.get(), onTest.sourceID, onTest.targetID) && testQueued < 4) {
        ++testQueued;
        f.renderer->queueRenderCommandPrecomputeObject(onTest.object, target.get(), 0, { 32, 32 }, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return target->precomputed(onTest.object.get()) >= testQueued; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return renderDone.load(); }));
    f.renderer->pause();
    f.renderer->requestRendering(true); // the render thread idle from here on

    EXPECT_EQ(testQueued, 1);
    EXPECT_EQ(queuedFor, 1);
    EXPECT_EQ(asked, 2);
    for (ShatterTree* tree : { &onRender, &onTest }) {
        EXPECT_FALSE(TRPatchNeedsPrecomputing(*tree->macro, target.get(), tree->sourceID, tree->targetID));
        for (const fnd::Value& layerID : { tree->sourceID, tree->targetID }) {
            const fnd::Value id = trshattertest::shatterMapID(layerID);
            EXPECT_EQ(target->bufferRequests(id), 1) << id.description().str();
            auto buffer = target->existingTextureBufferForID(id);
            ASSERT_TRUE(buffer) << id.description().str();
            EXPECT_EQ(buffer->status(), 2);
            EXPECT_EQ(buffer->pixelsWide(), 48);
        }
        EXPECT_EQ(target->precomputed(tree->object.get()), 1);
    }
    EXPECT_EQ(target->withdrawn(), 0);
    EXPECT_EQ(target->renderThreads().size(), 1u);
    EXPECT_EQ(target->renderThreads().count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(log.count("usableTextureBuffer"), 0u);
    f.renderer->cleanup();
}

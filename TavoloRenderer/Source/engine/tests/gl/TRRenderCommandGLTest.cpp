// The render-command queue in the render loop on Mesa llvmpipe: frame
// barriers, commands that hold the frame while playing or paused,
// withdrawal when the time is set, and precomputes into the render-in-image
// patch or into the root patch.

#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"

#include <thread>

using namespace trenginetest;
using namespace trgltest::colours;
using gltest::Rgba8;

namespace {

// A fixture whose top layer queues `queue` in its first layer pass and
// counts its passes.
struct CommandFixture : RendererGLFixture {
    CommandFixture() : RendererGLFixture(32, 24)
    {
        show(solidPicture(kRed));
        renderer->requestRendering(true); // the montage's own pass is over before a hook is set
        target = fnd::make<RecordingTarget>();
        // The target reads this counter at every call it records, which lets a test tell which
        // layer pass a call followed.
        target->passCounter = &passes;
    }
    // Counting starts when the hook is set, so the constructor's own rendering is left out. The
    // final deactivating pass is not counted either, because TestLayer skips the hook there.
    void queueInFirstPass(std::function<void(TRRenderer&)> queue)
    {
        TRRenderer* r = renderer.get();
        layer->setHook([this, r, queue](qc::OpenGLContext*, double) {
            // fetch_add returns the value before the increment, so only the first pass queues
            // anything, and the counter already reads 1 while it does.
            if (passes.fetch_add(1) == 0)
                queue(*r);
        });
    }
    std::vector<std::string> whats() const
    {
        std::vector<std::string> names;
        for (const auto& call : target->calls())
            names.push_back(call.what);
        return names;
    }
    std::atomic<int> passes { 0 };
    fnd::Ref<RecordingTarget> target;
};

// A consumer that notes, while it runs in a pass, where it sits and whether
// the cropping sprite and the image catcher are on; its draw is a clear.
struct Witness {
    std::mutex mutex;
    bool ran = false, spriteOn = false, catcherOn = false;
    qc::Patch* parent = nullptr;
};

// The patch keeps references to the witness and the renderer, so both must outlive its last run.
// Its colour channels are scaled from 0..255 to 0..1.
fnd::Ref<qc::Patch> trWitnessPatch(Witness& witness, TRRenderer& renderer, Rgba8 colour)
{
    auto& manager = qc::PatchManager::shared();
    auto macro = manager.createPatchWithName("QCPatch");
    auto clear = manager.createPatchWithName("QCClear");
    clear->portForKey("inputColor")->setColorValue(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1);
    macro->addSubpatch(clear, "clear");
    // A plain pointer, because a counted reference held by the macro's own subpatch would keep the
    // macro alive for ever.
    qc::Patch* self = macro.get();
    macro->addSubpatch(trgltest::FunctionPatch::make([&witness, &renderer, self](qc::Context&) {
        std::lock_guard<std::mutex> guard(witness.mutex);
        witness.ran = true;
        // The parent is read during the run, since the patch sits in one only while it is being
        // precomputed; the tests find it null again afterwards.
        witness.parent = self->parentPatch();
        witness.spriteOn = renderer.croppingSprite()->portForKey("_enable")->booleanValue();
        witness.catcherOn = renderer.imageCatcher()->portForKey("_enable")->booleanValue();
    }), "witness");
    return macro;
}

} // namespace

TEST(RenderCommandGL, ABarrierStartsTheNextPassWithoutARequest)
{
    GL_REQUIRE_CONTEXT();
    CommandFixture f;
    // These layers have no plug and no picture. They are never shown and serve only as identities
    // to compare with the recorded subjects.
    auto a = fnd::Ref<TRLayer>(TestLayer::create(nullptr, nullptr));
    auto b = fnd::Ref<TRLayer>(TestLayer::create(nullptr, nullptr));
    f.queueInFirstPass([&](TRRenderer& r) {
        r.queueRenderCommandSetAccumulatedImageOfSublayer(a, f.target.get(), nullptr);
        r.queueRenderCommandFrameBarrier();
        r.queueRenderCommandSetAccumulatedImageOfSublayer(b, f.target.get(), nullptr);
    });
    // The only request made in this test. The first layer's command runs before the barrier, and
    // the second layer's command has to wait for a pass the renderer starts by itself.
    f.renderer->requestRendering(true);
    auto calls = f.target->calls();
    // Fatal on a wrong count, because the lines below index into the vector.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].subject, a.get());
    EXPECT_EQ(calls[1].subject, b.get());
    EXPECT_TRUE(calls[0].hadContext);
    EXPECT_EQ(calls[1].pass, calls[0].pass + 1); // the next pass came without a request
    EXPECT_EQ(f.renderer->queuedCommandCount(), 0u);
}

TEST(RenderCommandGL, ACommandThatHoldsTheFrameDefersTheRestOnlyWhilePlaying)
{
    GL_REQUIRE_CONTEXT();
    for (bool playing : { false, true }) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        CommandFixture f;
        // A false answer from the target is what makes a command hold the frame.
        f.target->accumulatedAnswer = false;
        auto a = fnd::Ref<TRLayer>(TestLayer::create(nullptr, nullptr));
        auto b = fnd::Ref<TRLayer>(TestLayer::create(nullptr, nullptr));
        f.queueInFirstPass([&](TRRenderer& r) {
            r.queueRenderCommandSetAccumulatedImageOfSublayer(a, f.target.get(), nullptr);
            r.queueRenderCommandSetAccumulatedImageOfSublayer(b, f.target.get(), nullptr);
        });
        if (playing) {
            // An outside clock: every frame is asked for by its owner.
            f.renderer->setMasterClock(0);
            f.renderer->resume();
            // Playing is awaited while the main run loop is pumped, not assumed to hold as soon as
            // resume returns.
            ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
        }
        f.renderer->requestRendering(true);
        // While playing, this second frame carries the deferred command, so the passes differ by
        // 1. While paused, both commands ran in one pass and the difference is 0; the extra frame
        // then shows that neither is run again.
        f.renderer->requestRendering(true);
        auto calls = f.target->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].subject, a.get());
        EXPECT_EQ(calls[1].subject, b.get());
        EXPECT_EQ(calls[1].pass, calls[0].pass + (playing ? 1 : 0));
        f.renderer->pause();
    }
}

TEST(RenderCommandGL, SettingTheTimeWithdrawsEveryCommandBeforeTheNextLayerPass)
{
    GL_REQUIRE_CONTEXT();
    CommandFixture f;
    f.target->accumulatedAnswer = false;
    auto sub = fnd::Ref<TRLayer>(TestLayer::create(nullptr, nullptr));
    auto object = fnd::make<fnd::Object>();
    auto transition = fnd::make<fnd::Object>();
    int userData = 0;
    // Five commands are queued. The first two each hold a frame, which keeps the last three
    // waiting in the queue when the time is set.
    f.queueInFirstPass([&](TRRenderer& r) {
        r.queueRenderCommandSetAccumulatedImageOfSublayer(sub, f.target.get(), &userData); // holds the frame
        r.queueRenderCommandSetAccumulatedImageOfSublayer(sub, f.target.get(), &userData); // holds the next one
        r.queueRenderCommandPrecomputeObject(object, f.target.get(), 1.5, { 16, 16 }, &userData);
        r.queueRenderCommandSetSourceLayerImageOfTransition(transition, sub, f.target.get(), 2.0, &userData);
        r.queueRenderCommandFrameBarrier();
    });
    f.renderer->setMasterClock(0);
    f.renderer->resume();
    ASSERT_TRUE(pumpUntil([&] { return f.renderer->isPlaying(); }));
    ASSERT_TRUE(pumpUntil([&] {
        // Frames are requested only until two calls are recorded, because a further frame could
        // run the commands that must still be queued when the time is set.
        if (f.target->calls().size() < 2)
            f.renderer->requestRendering(true);
        return f.target->calls().size() == 2;
    }));
    // Five queued less two run leaves the precompute, the transition image and the barrier, which
    // counts as a command too.
    EXPECT_EQ(f.renderer->queuedCommandCount(), 3u);
    // Taken before setTime. A withdrawal recorded with this same number must have happened before
    // the next layer pass raised the counter.
    const int passesBefore = f.passes.load();
    f.renderer->setTime(4);
    f.renderer->requestRendering(true);
    auto calls = f.target->calls();
    // Three commands were withdrawn but only two calls were added, since a barrier has no target
    // to tell.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].what, "accumulated");
    EXPECT_EQ(calls[1].what, "accumulated");
    for (size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].what, "precompute");
        // A withdrawal reaches the target as a precompute call with time -1 and no context,
        // whatever the command was. The queued times 1.5 and 2.0 do not appear.
        EXPECT_EQ(calls[i].time, -1.0);
        EXPECT_FALSE(calls[i].hadContext);
        EXPECT_EQ(calls[i].userData, &userData);
        EXPECT_EQ(calls[i].pass, passesBefore); // before the next layer pass
    }
    EXPECT_EQ(calls[2].subject, object.get());
    // The withdrawn transition command names its layer as the subject, not the transition it was
    // queued with.
    EXPECT_EQ(calls[3].subject, sub.get());
    EXPECT_EQ(f.renderer->queuedCommandCount(), 0u);
    f.renderer->pause();
}

TEST(RenderCommandGL, APrecomputeWithoutAnOutputImageRendersInTheBufferAndReachesTheTarget)
{
    GL_REQUIRE_CONTEXT();
    CommandFixture f;
    Witness witness;
    // The target hands this patch out when the precompute command asks for one.
    f.target->patchToGive = trWitnessPatch(witness, *f.renderer, kGreen);
    auto object = fnd::make<fnd::Object>();
    f.queueInFirstPass([&](TRRenderer& r) { r.queueRenderCommandPrecomputeObject(object, f.target.get(), 0.5, { 16, 8 }, nullptr); });
    f.renderer->requestRendering(true);
    {
        std::lock_guard<std::mutex> guard(witness.mutex);
        EXPECT_TRUE(witness.ran);
        // The precompute runs inside the render-in-image patch with the image catcher on. The
        // cropping sprite is off meanwhile, so the layer's picture is not drawn into the buffer.
        EXPECT_EQ(witness.parent, f.renderer->renderInImagePatch());
        EXPECT_FALSE(witness.spriteOn);
        EXPECT_TRUE(witness.catcherOn);
    }
    auto calls = f.target->calls();
    // The target is called twice for one command: first to supply the patch, then to receive the
    // finished image.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "precompute");
    EXPECT_EQ(calls[1].what, "image");
    EXPECT_TRUE(calls[1].hadImage);
    EXPECT_EQ(calls[1].subject, object.get());
    ASSERT_TRUE(f.target->buffer);
    // The target makes its buffer from the size it is asked for, so the width of 16 comes from the
    // { 16, 8 } given with the command.
    EXPECT_EQ(f.target->buffer->pixelsWide(), 16);
    // The patch has been taken out of its parent again and the buffer provider cleared, so nothing
    // of this precompute stays behind for a later one.
    EXPECT_EQ(f.target->patchToGive->parentPatch(), nullptr);
    EXPECT_FALSE(f.renderer->renderInImagePatch()->textureBufferProvider());
    // The frame itself still shows the layer.
    EXPECT_TRUE(gltest::pixelNear(f.pixel(16, 12).data(), kRed));
}

TEST(RenderCommandGL, ANegativeTimePrecomputeRunsInTheRootAndGetsNoStalePicture)
{
    GL_REQUIRE_CONTEXT();
    CommandFixture f;
    Witness first, second;
    auto firstPatch = trWitnessPatch(first, *f.renderer, kGreen);
    auto secondPatch = trWitnessPatch(second, *f.renderer, kBlue);
    auto x = fnd::make<fnd::Object>(), y = fnd::make<fnd::Object>();
    // The target answers the first patch, then the second.
    struct TwoPatches final : fnd::Object, TRRenderCommandTarget {
        fnd::Ref<qc::Patch> patches[2];
        std::atomic<int> asked { 0 };
        std::mutex mutex;
        std::vector<bool> images;
        fnd::Ref<qc::TextureBuffer> buffer;
        fnd::Ref<qc::Patch> patchForPrecomputingObject(fnd::Object*, double, qc::OpenGLContext* context, void*) override
        {
            // The context decides here, not the time: the second command has time -1 yet is a real
            // request. The index goes 0, then 1, and stays at 1 for any further request.
            return context ? patches[std::min(asked.fetch_add(1), 1)] : nullptr;
        }
        bool answersSetPrecomputedImage() const override { return true; }
        void setPrecomputedImage(fnd::Ref<qc::Image> image, fnd::Object*, void*) override
        {
            std::lock_guard<std::mutex> guard(mutex);
            images.push_back(bool(image));
        }
        bool setAccumulatedImageOfSublayer(TRLayer*, qc::OpenGLContext*, void*) override { return true; }
        bool setSourceLayerImageOfTransition(fnd::Object*, TRLayer*, double, qc::OpenGLContext*, void*) override { return true; }
        bool setTargetLayerImageOfTransition(fnd::Object*, TRLayer*, double, qc::OpenGLContext*, void*) override { return true; }
        fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value&, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
        {
            // Made once and handed out again afterwards, so a picture drawn by one precompute
            // could still be in it at the next.
            if (!buffer)
                buffer = qc::TextureBuffer::create(int(size.width), int(size.height));
            return buffer;
        }
    };
    auto target = fnd::make<TwoPatches>();
    target->patches[0] = firstPatch;
    target->patches[1] = secondPatch;
    // The order matters. The precompute at time 0 goes through the buffer and leaves a picture
    // behind, which the one at time -1 must not be given.
    f.queueInFirstPass([&](TRRenderer& r) {
        r.queueRenderCommandPrecomputeObject(x, target.get(), 0, { 8, 8 }, nullptr);
        r.queueRenderCommandPrecomputeObject(y, target.get(), -1, { 8, 8 }, nullptr);
    });
    f.renderer->requestRendering(true);
    {
        std::lock_guard<std::mutex> guard(second.mutex);
        EXPECT_TRUE(second.ran);
        // With a negative time the patch runs directly in the root patch and the image catcher
        // stays off, so no image is caught for it.
        EXPECT_EQ(second.parent, f.renderer->rootPatch());
        EXPECT_FALSE(second.catcherOn);
    }
    EXPECT_EQ(secondPatch->parentPatch(), nullptr);
    std::lock_guard<std::mutex> guard(target->mutex);
    // The target is told about both precomputes, but only the first call carries an image.
    EXPECT_EQ(target->images, (std::vector<bool> { true, false }));
}

// The render loop's command step: queueing, execution, the precompute's
// tear-down and withdrawal.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"

#include "fnd/Log.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/Patch.hpp"

#include <cmath>
#include <cstdint>

namespace {

// Turns a float length into a pixel count without an out-of-range conversion. Fractions are cut
// off, so 639.9 gives 639.
uint32_t trPixels(float value)
{
    // Written as a negated test so that NaN gives 0 too, along with zero and negative lengths.
    // Values the result type cannot hold give UINT32_MAX below.
    if (!(value > 0))
        return 0;
    return value >= 4294967295.0f ? UINT32_MAX : uint32_t(value);
}

// The object id of a precompute: a number made from the object's identity.
fnd::Value trIdentityKey(const fnd::Object* object) { return fnd::Value(uint64_t(reinterpret_cast<uintptr_t>(object))); }

} // namespace

// Queueing.

void TRRenderer::queueCommand(TRRenderCommand command)
{
    // A barrier has no target and goes in as it is. For the other kinds the target must also be an
    // fnd::Object: the cross-cast finds that object, and the reference taken on it keeps the raw
    // target pointer valid until the record is gone. A null target fails the cast as well and is
    // dropped here, so execution can call the target without testing it.
    if (command.kind != TRRenderCommandKind::FrameBarrier) {
        auto* object = dynamic_cast<fnd::Object*>(command.target);
        if (!object) {
            fnd::log("TRRenderer: a render command without a target is dropped\n");
            return;
        }
        command.targetObject = fnd::Ref<fnd::Object>::retain(object);
    }
    mCommandQueue.append(std::move(command));
}

// The empty braces give a default record, whose kind is already FrameBarrier.
void TRRenderer::queueRenderCommandFrameBarrier() { queueCommand({}); }

// Time and size are only stored here. At execution a negative time sends the patch into the root
// patch, where the size is not used.
void TRRenderer::queueRenderCommandPrecomputeObject(
    fnd::Ref<fnd::Object> object, TRRenderCommandTarget* target, double time, TRFloatSize size, void* userData)
{
    TRRenderCommand command;
    command.kind = TRRenderCommandKind::Precompute;
    command.target = target;
    command.userData = userData;
    command.object = std::move(object);
    command.time = time;
    command.size = size;
    queueCommand(std::move(command));
}

void TRRenderer::queueRenderCommandSetAccumulatedImageOfSublayer(
    fnd::Ref<TRLayer> sublayer, TRRenderCommandTarget* target, void* userData)
{
    TRRenderCommand command;
    command.kind = TRRenderCommandKind::SetAccumulatedImage;
    command.target = target;
    command.userData = userData;
    command.sublayer = std::move(sublayer);
    queueCommand(std::move(command));
}

void TRRenderer::queueRenderCommandSetSourceLayerImageOfTransition(fnd::Ref<fnd::Object> transition,
    fnd::Ref<TRLayer> sublayer, TRRenderCommandTarget* target, double time, void* userData)
{
    TRRenderCommand command;
    command.kind = TRRenderCommandKind::SetSourceLayerImage;
    command.target = target;
    command.userData = userData;
    command.object = std::move(transition);
    command.sublayer = std::move(sublayer);
    command.time = time;
    queueCommand(std::move(command));
}

void TRRenderer::queueRenderCommandSetTargetLayerImageOfTransition(fnd::Ref<fnd::Object> transition,
    fnd::Ref<TRLayer> sublayer, TRRenderCommandTarget* target, double time, void* userData)
{
    TRRenderCommand command;
    command.kind = TRRenderCommandKind::SetTargetLayerImage;
    command.target = target;
    command.userData = userData;
    command.object = std::move(transition);
    command.sublayer = std::move(sublayer);
    command.time = time;
    queueCommand(std::move(command));
}

size_t TRRenderer::queuedCommandCount() const { return mCommandQueue.count(); }

// Withdrawal.

void TRRenderer::_emptyCommandQueue()
{
    // The queue is emptied in one step before a target is called. A target that queues something
    // new from its withdrawal call therefore adds to the fresh queue and not to the list being
    // walked.
    withdraw(mCommandQueue.takeAll());
    // With the flag down, the next pass does not withdraw commands queued after this point.
    mTimeChanged.store(false);
}

void TRRenderer::withdraw(std::vector<TRRenderCommand> commands)
{
    // The targets are told outside the queue's lock.
    for (auto& command : commands) {
        if (command.kind == TRRenderCommandKind::FrameBarrier || !command.target)
            continue;
        // Withdrawal of every kind goes through the precompute call, told apart by time -1 and a
        // null context. The subject is the object of a precompute but the sublayer of kinds 3 to
        // 5, so a transition is not named to the target. The answer is ignored.
        fnd::Object* subject = command.kind == TRRenderCommandKind::Precompute ? command.object.get() : command.sublayer.get();
        command.target->patchForPrecomputingObject(subject, -1.0, nullptr, command.userData);
    }
}

// Execution (one command at a time; the queue's lock is held only to take
// the head, never while a target runs).

void TRRenderer::executeCommands(PassCommands& pass)
{
    fnd::Ref<qc::OpenGLContext> context = qcOpenGLContext();
    bool previousContinued = true;
    TRRenderCommand command;
    // A barrier or a precompute with a patch sets renderAgain and so ends the loop for this pass.
    // A target that answered false ends it only while playing; otherwise the next command still
    // runs. With an accumulated image, a barrier and a second accumulated image queued, the first
    // two are taken now and the third waits for the next pass. popFront stands last in the
    // condition, so no record is removed unless it will be executed.
    while (!pass.renderAgain && (previousContinued || !isPlaying()) && mCommandQueue.popFront(command)) {
        bool continues = false;
        switch (command.kind) {
        case TRRenderCommandKind::FrameBarrier:
            pass.renderAgain = true;
            break;
        case TRRenderCommandKind::Precompute: {
            fnd::Ref<qc::Patch> patch = command.target->patchForPrecomputingObject(command.object.get(), command.time, context.get(), command.userData);
            // Without a patch there is nothing to draw, so the next command may run in this same
            // pass.
            if (!patch) {
                continues = true;
                break;
            }
            // The patch needs a composition render of its own, hence another pass before the
            // requested frame is complete.
            pass.renderAgain = true;
            pass.precomputePatch = patch;
            if (command.time >= 0 && mRenderInImage && mImageCatcher) {
                mImageCatcher->portForKey("_enable")->setBooleanValue(true);
                pass.catcherEnabled = true;
                mRenderInImage->portForKey("inputWidth")->setIndexValue(trPixels(command.size.width));
                mRenderInImage->portForKey("inputHeight")->setIndexValue(trPixels(command.size.height));
                mRenderInImage->addSubpatch(patch);
                // The target supplies the buffer only for this one render; tearDownCommands takes
                // it and the object id away again.
                mRenderInImage->setTextureBufferProvider(command.target);
                mRenderInImage->setObjectID(trIdentityKey(command.object.get()));
                // A patch that has an image output is shown through the cropping sprite. For one
                // without, the sprite stays off.
                if (qc::Port* output = patch->portForKey("outputImage"); output && mCroppingSprite) {
                    mRenderInImage->createConnection(output, mCroppingSprite->portForKey("inputImage"));
                    mCroppingSprite->portForKey("_enable")->setBooleanValue(true);
                }
            } else {
                // Here the catcher is not switched on, so tearDownCommands has no picture to hand
                // over for this command.
                pass.precomputeInRoot = true;
                mRootPatch->addSubpatch(patch);
            }
            break;
        }
        case TRRenderCommandKind::SetAccumulatedImage:
            continues = command.target->setAccumulatedImageOfSublayer(command.sublayer.get(), context.get(), command.userData);
            break;
        case TRRenderCommandKind::SetSourceLayerImage:
            continues = command.target->setSourceLayerImageOfTransition(
                command.object.get(), command.sublayer.get(), command.time, context.get(), command.userData);
            break;
        case TRRenderCommandKind::SetTargetLayerImage:
            continues = command.target->setTargetLayerImageOfTransition(
                command.object.get(), command.sublayer.get(), command.time, context.get(), command.userData);
            break;
        }
        // Barriers and precomputes with a patch leave continues false, so they count as held too.
        // The record is copied here because the move below empties it, and tearDownCommands still
        // needs its target, object and user data.
        if (!continues)
            pass.lastHeld = command;
        previousContinued = continues;
        // The pass keeps the executed records, and with them their references, until after the
        // composition render that may use those objects.
        pass.executed.push_back(std::move(command));
        command = {};
    }
}

void TRRenderer::tearDownCommands(PassCommands& pass)
{
    if (pass.precomputePatch) {
        if (mRenderInImage) {
            mRenderInImage->setTextureBufferProvider(nullptr);
            mRenderInImage->setObjectID({});
        }
        // The patch may hang under the render-in-image patch or the root patch, so its parent is
        // asked for. Left in place, it would be drawn again in later passes.
        qc::Patch* parent = pass.precomputePatch->parentPatch();
        if (parent)
            parent->removeSubpatch(*pass.precomputePatch);
    }
    // A precompute that got a patch ends the command loop, so it is the last held command whenever
    // one ran in this pass.
    if (pass.lastHeld && pass.lastHeld->kind == TRRenderCommandKind::Precompute && pass.lastHeld->target
        && pass.lastHeld->target->answersSetPrecomputedImage()) {
        // Only the picture caught for this command; a precompute that ran in
        // the root patch caught none.
        fnd::Ref<qc::Image> image = pass.catcherEnabled && mImageCatcher ? mImageCatcher->image() : nullptr;
        pass.lastHeld->target->setPrecomputedImage(image, pass.lastHeld->object.get(), pass.lastHeld->userData);
    }
    // Both are switched off whether or not a precompute ran, so a pass starts with them off and
    // only a precompute turns them on.
    if (mImageCatcher)
        mImageCatcher->portForKey("_enable")->setBooleanValue(false);
    if (mCroppingSprite)
        mCroppingSprite->portForKey("_enable")->setBooleanValue(false);
}

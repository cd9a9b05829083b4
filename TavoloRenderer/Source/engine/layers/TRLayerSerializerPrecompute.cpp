// TRLayerSerializer: pictures of sublayers made through twins (transition
// source and target pictures, accumulated pictures), the transitions' own
// precomputation, and the texture buffers they render into. Runs on the
// render thread (requests from the frame pass and preloading, callbacks from
// the renderer's command execution); twins are cleaned up on the layer
// operation queue after their deactivation here.
//
// Requests are owned here (mRequests); the render commands carry the
// record's address as their user data and it is looked up again on every
// callback, so a command withdrawn or executed after the request ended finds
// nothing. A twin's macro is brought up to date with lockFunctionalQCLayer
// and given back at once: no one else reaches a twin, and a lock held
// across frames could be let go on another thread.

#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerLockRanks.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Log.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Port.hpp"
#include "qc/TextureBuffer.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

// The precompute question of the transitions' patches (its header's class
// name clashes with the renderer's command record).
TR_EXPORT bool TRPatchNeedsPrecomputing(
    qc::Patch& patch, fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID);

namespace {

// The snapshot entry of a sublayer whose picture is being made: while its
// twin prepares (Preparing) or once its render is queued (Queued).
class TRSnapshotPending final : public fnd::Object {
public:
    enum class State { Preparing, Queued };
    explicit TRSnapshotPending(State state) : mState(state) { }
    State state() const noexcept { return mState; }

private:
    State mState;
};

// Wrapped as a plain object because a snapshot entry holds either this marker or a finished
// picture; readers tell them apart by a dynamic cast.
fnd::Ref<fnd::Object> trPending(TRSnapshotPending::State state)
{
    return fnd::Ref<fnd::Object>(fnd::Ref<TRSnapshotPending>::adopt(new TRSnapshotPending(state)));
}

fnd::RankedLock<std::mutex> gTRClockMutex { kTRTwinDeadlineClockRank };
std::function<double()>& trClockSlot()
{
    // Allocated once and never freed, so the slot can still be used while other static objects are
    // being destroyed at exit.
    static auto* clock = new std::function<double()>();
    return *clock;
}

// The clock is copied under the lock and called outside it, so a clock function may take locks of
// its own or even replace the clock. With no clock set, the steady clock is used, which does not
// jump when the system time is changed.
double trNow()
{
    std::function<double()> clock;
    {
        std::lock_guard guard(gTRClockMutex);
        clock = trClockSlot();
    }
    if (clock)
        return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The deadline's log line, naming the sublayer whose picture was not ready.
void trLogNotPreloaded(const char* picture, TRLayer& sublayer)
{
    // A sublayer without a serial plug is logged with index -1.
    const TCPlugSerial* p = sublayer.plugAsSerial();
    fnd::log("TRLayerSerializer: the %s picture of sublayer %lld (plug %s) was not preloaded within %.0f s; it is "
             "rendered as it is\n",
        picture, p ? static_cast<long long>(p->index()) : -1LL, TRIdentityKey(sublayer.plug()).c_str(),
        TRLayerSerializer::kTRTwinPreloadDeadline);
}

// Writes the inputs straight into the twin's macro. A port the macro lacks is skipped, and the
// lock is released only where it was obtained.
void trSetMacroInputs(TRLayer& twin, double time)
{
    if (TRQCLayer* macro = twin.lockFunctionalQCLayer()) {
        if (qc::Port* enable = macro->portForKey("_enable"))
            enable->setBooleanValue(true);
        if (qc::Port* t = macro->portForKey("_time"))
            t->setDoubleValue(time);
        twin.unlockQCLayer();
    }
}

} // namespace

// State of one picture or precomputation from its first request to its last callback. The kind
// decides which fields are filled. The references keep the layers and the wrapper alive even if
// the serializer drops them in the meantime.
struct TRLayerSerializer::PrecomputeRequest {
    enum class Kind { Transition, SourceLayerImage, TargetLayerImage, AccumulatedImage };
    Kind kind = Kind::Transition;
    fnd::Value sourceID, targetID; // Transition
    fnd::Ref<TRLayer> twin; // the three picture kinds
    fnd::Ref<TRQCTransitionWrapper> wrapper; // Transition, SourceLayerImage, TargetLayerImage
    fnd::Ref<TRLayer> originalLayer, targetSublayer; // AccumulatedImage
    // Set once when the request is made and not renewed by retries, so waiting has a fixed end.
    double deadline = 0; // monotonic seconds by which the twin must be preloaded
};

void TRLayerSerializer::setMonotonicClockForTesting(std::function<double()> clock)
{
    std::lock_guard guard(gTRClockMutex);
    trClockSlot() = std::move(clock);
}

// Requests.

TRLayerSerializer::PrecomputeRequest* TRLayerSerializer::request(void* userData) const
{
    std::lock_guard guard(mRequestsMutex);
    auto found = mRequests.find(userData);
    return found == mRequests.end() ? nullptr : found->second.get();
}

TRLayerSerializer::PrecomputeRequest* TRLayerSerializer::addRequest(std::shared_ptr<PrecomputeRequest> made)
{
    // Read before the pointer is moved into the map, since the record's own address is its key.
    PrecomputeRequest* raw = made.get();
    std::lock_guard guard(mRequestsMutex);
    mRequests.emplace(raw, std::move(made));
    return raw;
}

// The record is moved out and destroyed after the mutex has been released, because letting go of
// its twin or wrapper may run code that needs the mutex. A request that has already ended is
// ignored.
void TRLayerSerializer::endRequest(PrecomputeRequest* ended)
{
    std::shared_ptr<PrecomputeRequest> gone;
    {
        std::lock_guard guard(mRequestsMutex);
        auto found = mRequests.find(ended);
        if (found == mRequests.end())
            return;
        gone = std::move(found->second);
        mRequests.erase(found);
    }
}

std::vector<void*> TRLayerSerializer::pendingRequestKeys() const
{
    std::lock_guard guard(mRequestsMutex);
    std::vector<void*> keys;
    for (const auto& [key, r] : mRequests)
        keys.push_back(r.get());
    return keys;
}

size_t TRLayerSerializer::pendingRequestCount() const
{
    std::lock_guard guard(mRequestsMutex);
    return mRequests.size();
}

// Makes a second layer for the sublayer's plug, so that a picture at another time can be rendered
// without disturbing the one on screen. It gets a copy of the sublayer's parameters with three
// flags added, leaving the original dictionary unchanged, and this serializer's pixel size. The
// result may be null, which callers must handle.
fnd::Ref<TRLayer> TRLayerSerializer::makeTwin(TRLayer& sublayer)
{
    TCPlug* p = sublayer.plug();
    fnd::Ref<fnd::Dictionary> given = sublayer.parameters();
    if (!p || !given) {
        fnd::log("TRLayerSerializer: no twin of a sublayer that is cleaned up; its picture is not made\n");
        return nullptr;
    }
    auto parameters = fnd::Dictionary::createMutable();
    parameters->addEntriesFromDictionary(*given);
    for (const char* flag : { "precomputing", "readonly", "noAudio" })
        parameters->setObject(fnd::Value(true), fnd::Value(fnd::String(flag)));
    fnd::Ref<TRLayer> twin = TRMakeLayerForPlug(*p, parameters, nullptr);
    if (twin)
        twin->setPixelSize(pixelSize());
    return twin;
}

// Takes the twin out of the record, so it must be called before endRequest. The far future time
// deactivates the twin at once on this thread. The queued operation holds its own reference, which
// keeps the twin alive until cleanup has run; without a queue, cleanup happens here.
void TRLayerSerializer::disposeOfTwin(PrecomputeRequest& r)
{
    fnd::Ref<TRLayer> twin = std::move(r.twin);
    if (!twin)
        return;
    twin->prerenderInContext(nullptr, kTRLayerFarFutureTime);
    TRRenderer* owner = renderer();
    fnd::Ref<fnd::OperationQueue> queue = owner ? owner->layerOperationQueue() : nullptr;
    if (queue)
        queue->addOperation([twin] { twin->cleanup(); });
    else
        twin->cleanup();
}

// Wraps round: in A, B, C the predecessor of A is C, and a lone sublayer is its own. Null means
// that the layer is not among the sublayers.
TRLayer* TRLayerSerializer::predecessorOf(const TRLayer* s) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    for (size_t i = 0; i < mSublayers.size(); ++i)
        if (mSublayers[i].get() == s)
            return mSublayers[i == 0 ? mSublayers.size() - 1 : i - 1].get();
    return nullptr;
}

TRLayer* TRLayerSerializer::successorOf(const TRLayer* s) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    for (size_t i = 0; i < mSublayers.size(); ++i)
        if (mSublayers[i].get() == s)
            return mSublayers[(i + 1) % mSublayers.size()].get();
    return nullptr;
}

// Queues the wrapper itself for rendering, with no twin. The two identifiers are copied into the
// record because setPrecomputedImage needs them to ask whether another round is due.
void TRLayerSerializer::precomputeTransition(TRQCTransitionWrapper* wrapper, fnd::Ref<fnd::Dictionary> userData)
{
    TRRenderer* owner = renderer();
    if (!wrapper || !owner)
        return;
    auto made = std::make_shared<PrecomputeRequest>();
    made->kind = PrecomputeRequest::Kind::Transition;
    made->wrapper = fnd::Ref<TRQCTransitionWrapper>::retain(wrapper);
    if (userData) {
        made->sourceID = userData->objectForKey(fnd::String("sourceID"));
        made->targetID = userData->objectForKey(fnd::String("targetID"));
    }
    PrecomputeRequest* r = addRequest(std::move(made));
    owner->queueRenderCommandPrecomputeObject(r->wrapper, this, -1.0, pixelSize(), r);
}

// Makes the picture of one side of a transition, over several passes if needed. The first call has
// no user data and creates the twin and the record; each retry comes back through a render command
// carrying that record. False means that the picture is still on its way, true that this call has
// nothing more to do.
bool TRLayerSerializer::requestLayerImage(
    bool source, fnd::Object* transition, TRLayer* sublayer, double time, qc::OpenGLContext* context, void* userData)
{
    TRRenderer* owner = renderer();
    auto* wrapper = dynamic_cast<TRQCTransitionWrapper*>(transition);
    if (!plug() || !owner || !sublayer || !wrapper)
        return true;
    PrecomputeRequest* r = userData ? request(userData) : nullptr;
    if (userData && !r)
        return true; // a request that ended meanwhile
    if (!r) {
        fnd::Ref<TRLayer> twin = makeTwin(*sublayer);
        if (!twin) {
            if (source)
                wrapper->setWaitingForSourceLayerImage(false);
            else
                wrapper->setWaitingForTargetLayerImage(false);
            return true;
        }
        // The twin is brought to the requested time before its macro is used, since the inputs are
        // written into that macro.
        twin->prerenderInContext(context, time);
        trSetMacroInputs(*twin, time);
        auto made = std::make_shared<PrecomputeRequest>();
        made->kind = source ? PrecomputeRequest::Kind::SourceLayerImage : PrecomputeRequest::Kind::TargetLayerImage;
        made->twin = twin;
        made->wrapper = fnd::Ref<TRQCTransitionWrapper>::retain(wrapper);
        made->deadline = trNow() + kTRTwinPreloadDeadline;
        r = addRequest(std::move(made));
    }
    // An effect layer draws over the picture accumulated beneath it, so its twin needs the same
    // one. This is repeated on each retry because the picture may have arrived since the last.
    if (sublayer->isEffectLayer())
        if (auto image = sublayer->accumulatedImage())
            r->twin->setAccumulatedImage(image);
    fnd::Ref<TRLayer> keepSublayer = fnd::Ref<TRLayer>::retain(sublayer);
    // Read before the question: a load that ends after it wakes the wait.
    const uint64_t seen = TRRenderer::loadGeneration();
    if (!r->twin->isPreloadedForTime(time)) {
        const double now = trNow();
        // Not loaded yet and still in time: loading is started, then the same request is queued
        // again behind a frame barrier. The wait is limited to what is left, so with a deadline at
        // 100 and the clock at 97 it lasts 3 seconds at most.
        if (now < r->deadline) {
            r->twin->preloadForTime(time, context);
            owner->queueRenderCommandFrameBarrier();
            if (source)
                owner->queueRenderCommandSetSourceLayerImageOfTransition(r->wrapper, keepSublayer, this, time, r);
            else
                owner->queueRenderCommandSetTargetLayerImageOfTransition(r->wrapper, keepSublayer, this, time, r);
            owner->waitForLoadBeforeNextPass(seen, r->deadline - now);
            return false;
        }
        // Paused playback would otherwise ask for ever: the picture is made
        // as the twin stands.
        trLogNotPreloaded(source ? "source" : "target", *sublayer);
    }
    // The original sublayer is named as the object, not the twin. patchForPrecomputingObject finds
    // the twin through the record, while setPrecomputedImage files the picture under the original
    // and stamps it with the original's time stamp.
    owner->queueRenderCommandPrecomputeObject(keepSublayer, this, time, pixelSize(), r);
    return false;
}

// Called by the frame pass and preloading with null user data, and for a retry with the record
// that requestLayerImage queued.
bool TRLayerSerializer::setSourceLayerImageOfTransition(
    fnd::Object* transition, TRLayer* sublayer, double time, qc::OpenGLContext* context, void* userData)
{
    return requestLayerImage(true, transition, sublayer, time, context, userData);
}

bool TRLayerSerializer::setTargetLayerImageOfTransition(
    fnd::Object* transition, TRLayer* sublayer, double time, qc::OpenGLContext* context, void* userData)
{
    return requestLayerImage(false, transition, sublayer, time, context, userData);
}

// Gets A the picture of what lies beneath it. If the sublayer before A also accumulates, that one
// needs its picture first, so the code walks back to the earliest missing link, renders just that
// one and asks again for A. In P, B, A, where B and A accumulate, P is rendered for B first and B
// for A in a later round.
bool TRLayerSerializer::setAccumulatedImageOfSublayer(TRLayer* A, qc::OpenGLContext* context, void* userData)
{
    TRRenderer* owner = renderer();
    if (!plug() || !owner || !A || !A->isPreactivated())
        return true;
    fnd::Ref<TRLayer> keepA = fnd::Ref<TRLayer>::retain(A);
    PrecomputeRequest* given = userData ? request(userData) : nullptr;
    if (userData && !given)
        return true;
    TRLayer* consumer = nullptr;
    TRLayer* source = A;
    bool inProgress = false;
    if (!given) {
        std::vector<fnd::Ref<TRLayer>> all = sublayers();
        auto indexOf = [&](const TRLayer* s) -> int {
            for (size_t k = 0; k < all.size(); ++k)
                if (all[k].get() == s)
                    return int(k);
            return -1;
        };
        // Limits the walk to nine steps back, since the count is lowered before it is tested. The
        // walk also ends at the first sublayer, at one that does not accumulate, or at once if A
        // is not found.
        int budget = 10;
        int i = indexOf(A);
        while (true) {
            --budget;
            if (budget <= 0 || i <= 0 || !source->supportsAccumulation())
                break;
            // From here on, source is the sublayer to be pictured and consumer the one after it
            // that receives the picture. The previous consumer is remembered so that the walk can
            // step back by one when this link proves to be served.
            TRLayer* prior = consumer;
            consumer = source;
            --i;
            source = all[size_t(i)].get();
            const double stamp = source->timeStamp();
            // The consumer already holds a picture with the source's present stamp, so the missing
            // link lies one step nearer to A. If the consumer was A itself, source becomes A and
            // nothing remains to be rendered.
            if (auto image = consumer->accumulatedImage()) {
                const fnd::Value kept = image->metadataForKey("timeStamp");
                if (kept.isNumber() && kept.doubleValue() == stamp) {
                    source = consumer;
                    consumer = prior;
                    break;
                }
            }
            // A snapshot with the right stamp is handed over at once, which serves this link as
            // above. A stale one is dropped so that it can be made again. Any other entry means
            // that the picture is already being made.
            if (fnd::Ref<fnd::Object> entry = snapshotForSublayer(source)) {
                if (auto image = fnd::dynamicRefCast<qc::Image>(entry)) {
                    const fnd::Value kept = image->metadataForKey("timeStamp");
                    if (kept.isNumber() && kept.doubleValue() == stamp) {
                        consumer->setAccumulatedImage(image);
                        source = consumer;
                        consumer = prior;
                        break;
                    }
                    setSnapshotForSublayer(source, nullptr);
                } else {
                    inProgress = true;
                    break;
                }
            }
            // Marks each unserved link of the chain, so that the frame pass does not start a
            // request of its own for it.
            consumer->setWaitingForAccumulatedImage(true);
        }
    } else {
        // A retry keeps the pair chosen when the request was made. A Preparing entry is this
        // request's own marker and does not stop it; a finished picture or a Queued entry does.
        consumer = given->targetSublayer.get();
        source = given->originalLayer.get();
        inProgress = fnd::dynamicRefCast<qc::Image>(snapshotForSublayer(source)) != nullptr;
        if (auto pending = fnd::dynamicRefCast<TRSnapshotPending>(snapshotForSublayer(source)))
            inProgress = pending->state() == TRSnapshotPending::State::Queued;
    }
    if (source == A) {
        // Nothing to render (the first sublayer, a chain already served):
        // the request ends, and A asks again at the next pass.
        if (!given)
            A->setWaitingForAccumulatedImage(false);
        return true;
    }
    if (!inProgress && source && consumer) {
        TCPlug* sp = source->plug();
        // Just before the end, so that the sublayer is still showing its last frame: a full
        // duration of 5 gives 4.9999.
        const double t = (sp ? sp->fullDuration() : 0) - 0.0001;
        PrecomputeRequest* r = given && given->originalLayer.get() == source ? given : nullptr;
        if (!r) {
            fnd::Ref<TRLayer> twin = makeTwin(*source);
            if (!twin) {
                consumer->setWaitingForAccumulatedImage(false);
                return true;
            }
            twin->prerenderInContext(context, t);
            auto made = std::make_shared<PrecomputeRequest>();
            made->kind = PrecomputeRequest::Kind::AccumulatedImage;
            made->twin = twin;
            made->originalLayer = fnd::Ref<TRLayer>::retain(source);
            made->targetSublayer = fnd::Ref<TRLayer>::retain(consumer);
            made->deadline = trNow() + kTRTwinPreloadDeadline;
            r = addRequest(std::move(made));
            // From now on another walk that reaches this source finds the entry and waits, instead
            // of making a second twin.
            setSnapshotForSublayer(source, trPending(TRSnapshotPending::State::Preparing));
        }
        // Read before asking whether the twin is loaded, as in requestLayerImage, so that a load
        // ending in between still wakes the wait.
        const uint64_t seen = TRRenderer::loadGeneration();
        const bool preloaded = r->twin->isPreloadedForTime(t);
        const double now = trNow();
        if (!preloaded && now < r->deadline) {
            r->twin->preloadForTime(t, context);
            owner->queueRenderCommandFrameBarrier();
            owner->queueRenderCommandSetAccumulatedImageOfSublayer(keepA, this, r);
            owner->waitForLoadBeforeNextPass(seen, r->deadline - now);
            return false;
        }
        if (!preloaded)
            trLogNotPreloaded("last", *source);
        // The twin's macro is set up once loading has ended or the deadline has passed, just
        // before the render is queued.
        trSetMacroInputs(*r->twin, t);
        if (source->isEffectLayer())
            if (auto image = source->accumulatedImage())
                r->twin->setAccumulatedImage(image);
        owner->queueRenderCommandPrecomputeObject(r->originalLayer, this, t, pixelSize(), r);
        setSnapshotForSublayer(source, trPending(TRSnapshotPending::State::Queued));
        // The picture served a link further back, so A is asked for again without user data. That
        // starts a new walk, which can then get one step nearer to A.
        if (consumer != A)
            owner->queueRenderCommandSetAccumulatedImageOfSublayer(keepA, this, nullptr);
        return true;
    }
    // Someone else is making the picture this chain waits for. A is asked for again later unless
    // it is the direct consumer, which setPrecomputedImage serves.
    if (consumer && consumer != A)
        owner->queueRenderCommandSetAccumulatedImageOfSublayer(keepA, this, nullptr);
    return !inProgress;
}

// Callbacks.

fnd::Ref<qc::Patch> TRLayerSerializer::patchForPrecomputingObject(
    fnd::Object* object, double, qc::OpenGLContext* context, void* userData)
{
    PrecomputeRequest* r = request(userData);
    if (!r)
        return nullptr;
    const bool valid = plug() && context;
    if (r->kind == PrecomputeRequest::Kind::Transition) {
        // A wrapper that has a parent patch is linked into a graph at the moment and is not handed
        // out for a separate render.
        if (valid && r->wrapper && !r->wrapper->parentPatch())
            return r->wrapper;
        if (r->wrapper)
            r->wrapper->setIsPrecomputing(false); // asked again by the next pass
        endRequest(r);
        return nullptr;
    }
    if (valid && r->twin)
        if (TRQCLayer* macro = r->twin->qcLayer())
            return fnd::Ref<qc::Patch>::retain(macro);
    // Withdrawn (or a twin without a macro): every waiting party is told, so
    // that the next pass asks again instead of waiting for ever.
    for (const fnd::Ref<TRLayer>& s : sublayers())
        if (s->supportsAccumulation())
            s->setWaitingForAccumulatedImage(false);
    if (r->wrapper) {
        if (r->kind == PrecomputeRequest::Kind::SourceLayerImage)
            r->wrapper->setWaitingForSourceLayerImage(false);
        else if (r->kind == PrecomputeRequest::Kind::TargetLayerImage)
            r->wrapper->setWaitingForTargetLayerImage(false);
    }
    // Removes the Preparing or Queued marker. If it stayed, later walks would take the picture to
    // be still in the making and never start it again.
    if (r->originalLayer)
        setSnapshotForSublayer(r->originalLayer.get(), nullptr);
    // The twin has to be disposed of first, because endRequest destroys the record that r points
    // to.
    disposeOfTwin(*r);
    endRequest(r);
    (void)object;
    return nullptr;
}

// Takes the result of a queued render. For a transition it either queues another round or marks
// the wrapper as done; for a picture it stamps it, files it as the sublayer's snapshot and passes
// it to whoever asked. A request that has ended in the meantime is ignored.
void TRLayerSerializer::setPrecomputedImage(fnd::Ref<qc::Image> image, fnd::Object* object, void* userData)
{
    PrecomputeRequest* r = request(userData);
    if (!r)
        return;
    if (r->kind == PrecomputeRequest::Kind::Transition) {
        fnd::Ref<TRQCTransitionWrapper> wrapper = r->wrapper;
        const bool again = wrapper && plug() && TRPatchNeedsPrecomputing(*wrapper, static_cast<TRLayer*>(this), r->sourceID, r->targetID);
        // The same record is queued again and not ended, so the wrapper stays marked as
        // precomputing between rounds.
        if (again) {
            renderer()->queueRenderCommandPrecomputeObject(wrapper, this, -1.0, pixelSize(), r);
            return;
        }
        if (wrapper) {
            wrapper->setIsPrecomputing(false);
            wrapper->setIsPrecomputed(true);
        }
        endRequest(r);
        return;
    }
    auto* subject = dynamic_cast<TRLayer*>(object);
    if (image && subject) {
        // A new object over the same content: the renderer's picture may be
        // held elsewhere, and its stamp is this request's alone.
        fnd::Ref<qc::Image> stamped = qc::Image::sameContent(*image);
        if (stamped) {
            // The stamp comes from the original sublayer, and keptPictureOf later compares it with
            // that sublayer's stamp to tell whether the picture is still current.
            stamped->setMetadata(fnd::Value(subject->timeStamp()), "timeStamp", false);
            image = stamped;
        }
    }
    // Replaces the Queued marker. A failed render stores null, so that the picture can be asked
    // for again.
    if (subject)
        setSnapshotForSublayer(subject, image ? fnd::Ref<fnd::Object>(image) : nullptr);
    switch (r->kind) {
    case PrecomputeRequest::Kind::AccumulatedImage:
        // The picture is of the original layer but belongs to the sublayer after it, the consumer
        // found by the walk. A null picture is passed on as well.
        if (r->targetSublayer)
            r->targetSublayer->setAccumulatedImage(image);
        break;
    case PrecomputeRequest::Kind::SourceLayerImage:
        if (r->wrapper)
            r->wrapper->setSourceLayerImage(image);
        break;
    case PrecomputeRequest::Kind::TargetLayerImage:
        if (r->wrapper)
            r->wrapper->setTargetLayerImage(image);
        break;
    case PrecomputeRequest::Kind::Transition:
        break;
    }
    disposeOfTwin(*r);
    endRequest(r);
}

// The map is emptied first, so a callback arriving while the twins are torn down finds no record.
// Unlike disposeOfTwin, cleanup runs right here and not on the operation queue, so no twin is left
// when this returns.
void TRLayerSerializer::endAllRequests()
{
    std::map<const void*, std::shared_ptr<PrecomputeRequest>> all;
    {
        std::lock_guard guard(mRequestsMutex);
        all.swap(mRequests);
    }
    for (auto& [key, r] : all)
        if (r->twin) {
            r->twin->prerenderInContext(nullptr, kTRLayerFarFutureTime);
            r->twin->cleanup();
        }
}

// Texture buffers.

fnd::Ref<qc::TextureBuffer> TRLayerSerializer::textureBufferForID(const fnd::Value& identifier,
    const std::vector<fnd::Value>* preservingIDs, TRFloatSize size, qc::Context& context)
{
    const std::string key = identifier.description().str();
    // An existing buffer is returned whatever size is asked for.
    if (auto kept = existingTextureBufferForID(identifier))
        return kept;
    // Rounded up and capped at 16384: 1023.2 gives 1024. A size that is negative or not finite
    // gives 0, which also keeps such a value from reaching the conversion to int.
    const int width = std::isfinite(size.width) && size.width > 0 ? int(std::min(std::ceil(double(size.width)), 16384.0)) : 0;
    const int height = std::isfinite(size.height) && size.height > 0 ? int(std::min(std::ceil(double(size.height)), 16384.0)) : 0;
    std::set<std::string> preserved;
    if (preservingIDs) {
        for (const fnd::Value& id : *preservingIDs)
            preserved.insert(id.description().str());
    } else {
        // Without a list from the caller, the buffers to keep are worked out here. The sublayer
        // being rendered and each preactivated one may be drawing over its predecessor's picture,
        // so the predecessors' buffers must not be overwritten. Keys are spelled from addresses
        // exactly as the identifiers are, or nothing would match.
        auto keyOf = [](const TRLayer* s) { return fnd::Value(int64_t(reinterpret_cast<intptr_t>(s))).description().str(); };
        for (const fnd::Ref<TRLayer>& s : sublayers())
            if (keyOf(s.get()) == key || s->isPreactivated())
                if (TRLayer* before = predecessorOf(s.get()))
                    preserved.insert(keyOf(before));
    }
    fnd::Ref<qc::TextureBuffer> reused;
    std::string reusedKey;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        // The size must match exactly. The entry is removed under the lock, so that the old owner
        // no longer finds a buffer about to be overwritten.
        for (auto it = mTextureBuffers.begin(); it != mTextureBuffers.end(); ++it)
            if (!preserved.count(it->first) && it->second->pixelsWide() == width && it->second->pixelsHigh() == height) {
                reused = it->second;
                reusedKey = it->first;
                mTextureBuffers.erase(it);
                break;
            }
    }
    if (reused) {
        if (reused->status() < 2)
            reused->endRenderTexture();
        // The old owner's picture and the accumulated picture made from it
        // lived in this buffer.
        for (const fnd::Ref<TRLayer>& s : sublayers()) {
            if (fnd::Value(int64_t(reinterpret_cast<intptr_t>(s.get()))).description().str() != reusedKey)
                continue;
            setSnapshotForSublayer(s.get(), nullptr);
            // The sublayer after the old owner may hold an accumulated picture made from this
            // buffer. The search wraps, so the last sublayer's buffer also affects the first.
            if (TRLayer* after = successorOf(s.get()); after && after->isEffectLayer())
                after->setAccumulatedImage(nullptr);
        }
    } else {
        reused = context.imageManager().createTextureBuffer(
            qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), 0x84F5, width, height);
        if (!reused) {
            fnd::log("TRLayerSerializer: no texture buffer of %d x %d for \"%s\"\n", width, height, key);
            return nullptr;
        }
    }
    // Taken again only to store the entry; the lock is not held while a buffer is created or
    // pictures are cleared.
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    mTextureBuffers[key] = reused;
    return reused;
}

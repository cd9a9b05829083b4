// TRLayer: activation, the frame pass of the base, graph steps, layer
// operations, observation and tear-down.

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRFilterChain.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/PatchManager.hpp"

#include <cmath>

// Keeps a patch graph in step with a plug while the plug is near or within its time. Change
// notices raise atomic flags; prerenderInContext acts on them, and _checkLayer either rebuilds at
// once, when the layer is activated, or queues an operation for it. Both routes end in
// _tweakQCLayer, which runs the rebuilds in a fixed order under the recursive tweaking lock. The
// state mutex guards the pending operation, the pixel size and the pointer to the tweaking lock;
// that pointer is null once the layer is cleaned up.
FND_DEFINE_CLASS(TRLayer)

namespace {

std::mutex gTRLayerAudioMutex;
std::shared_ptr<TRLayerAudioHandler>& trAudioHandler()
{
    // Allocated once and not deleted, so the holder outlives static destruction and a late caller
    // still finds it.
    static auto* handler = new std::shared_ptr<TRLayerAudioHandler>();
    return *handler;
}

bool trBoolParameter(const fnd::Dictionary* parameters, const char* key)
{
    return parameters && parameters->objectForKey(fnd::String(key)).boolValue();
}

} // namespace

void TRSetLayerAudioHandler(std::shared_ptr<TRLayerAudioHandler> handler)
{
    std::lock_guard<std::mutex> guard(gTRLayerAudioMutex);
    trAudioHandler() = std::move(handler);
}

// Gives a copy of the shared pointer, so a pass that has fetched the handler keeps it alive even
// if another thread installs a different one meanwhile.
std::shared_ptr<TRLayerAudioHandler> TRLayerAudioHandlerInstalled()
{
    std::lock_guard<std::mutex> guard(gTRLayerAudioMutex);
    return trAudioHandler();
}

// Creation.

TRLayer::TRLayer() = default;

TRLayer::~TRLayer()
{
    // Does nothing when cleanup has already run: beginTeardown gives up once the plug or the
    // tweaking lock is gone.
    cleanup();
}

bool TRLayer::initWithPlugAndParameters(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    mSuperlayer = fnd::Ref<TRLayer>::retain(superlayer);
    mPlug = fnd::Ref<TCPlug>::retain(&plug);
    // Unowned views of the plug, valid while mPlug holds it; cleanup nulls all three together.
    mPlugAsSerial = dynamic_cast<TCPlugSerial*>(&plug);
    mPlugAsParallel = dynamic_cast<TCPlugParallel*>(&plug);
    mParameters = parameters;
    mIsPrecomputing = trBoolParameter(parameters.get(), "precomputing");
    // Precomputing implies read-only and silent: with "precomputing" set, mIsReadonly is true and
    // mDoAudio false whatever the other two parameters say.
    mIsReadonly = mIsPrecomputing || trBoolParameter(parameters.get(), "readonly");
    mDoAudio = !mIsPrecomputing && !trBoolParameter(parameters.get(), "noAudio");
    mNeedsToRequestRebuildAudio.store(mDoAudio);
    mNeedsToRequestRebuildVolume.store(mDoAudio);
    mTweakingLock = std::make_shared<std::recursive_mutex>();
    // A layer takes its start from its plug at creation, so that its first
    // pass does not evaluate it at time 0 for one frame.
    if (mPlugAsParallel)
        mTimeIn.store(mPlugAsParallel->timeIn());
    return true;
}

fnd::Ref<qc::Patch> TRLayer::makePatch(const char* className)
{
    return qc::PatchManager::shared().createPatchWithName(className);
}

// Accessors.

TCPlug* TRLayer::plug() const { return mPlug.get(); }
// The acquire pairs with the release store in _tweakQCLayer, so a thread that sees the pointer
// also sees the constructed patch. No reference is taken for the caller.
TRQCLayer* TRLayer::qcLayer() const { return mPublishedQCLayer.load(std::memory_order_acquire); }
TRLayerProtocol* TRLayer::superlayer() const { return mSuperlayer.get(); }
TRLayer* TRLayer::superlayerLayer() const { return mSuperlayer.get(); }
TRRenderer* TRLayer::renderer() const { return TRRendererFromParameters(mParameters.get()); }
fnd::Ref<fnd::Dictionary> TRLayer::parameters() const { return mParameters; }

TRFloatSize TRLayer::pixelSize() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mPixelSize;
}

// Hands out a shared copy, so the mutex itself survives a cleanup that clears the member while
// another thread still waits on it.
std::shared_ptr<std::recursive_mutex> TRLayer::tweakingLock() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mTweakingLock;
}

bool TRLayer::isCleanedUp() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return !mTweakingLock;
}

fnd::Ref<TRLayerOperation> TRLayer::pendingOperation() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mOperation;
}

void TRLayer::setTimeIn(double timeIn)
{
    // Observers hear nothing when the value is unchanged.
    if (mTimeIn.load() == timeIn)
        return;
    willChangeValueForKey("timeIn");
    mTimeIn.store(timeIn);
    didChangeValueForKey("timeIn");
}

fnd::Value TRLayer::valueForKey(std::string_view key) const
{
    if (key == "timeStamp")
        return fnd::Value(timeStamp());
    if (key == "timeIn")
        return fnd::Value(timeIn());
    if (key == "plugAsParallel")
        return fnd::Value::retain(mPlugAsParallel);
    if (key == "plugAsSerial")
        return fnd::Value::retain(mPlugAsSerial);
    if (key == "plug")
        return fnd::Value::retain(mPlug.get());
    return fnd::Object::valueForKey(key);
}

// Local time is the renderer's time less the start of this layer and of its ancestors: with the
// renderer at 10, a parent starting at 4 and this layer at 1.5, the result is 4.5. Without a
// renderer the base is 0.
double TRLayer::time() const
{
    if (TRLayer* parent = superlayerLayer())
        return parent->time() - timeIn();
    TRRenderer* owner = renderer();
    return (owner ? owner->time() : 0.0) - timeIn();
}

void TRLayer::stampTime()
{
    willChangeValueForKey("timeStamp");
    mTimeStamp.store(fnd::absoluteTimeNow());
    didChangeValueForKey("timeStamp");
}

void TRLayer::setPixelSize(TRFloatSize size)
{
    {
        // The state mutex is released before the stamp below, because an observer that reads
        // pixelSize during the notice would otherwise block on a mutex its own thread holds.
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (mPixelSize == size)
            return;
        mPixelSize = size;
    }
    // Filter wrappers take the layer's size when they are built, so a new size needs a new chain.
    mNeedsToRebuildFiltersPatch.store(true);
    stampTime();
}

// A parallel plug's size is in units of half the parent: width 1 in a parent 1920 pixels wide
// gives round(0.5 * 1 * 1920) = 960. A serial plug fills its parent. Without a parent the pixel
// size stays as it is and only the flag is cleared.
void TRLayer::updateGeometry()
{
    TRLayer* parent = superlayerLayer();
    if (parent && mPlugAsParallel) {
        TRFloatSize parentSize = parent->pixelSize();
        fnd::Size size = mPlugAsParallel->size();
        // Saved sizes are outside data: non-finite or negative products give
        // 0, huge ones stop at 1e9 pixels.
        auto side = [](double normalised, float parent) {
            double value = std::round(0.5 * normalised * double(parent));
            return std::isfinite(value) && value > 0 ? float(std::min(value, 1e9)) : 0.0f;
        };
        setPixelSize({ side(size.width, parentSize.width), side(size.height, parentSize.height) });
    } else if (parent && mPlugAsSerial) {
        setPixelSize(parent->pixelSize());
    }
    mNeedsToUpdateGeometry.store(false);
}

// The time is ignored: preloaded means that no rebuild is waiting. A pending geometry update does
// not count.
bool TRLayer::isPreloadedForTime(double) const
{
    return !mNeedsToRebuildLayer.load() && !mNeedsToUpdateLayer.load() && !mNeedsToRebuildFiltersPatch.load();
}

// For a layer that is not activated the build goes to the operation queue, if there is one, so the
// graph may not be ready on return.
void TRLayer::preloadForTime(double, qc::OpenGLContext*)
{
    _checkLayer();
}

void TRLayer::postrenderInContext(qc::OpenGLContext*, double) { }

void TRLayer::scheduleForDestruction()
{
    // The plug's observers go now rather than at cleanup; the flag set below tells cleanup so, and
    // makes a second call skip this step.
    if (!mIsReadonly && !mIsScheduledForDestruction.load())
        _unobservePlug();
    mIsScheduledForDestruction.store(true);
}

// GraphManagement.

void TRLayer::setForceOutputTo2D(bool force)
{
    if (mForceOutputTo2D.exchange(force) == force)
        return;
    // With filters on the plug the output is 2D whatever the flag says, so only a plug without
    // filters needs a new graph.
    if (prefersOutputIn3D())
        mNeedsToUpdateLayer.store(true);
}

bool TRLayer::prefersOutputIn3D() const
{
    return mPlug && mPlug->filters().empty();
}

bool TRLayer::outputsIn3D() const
{
    return !mForceOutputTo2D.load() && prefersOutputIn3D();
}

bool TRLayer::isPreactivatedAtTime(double t) const
{
    // Times before kTRLayerFarPastTime also count as preactivated. The ordinary window below runs
    // past the plug's end by kTRLayerPostdeactivationTime, with that last moment excluded.
    if (t < kTRLayerFarPastTime)
        return true;
    double full = mPlug ? mPlug->fullDuration() : 0.0;
    return t >= kTRLayerPreactivationTime && t < full + kTRLayerPostdeactivationTime;
}

// Half open: a plug lasting 5 seconds is active at 0 and no longer at 5. prerenderInContext
// repeats this test inline, so the two must change together.
bool TRLayer::isActivatedAtTime(double t) const
{
    return t >= 0 && t < (mPlug ? mPlug->fullDuration() : 0.0);
}

// The frame pass.

void TRLayer::postNotification(const char* name)
{
    fnd::NotificationCenter::defaultCenter().post(fnd::String(name), this);
}

// Compares this pass's preactivated and activated states with those of the last: entering starts
// observation and audio, staying keeps the graph current, and leaving stops both and tears the
// graph down. A null context counts as not preactivated, which is how cleanup forces the leaving
// branch.
void TRLayer::prerenderInContext(qc::OpenGLContext* context, double t)
{
    if (!mPlug)
        return;
    const bool wasPreactivated = mIsPreactivated.load();
    const bool wasActivated = mIsActivated.load();
    const bool preactivated = context && isPreactivatedAtTime(t);
    const double full = mPlug->fullDuration();
    const bool activated = preactivated && t >= 0 && t < full;
    mIsPreactivated.store(preactivated);
    // Stored before _checkLayer runs, because that method reads it to choose between building now
    // and queuing.
    mIsActivated.store(activated);
    auto audio = mDoAudio ? TRLayerAudioHandlerInstalled() : nullptr;

    if (preactivated) {
        if (!wasPreactivated)
            _observePlugOnPreactivate();
        // Stored directly rather than through setTimeIn, so the pass sends no "timeIn" notice of
        // its own.
        if (mPlugAsParallel)
            mTimeIn.store(mPlugAsParallel->timeIn());
        _checkLayer();
        if (mNeedsToUpdateGeometry.load())
            updateGeometry();
        if (mDoAudio) {
            if (audio) {
                // Entering adds the tracks, a rebuild request removes them and adds them again,
                // and a volume request alone takes the call with true. A rebuild therefore covers
                // a volume request raised in the same pass.
                if (!wasPreactivated)
                    audio->addTracksForLayer(*this, false);
                else if (mNeedsToRequestRebuildAudio.load()) {
                    audio->removeTracksForLayer(*this, false);
                    audio->addTracksForLayer(*this, false);
                } else if (mNeedsToRequestRebuildVolume.load())
                    audio->addTracksForLayer(*this, true);
            }
            // Cleared whether or not a handler is installed, so requests do not pile up without
            // one.
            mNeedsToRequestRebuildAudio.store(false);
            mNeedsToRequestRebuildVolume.store(false);
        }
    } else if (wasPreactivated) {
        _unobservePlugOnPostdeactivate();
        if (auto lock = tweakingLock()) {
            std::lock_guard<std::recursive_mutex> guard(*lock);
            // Below kTRLayerImmediateTeardownTime the teardown is queued as type 2. From that time
            // on the graph goes here, and a waiting operation is first set to type 0 so that it
            // does not act on the graph again.
            if (t < kTRLayerImmediateTeardownTime)
                queueOperationLocked(2);
            else {
                {
                    std::lock_guard<std::mutex> state(mStateMutex);
                    if (mOperation)
                        mOperation->setType(0);
                }
                _destroyLayer();
            }
        }
        if (audio)
            audio->removeTracksForLayer(*this, true);
    }

    // A precomputing pass ends here: it posts no notices and leaves the loop index alone.
    if (mIsPrecomputing)
        return;
    TRRenderer* owner = renderer();
    if (activated != wasActivated && !(owner && owner->isOffscreen()))
        postNotification(activated ? kTRNotificationLayerIsIn : kTRNotificationLayerIsOut);
    const double loops = mPlug->numberOfLoops();
    // The length of one loop: a full duration of 10 with 2.5 loops gives 4, so t = 9 falls in loop
    // floor(9 / 4) = 2. The cap below keeps the index within int32_t, the type it is stored in.
    const double d = loops > 0 ? full / loops : 0.0;
    int64_t index = 0;
    if (t >= 0 && d > 0 && std::isfinite(t / d))
        index = int64_t(std::min(std::floor(t / d), 2147483647.0));
    // The index stops at the loop count rounded up: with 2.5 loops that is 3, so t = 20 gives
    // floor(20 / 4) = 5 and becomes 3. A non-finite loop count gives 0 here and an index of 0.
    const double ceilLoops = std::isfinite(loops) ? std::min(std::ceil(loops), 2147483647.0) : 0.0;
    if (double(index) >= ceilLoops)
        index = int64_t(ceilLoops);
    if (activated && int32_t(index) != mCurrentLoopIndex.load()) {
        mCurrentLoopIndex.store(int32_t(index));
        postNotification(kTRNotificationLayerLooped);
    }
}

// Graph upkeep.

void TRLayer::queueOperationLocked(int32_t type)
{
    // Callers hold the tweaking lock. At most one operation is pending: a further request only
    // changes the type of the waiting one, so a build asked for after a queued teardown replaces
    // it.
    fnd::Ref<TRLayerOperation> fresh;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (mOperation) {
            mOperation->setType(type);
            return;
        }
        // Layer and operation retain each other until mOperation is cleared, which keeps the layer
        // alive while its work waits.
        fresh = TRLayerOperation::create(fnd::Ref<TRLayer>::retain(this), type);
        mOperation = fresh;
    }
    // Outside the state mutex, because an operation run inline below takes that mutex itself. The
    // tweaking lock, which it takes too, is recursive.
    TRRenderer* owner = renderer();
    fnd::Ref<fnd::OperationQueue> queue = owner ? owner->layerOperationQueue() : nullptr;
    if (queue)
        queue->addOperation(fresh);
    else
        fresh->main(); // no queue (no renderer): the work is done here
}

// An activated layer is needed in this pass, so it waits for the tweaking lock and builds here.
// Otherwise the lock is only tried: if another thread holds it, the flags stay raised and a later
// pass tries again.
void TRLayer::_checkLayer()
{
    if (!mNeedsToRebuildLayer.load() && !mNeedsToUpdateLayer.load() && !mNeedsToRebuildFiltersPatch.load())
        return;
    auto lock = tweakingLock();
    if (!lock)
        return;
    if (mIsActivated.load()) {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        {
            // A waiting operation is reduced to type 0, since its work is done here.
            std::lock_guard<std::mutex> state(mStateMutex);
            if (mOperation)
                mOperation->setType(0);
        }
        _tweakQCLayer();
        return;
    }
    std::unique_lock<std::recursive_mutex> guard(*lock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    mIsTweakingQCLayer.store(true);
    queueOperationLocked(1);
}

// Needs the tweaking lock held. The steps run from coarse to fine because each raises the flag of
// the next: _rebuildLayer asks for an update and _updateLayer for new filters, so one call
// finishes the whole chain.
void TRLayer::_tweakQCLayer()
{
    mIsTweakingQCLayer.store(true);
    if (!mQCLayer) {
        mQCLayer = TRQCLayer::createWithTRLayer(this);
        mPublishedQCLayer.store(mQCLayer.get(), std::memory_order_release);
    }
    if (mNeedsToRebuildLayer.load())
        _rebuildLayer();
    if (mNeedsToUpdateLayer.load())
        _updateLayer();
    if (mNeedsToRebuildFiltersPatch.load())
        _rebuildFiltersPatch();
    mIsTweakingQCLayer.store(false);
}

void TRLayer::_rebuildLayer()
{
    _destroyLayer();
    // _destroyLayer raises this flag itself, so it has to be cleared after that call and not
    // before.
    mNeedsToRebuildLayer.store(false);
    mNeedsToUpdateLayer.store(true);
}

void TRLayer::destroyBuiltForm()
{
    if (!mGraphIsDefined)
        return;
    // mGraphIs3D records the form that was built, not the one wanted now, so the matching destroy
    // method runs even when outputsIn3D has since changed its answer.
    if (mGraphIs3D)
        _destroy3DGraph();
    else
        _destroy2DGraph();
}

void TRLayer::_updateLayer()
{
    // The old form goes first, because destroyBuiltForm reads mGraphIs3D, which is overwritten
    // below. The flag is cleared before outputsIn3D is asked, so a change that arrives during the
    // build marks the layer again.
    destroyBuiltForm();
    mNeedsToUpdateLayer.store(false);
    mGraphIs3D = outputsIn3D();
    if (mGraphIs3D)
        _rebuild3DGraph();
    else
        _rebuild2DGraph();
    mGraphIsDefined = true;
    // A new graph has no filter chain wired to it yet; the filters step that follows reconnects
    // it.
    mNeedsToRebuildFiltersPatch.store(true);
}

// Needs the tweaking lock held. Only the contents go: mQCLayer itself stays for the next build,
// and the raised rebuild flag makes that build start from the beginning.
void TRLayer::_destroyLayer()
{
    mIsTweakingQCLayer.store(true);
    _relieveThyself();
    _destroyFiltersPatch();
    destroyBuiltForm();
    mNeedsToRebuildLayer.store(true);
    mGraphIsDefined = false;
    mIsTweakingQCLayer.store(false);
}

void TRLayer::_rebuild2DGraph()
{
    if (!mQCLayer)
        return;
    auto isolator = TRQCIsolator::createWithIdentifier();
    // An unowned pointer that doubles as the mark of the 2D form. It is atomic because
    // builtFormMatchesOutput reads it without the tweaking lock.
    mOutputImageIsolator = isolator.get();
    mQCLayer->addSubpatch(isolator, "outputImageIsolator");
    mQCLayer->createProxyPort(isolator->portForKey("outputImage"), "outputImage");
    mQCLayer->createProxyPort(isolator->portForKey("inputEnable"), "_enable");
}

void TRLayer::_destroy2DGraph()
{
    // The exchange clears the mark before the isolator is removed, and a second call finds null
    // and removes nothing.
    if (TRQCIsolator* isolator = mOutputImageIsolator.exchange(nullptr); mQCLayer && isolator)
        mQCLayer->removeSubpatch(*isolator);
}

bool TRLayer::builtFormMatchesOutput() const
{
    // The isolator stands for the 2D form, so the built form matches when the two sides differ.
    // With an isolator present and 2D wanted the test is true != false, a match; with none and 2D
    // wanted it is false != false, no match.
    return (mOutputImageIsolator.load() != nullptr) != outputsIn3D();
}

void TRLayer::_rebuildFiltersPatch()
{
    _destroyFiltersPatch();
    // Cleared after _destroyFiltersPatch, which raises it, and before the filters are read, so an
    // edit made during the build schedules another one.
    mNeedsToRebuildFiltersPatch.store(false);
    if (mPlug && !mPlug->filters().empty()) {
        auto ordered = mPlug->orderedFilters();
        std::vector<fnd::Ref<TCFilter>> filters(ordered->begin(), ordered->end());
        mFiltersPatch = TRBuildFiltersPatchForFilters(filters, 1, &mFilterWrappers, &mFilterAnimations);
        TRFloatSize size = pixelSize();
        for (auto& wrapper : mFilterWrappers)
            wrapper->setSize(fnd::Size { size.width, size.height });
        for (auto& animation : mFilterAnimations) {
            animation->setPlug(mPlug);
            animation->setDuration(mPlug->fullDuration());
        }
    }
    // Also called when the plug has no filters and mFiltersPatch is null, so the wiring is renewed
    // after the last filter is taken away.
    _reconnectFiltersPatch();
}

void TRLayer::_destroyFiltersPatch()
{
    if (mFiltersPatch) {
        // The chain may have been built without being attached to the layer patch, so its parent
        // is checked before removal.
        if (mQCLayer && mFiltersPatch->parentPatch() == mQCLayer.get())
            mQCLayer->removeSubpatch(*mFiltersPatch);
        mFiltersPatch = nullptr;
        mFilterWrappers.clear();
        mFilterAnimations.clear();
    }
    mNeedsToRebuildFiltersPatch.store(true);
}

// When a patch is returned the caller holds the tweaking lock and must call unlockQCLayer; null
// means no lock was taken. Unlike lockQCLayer, this also brings the graph up to date, on the
// calling thread.
TRQCLayer* TRLayer::lockFunctionalQCLayer()
{
    auto lock = tweakingLock();
    if (!lock)
        return nullptr;
    lock->lock();
    _tweakQCLayer();
    return mQCLayer.get();
}

bool TRLayer::lockQCLayer()
{
    auto lock = tweakingLock();
    if (!lock)
        return false;
    lock->lock();
    return true;
}

// Must be called on the thread that locked, once for each successful lock, since the mutex is
// recursive.
void TRLayer::unlockQCLayer()
{
    if (auto lock = tweakingLock())
        lock->unlock();
}

// Layer commands.

void TRLayer::_queueLayerCommand(int32_t kind, fnd::Ref<fnd::Object> object)
{
    std::lock_guard<std::mutex> guard(mCommandMutex);
    mCommands.push_back({ kind, std::move(object) });
}

std::vector<TRLayerCommand> TRLayer::_takeLayerCommands()
{
    std::lock_guard<std::mutex> guard(mCommandMutex);
    // Takes the list and leaves an empty one in a single step under the mutex, so a command queued
    // meanwhile lands in this batch or the next, not in both.
    return std::exchange(mCommands, {});
}

// Layer operations.

void TRLayer::_doLayerOperation(int32_t type)
{
    if (type == 0)
        return;
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    {
        // Checked again now that the lock is held, because a cleanup may have finished during the
        // wait.
        std::lock_guard<std::mutex> state(mStateMutex);
        if (!mTweakingLock)
            return;
    }
    // The render thread may have taken the work over since the operation
    // started (it sets the pending type to 0); the type as it stands counts.
    // No pending operation left means `cleanup` took it while this one
    // waited for the lock: the layer is being taken down, nothing is built.
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        type = mOperation ? mOperation->type() : 0;
    }
    // A build with nothing left to do (the render thread brought the graph
    // up to date meanwhile) is no conflict with the parent's wiring.
    if (type == 1 && !mNeedsToRebuildLayer.load() && !mNeedsToUpdateLayer.load()
        && !mNeedsToRebuildFiltersPatch.load())
        type = 0;
    // Type 0 builds nothing but still goes on to release the pending operation below.
    if (type == 0) {
    } else if (mQCLayer && mQCLayer->parentPatch())
        fnd::log("Async layer operation although the layer is inserted!!! Aborting layer operation\n");
    else if (type == 1)
        _tweakQCLayer();
    else if (type == 2)
        _destroyLayer();
    // Declared before the guard and so destroyed after it: the operation holds a reference to the
    // layer, which should not be dropped while the layer's own state mutex is locked.
    fnd::Ref<TRLayerOperation> done;
    std::lock_guard<std::mutex> state(mStateMutex);
    done = std::move(mOperation);
}

TRLayerOperation::TRLayerOperation(fnd::Ref<TRLayer> layer, int32_t type)
    : mLayer(std::move(layer))
    , mType(type)
{
    setQueuePriority(fnd::QueuePriority::Normal);
}

fnd::Ref<TRLayerOperation> TRLayerOperation::create(fnd::Ref<TRLayer> layer, int32_t type)
{
    return fnd::Ref<TRLayerOperation>::adopt(new TRLayerOperation(std::move(layer), type));
}

void TRLayerOperation::main()
{
    fnd::AutoreleasePool pool;
    int32_t type = mType.load();
    if (type == 0) {
        // A cancelled operation also lets go of the layer's reference, so a
        // later need queues a fresh one.
        if (mLayer) {
            std::lock_guard<std::mutex> state(mLayer->mStateMutex);
            // The identity test leaves a newer pending operation in place.
            if (mLayer->mOperation.get() == this)
                mLayer->mOperation = nullptr;
        }
        return;
    }
    if (mLayer)
        mLayer->_doLayerOperation(type);
}

// Observation.

void TRLayer::_observePlug()
{
    // The exchange keeps adding and removing in pairs: a second call adds no second set of
    // observers.
    if (!mPlug || mObservingPlug.exchange(true))
        return;
    mPlug->addObserver(*this, "fullDuration", fnd::ObservingOptions::None);
    mPlug->addObserver(*this, "numberOfLoops", fnd::ObservingOptions::None);
    // Without a parallel plug the layer watches its own "timeIn", which setTimeIn announces.
    // _unobservePlug has to make the same choice.
    if (mPlugAsParallel)
        mPlug->addObserver(*this, "timeIn", fnd::ObservingOptions::None);
    else
        addObserver(*this, "timeIn", fnd::ObservingOptions::None);
}

void TRLayer::_unobservePlug()
{
    if (!mPlug || !mObservingPlug.exchange(false))
        return;
    mPlug->removeObserver(*this, "fullDuration");
    mPlug->removeObserver(*this, "numberOfLoops");
    if (mPlugAsParallel)
        mPlug->removeObserver(*this, "timeIn");
    else
        removeObserver(*this, "timeIn");
}

namespace {
// These tables drive both adding and removing. A new key also needs a branch in
// observeValueForKeyPath to have an effect.
const char* const kTRParallelPreactivationKeys[] = { "size", "position", "zPosition", "rotationAngle",
    "xRotationAngle", "yRotationAngle", "opacity" };
const char* const kTRSerialPreactivationKeys[] = { "transitionID", "transitionDuration", "transitionAttributes" };
} // namespace

// These keys are watched only from preactivation until the layer leaves that window, unlike those
// of _observePlug.
void TRLayer::_observePlugOnPreactivate()
{
    if (!mPlug || mObservingOnPreactivate.exchange(true))
        return;
    mPlug->addObserver(*this, "filters", fnd::ObservingOptions::None);
    mPlug->addObserver(*this, "animationPaths", fnd::ObservingOptions::None);
    if (mPlugAsParallel)
        for (const char* key : kTRParallelPreactivationKeys)
            mPlug->addObserver(*this, key, fnd::ObservingOptions::None);
    if (mPlugAsSerial)
        for (const char* key : kTRSerialPreactivationKeys)
            mPlug->addObserver(*this, key, fnd::ObservingOptions::None);
}

void TRLayer::_unobservePlugOnPostdeactivate()
{
    if (!mPlug || !mObservingOnPreactivate.exchange(false))
        return;
    mPlug->removeObserver(*this, "filters");
    mPlug->removeObserver(*this, "animationPaths");
    if (mPlugAsParallel)
        for (const char* key : kTRParallelPreactivationKeys)
            mPlug->removeObserver(*this, key);
    if (mPlugAsSerial)
        for (const char* key : kTRSerialPreactivationKeys)
            mPlug->removeObserver(*this, key);
}

namespace {
constexpr const char* kTRContainerPlaylistKeys[] = { "audioPlaylist.audioNoVolume", "audioPlaylist.builtVolume" };
} // namespace

// The flag does not record which container is watched, so the matching remove call must be given
// the same one. A layer without audio registers nothing.
void TRLayer::_observeContainerPlaylist(fnd::Object* container)
{
    if (!container || !mDoAudio || mObservingContainerPlaylist.exchange(true))
        return;
    for (const char* keyPath : kTRContainerPlaylistKeys)
        container->addObserver(*this, keyPath, fnd::ObservingOptions::None);
}

void TRLayer::_unobserveContainerPlaylist(fnd::Object* container)
{
    if (!container || !mObservingContainerPlaylist.exchange(false))
        return;
    for (const char* keyPath : kTRContainerPlaylistKeys)
        container->removeObserver(*this, keyPath);
}

void TRLayer::_setNeedsToRequestRebuildAudio(bool)
{
    // The argument is ignored; storing mDoAudio keeps the request down for a layer without audio.
    mNeedsToRequestRebuildAudio.store(mDoAudio);
}

void TRLayer::notifySuperlayerOfChange()
{
    if (mIsPrecomputing)
        return;
    if (TRLayer* parent = superlayerLayer())
        parent->setNeedsUpdateForTimerOfSublayer(this);
    stampTime();
}

void TRLayer::commonObservationStep()
{
    if (mIsPrecomputing)
        return;
    notifySuperlayerOfChange();
    // Only a layer without a parent asks the renderer for a frame; a sublayer has passed the
    // change to its parent above.
    if (!superlayerLayer())
        if (TRRenderer* owner = renderer())
            owner->requestRendering(false);
}

// Does no graph work: it raises flags for a later pass and, for keys marked common, passes the
// change upward. The loop count and the two playlist keys only raise audio requests and ask for no
// frame.
void TRLayer::observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change*, void*)
{
    bool common = false;
    // A first filter turns a 3D form into a 2D one and needs a new graph; a second filter leaves
    // the form alone and needs only a new chain.
    if (keyPath == "filters") {
        // Read without the tweaking lock: a stale answer only costs a rebuild.
        if (!builtFormMatchesOutput())
            mNeedsToUpdateLayer.store(true);
        mNeedsToRebuildFiltersPatch.store(true);
        common = true;
    } else if (keyPath == "position" || keyPath == "zPosition" || keyPath == "animationPaths"
        || keyPath == "opacity" || keyPath == "rotationAngle" || keyPath == "xRotationAngle"
        || keyPath == "yRotationAngle" || keyPath == "transitionID" || keyPath == "transitionDuration"
        || keyPath == "transitionAttributes" || keyPath == "timeStamp") {
        common = true;
    } else if (keyPath == "timeIn") {
        _setNeedsToRequestRebuildAudio(true);
        common = true;
    } else if (keyPath == "size") {
        mNeedsToUpdateGeometry.store(true);
        common = true;
    } else if (keyPath == "fullDuration") {
        // The animations belong to the graph; they take the new duration at
        // the next filters rebuild, which this schedules.
        mNeedsToRebuildFiltersPatch.store(true);
        mNeedsToRequestRebuildAudio.store(mDoAudio);
        common = true;
    } else if (keyPath == "audioPlaylist.audioNoVolume" || keyPath == "numberOfLoops") {
        mNeedsToRequestRebuildAudio.store(mDoAudio);
    } else if (keyPath == "audioPlaylist.builtVolume") {
        mNeedsToRequestRebuildVolume.store(mDoAudio);
    }
    if (common)
        commonObservationStep();
}

// Tear-down.

std::optional<TRLayer::Teardown> TRLayer::beginTeardown()
{
    if (!mPlug)
        return std::nullopt;
    Teardown teardown;
    teardown.mutex = tweakingLock();
    if (!teardown.mutex)
        return std::nullopt;
    // In the destructor the count is 0, and releasing a new reference would destroy the layer
    // again. Otherwise the reference keeps the layer alive while cleanup drops others, such as the
    // pending operation's.
    if (retainCount() > 0)
        teardown.keepAlive = fnd::Ref<TRLayer>::retain(this);
    teardown.lock = std::unique_lock<std::recursive_mutex>(*teardown.mutex);
    if (isCleanedUp())
        return std::nullopt; // a cleanup on another thread finished first
    return teardown;
}

// The order matters: the pending operation is disarmed first, observers are removed while mPlug is
// still held, the graph goes while mQCLayer exists, and the tweaking lock, whose absence marks the
// layer as cleaned up, is dropped last.
void TRLayer::cleanup()
{
    auto teardown = beginTeardown();
    if (!teardown)
        return;
    fnd::Ref<TRLayerOperation> pending;
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        pending = std::move(mOperation);
    }
    if (pending) {
        pending->setType(0);
        pending->cancel();
        pending = nullptr;
    }
    // The qualified call runs the base pass alone, without a derived override. With a null context
    // it takes the leaving branch, which removes the audio tracks and, for a layer that was
    // activated, can post the notice that it is out.
    if (mIsPreactivated.load())
        TRLayer::prerenderInContext(nullptr, kTRLayerFarFutureTime);
    if (!mIsReadonly && !mIsScheduledForDestruction.load())
        _unobservePlug();
    _unobservePlugOnPostdeactivate();
    _destroyLayer();
    // Unpublished before the reference is dropped, so qcLayer() gives null from here on rather
    // than a pointer to a released patch.
    mPublishedQCLayer.store(nullptr, std::memory_order_release);
    mQCLayer = nullptr;
    mFilterWrappers.clear();
    mFilterAnimations.clear();
    mSuperlayer = nullptr;
    mParameters = nullptr;
    mPlug = nullptr;
    mPlugAsParallel = nullptr;
    mPlugAsSerial = nullptr;
    {
        std::lock_guard<std::mutex> commands(mCommandMutex);
        mCommands.clear();
    }
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        // The teardown still holds a shared copy, so the mutex outlives this member and can be
        // unlocked on return.
        mTweakingLock = nullptr;
    }
}

// The crop controller's operations: set-up and clean-up, the walk of a
// document's or containers' slides into batches, the parallel computation
// of the queued batches and the application of every batch on the calling
// thread.
#include "TavoloProducer/authoring/crops/TPCropController.hpp"

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/crops/TPCropSlide.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace {

using U = TPAuthoringUtilities;

/// A batch is handed to the queue once it holds more than this many slides.
constexpr size_t kBatchLimit = 2000;

/// The layer index of the effect's layer; -1 when it has none.
int64_t layerIndexOf(const TPEffect& effect)
{
    const TPEffectContainer* container = effect.parentContainer();
    const TPLayer* layer = container ? container->parentLayer() : nullptr;
    return layer ? layer->zIndex() : -1;
}

/// The options an operation works with: the given ones, else the
/// document's stored ones (kept alive by `stored`).
const fnd::Dictionary* effectiveOptions(
    TPDocument& document, const fnd::Dictionary* options, fnd::Ref<fnd::Dictionary>& stored)
{
    // An empty dictionary still counts as given; the stored options are used only when the pointer
    // is null.
    if (options)
        return options;
    // The result is a raw pointer into `stored`, so the caller must keep that reference for as
    // long as it uses the options. The pointer is null when the document's attribute holds no
    // dictionary.
    stored = document.documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
    return stored.get();
}

} // namespace

// A unit of work that passes through stages: a walk fills the entries, prepareBatch sets
// `accepted` and the inputs, compute fills the frames and applyBatch writes them to the slides.
// Batches are held by unique_ptr, so their addresses stay fixed while the vector grows and queued
// operations can point at them.
struct TPCropController::Batch {
    struct Entry {
        Entry(fnd::Ref<TPSlide> slide, fnd::Ref<TPEffect> effect)
            : slide(std::move(slide))
            , effect(std::move(effect))
        {
        }
        // Owned references, because the montage lock is released between the walk and the writes.
        fnd::Ref<TPSlide> slide;
        fnd::Ref<TPEffect> effect;
        bool accepted = true; // the delegate lets the automatic crop frame it
        TPCropInputs inputs;
        TPCropFrame frame;
    };

    std::vector<Entry> entries;
    TPCropControllerDelegate* delegate = nullptr; // looked for once per batch
    // Stays empty for the last batch, which draws from the run's generator.
    std::optional<TPRunRandom> generator; // a queued batch's own
    std::atomic<bool> computed { false }; // every accepted entry has its frame

    /// Pure: reads the inputs, writes the frames, draws from `draws` only.
    void compute(TPRunGenerator& draws)
    {
        // A refused entry spends no draws, so refusing one slide shifts the random numbers of the
        // accepted slides after it in the batch.
        for (Entry& entry : entries)
            if (entry.accepted)
                entry.frame = tpcrops::applyCropToSlide(entry.inputs, draws);
        // Pairs with the acquire load in applyBatch: a thread that sees true also sees the
        // finished frames. If the loop throws, the flag stays false.
        computed.store(true, std::memory_order_release);
    }
};

/// One operation's set-up and clean-up. The previous operation's state is
/// put back afterwards, so an operation started from a delegate call
/// inside another leaves the outer one's state as it was.
struct TPCropController::Scope {
    // The initialisers save the outer state before the body runs; set-up then overwrites both
    // members.
    Scope(TPCropController& controller, TPDocument& document, const fnd::Dictionary* options)
        : controller(controller)
        , hadCache(controller.mHasCache)
        , previousDocument(controller.mAuthoredDocument)
    {
        controller.setupWithDocument(document, options);
    }
    ~Scope()
    {
        // Clean-up must come first, as it reads the flag set by this scope's own set-up. Say an
        // outer operation filled the cache: its flag is false, while the nested one found a cache
        // and has true. Restoring false before clean-up would clear the cache the outer operation
        // still uses.
        controller.cleanup();
        controller.mHasCache = hadCache;
        controller.mAuthoredDocument = std::move(previousDocument);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    TPCropController& controller;
    bool hadCache;
    fnd::Ref<TPDocument> previousDocument;
};

TPCropController& TPCropController::sharedController()
{
    // Created once, on first use, and never deleted, so its destructor does not run at process
    // exit.
    static TPCropController* controller = new TPCropController;
    return *controller;
}

TPCropController::TPCropController() = default;
TPCropController::~TPCropController() = default;

void TPCropController::setupWithDocument(TPDocument& document, const fnd::Dictionary* options)
{
    mAuthoredDocument = fnd::Ref<TPDocument>::retain(&document);
    // Remembered for cleanup, which must leave a cache that was already there.
    mHasCache = U::hasCache();
    // An existing cache is kept as it stands; the options passed here do not replace it.
    if (!mHasCache) {
        U::cacheOptions(options);
        // A fresh cache would fix layer 0; with none fixed, each slide's own
        // layer index answers.
        U::updateCacheToLayerIndex(-1);
    }
}

void TPCropController::cleanup()
{
    mAuthoredDocument = nullptr;
    if (!mHasCache)
        U::clearCache();
}

void TPCropController::cropSlidesInDocument(TPDocument& document, const fnd::Dictionary* options)
{
    std::lock_guard held(TPAuthoringLock());
    fnd::Ref<fnd::Dictionary> stored;
    const fnd::Dictionary* effective = effectiveOptions(document, options, stored);
    Scope scope(*this, document, effective);
    const fnd::Range range = U::reconfigureRangeFromOptions(effective);
    // Set-up does this only for a cache it filled itself; one that already existed may have a
    // layer fixed.
    U::updateCacheToLayerIndex(-1);
    // The sum is capped at the largest size_t. With location 5 and the maximum length, a plain
    // addition would wrap round to 4 and select nothing.
    const size_t end = range.location
        + std::min(range.length, std::numeric_limits<size_t>::max() - range.location);

    std::vector<std::unique_ptr<Batch>> batches;
    // There is at least one batch from the start, even without slides; the walk and cropBatches
    // both call back().
    batches.push_back(std::make_unique<Batch>());
    {
        TPMontageLock lock(document.montage().get());
        size_t first = 0; // the number of the effect's first slide in the document
        // Adds the effect's selected slides and answers whether to go on. For location 3 and
        // length 4, `end` is 7: with two effects of five slides, the first gives numbers 3 and 4,
        // the second 5 and 6, then `first` is 10 and the walk stops.
        auto walk = [&](TPEffect& effect) {
            const auto& slides = effect.slides();
            for (size_t k = 0; k < slides.size(); ++k) {
                const size_t number = first + k;
                if (range.length == 0 || (number >= range.location && number < end))
                    batches.back()->entries.emplace_back(
                        slides[k], fnd::Ref<TPEffect>::retain(&effect));
            }
            // Tested only after a whole effect. A batch of 1999 slides that gains 3 closes at
            // 2002, while one of exactly 2000 stays open. If the final effect closes a batch, the
            // last batch is simply empty.
            if (batches.back()->entries.size() > kBatchLimit)
                batches.push_back(std::make_unique<Batch>());
            // Counts the slides outside the range too, since the numbers are positions in the
            // whole document.
            first += slides.size();
            return range.length == 0 || first < end;
        };
        // A return inside the lambda cannot leave the nested loops, so this flag carries its
        // answer out to them.
        bool going = true;
        for (const auto& layer : document.layers())
            for (size_t c = 0; going && c < layer->effectContainers().size(); ++c)
                for (const auto& effect : layer->effectContainers()[c]->effects())
                    if (going)
                        going = walk(*effect);
    }
    // Called after the walk's montage lock is released but within the scope, so the option cache
    // and the retained document last until the writes are done.
    cropBatches(batches, document, effective);
}

void TPCropController::applyCropToSlidesInEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>& containers, TPDocument& document,
    const fnd::Dictionary* options)
{
    std::lock_guard held(TPAuthoringLock());
    fnd::Ref<fnd::Dictionary> stored;
    const fnd::Dictionary* effective = effectiveOptions(document, options, stored);
    Scope scope(*this, document, effective);

    std::vector<std::unique_ptr<Batch>> batches;
    batches.push_back(std::make_unique<Batch>());
    {
        TPMontageLock lock(document.montage().get());
        for (const auto& container : containers) {
            // Null containers are skipped. Repeated ones are not filtered: a container listed
            // twice enters its slides twice.
            if (!container)
                continue;
            for (const auto& effect : container->effects()) {
                for (const auto& slide : effect->slides())
                    batches.back()->entries.emplace_back(slide, effect);
                if (batches.back()->entries.size() > kBatchLimit)
                    batches.push_back(std::make_unique<Batch>());
            }
        }
    }
    cropBatches(batches, document, effective);
}

void TPCropController::applyCropToSlide(
    TPSlide& slide, TPDocument& document, const fnd::Dictionary* options)
{
    std::lock_guard held(TPAuthoringLock());
    fnd::Ref<fnd::Dictionary> stored;
    const fnd::Dictionary* effective = effectiveOptions(document, options, stored);
    Scope scope(*this, document, effective);
    // Held from reading the inputs to writing the frame, so both see the slide in the same state.
    // No batch is made and lastPass is unchanged.
    TPMontageLock lock(document.montage().get());
    const TPCropInputs inputs = tpcrops::readInputs(slide, document, effective);
    const TPCropFrame frame = tpcrops::applyCropToSlide(
        inputs, runGenerator());
    tpcrops::writeFrame(slide, frame);
}

TPRunRandom& TPCropController::runGenerator()
{
    // Returned by reference so that draws advance the owner's generator and later crops continue
    // its sequence.
    return mRunGenerator ? *mRunGenerator : TPAuthoringController::sharedController().runGenerator();
}

void TPCropController::cropBatches(std::vector<std::unique_ptr<Batch>>& batches,
    TPDocument& document, const fnd::Dictionary* options)
{
    TPRunRandom& run = runGenerator();
    PassRecord record;

    // The queued operations point into `batches`: however this pass ends,
    // they have finished before the batches go.
    struct QueueWait {
        fnd::OperationQueue* queue = nullptr;
        void wait()
        {
            if (queue)
                queue->waitUntilAllOperationsAreFinished();
            // Makes the destructor's call do nothing after an explicit wait.
            queue = nullptr;
        }
        ~QueueWait() { wait(); }
    } queued;

    // With three batches, 0 and 1 are queued and 2 stays here; with one, the loop does not run and
    // no queue is made.
    for (size_t i = 0; i + 1 < batches.size(); ++i) {
        Batch* batch = batches[i].get();
        prepareBatch(*batch, document, options);
        // The generator and the inputs must be in place before addOperation, because a worker may
        // start at once and reads them without a lock.
        batch->generator.emplace(run.nextDraw());
        // Set before the operation is added, so an exception from here on still waits for the
        // queued work.
        queued.queue = &queue();
        queued.queue->addOperation([batch] { batch->compute(*batch->generator); });
        record.queuedBatches.push_back(batch->entries.size());
    }
    Batch& last = *batches.back();
    prepareBatch(last, document, options);
    last.compute(run);
    record.callerBatch = last.entries.size();
    // The frames may be read only after this.
    queued.wait();

    {
        TPMontageLock lock(document.montage().get());
        for (const auto& batch : batches)
            applyBatch(*batch, document);
    }
    // Stored only at the end, so a pass that throws leaves the previous record in place.
    mLastPass = std::move(record);
}

void TPCropController::prepareBatch(
    Batch& batch, TPDocument& document, const fnd::Dictionary* options)
{
    // Kept so that applyBatch can tell whether the delegate has changed since the questions.
    batch.delegate = mDelegate;
    if (batch.delegate)
        for (Batch::Entry& entry : batch.entries)
            entry.accepted
                = batch.delegate
                      ->shouldUseDefaultAnimatedPathsForSlide(document, *entry.slide, *entry.effect)
                      .value_or(true);

    // The layer index is written into this copy, which keeps the caller's options unchanged; null
    // options give an empty dictionary to write into.
    const fnd::Ref<fnd::Dictionary> copy = options
        ? fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy())
        : fnd::Dictionary::createMutable();
    std::optional<int64_t> layerSet;
    TPMontageLock lock(document.montage().get());
    for (Batch::Entry& entry : batch.entries) {
        const int64_t layer = layerIndexOf(*entry.effect);
        // An empty `layerSet` differs from any layer, so the first real one is written. Layers 0,
        // 0, 2 cause two writes, not three.
        if (layer != -1 && layer != layerSet) {
            copy->setObject(fnd::Value(layer), fnd::Value(kTPAuthoringLayerIndex));
            layerSet = layer;
        }
        // Refused entries keep default inputs, which compute never reads.
        if (entry.accepted)
            entry.inputs = tpcrops::readInputs(*entry.slide, document, copy.get());
    }
}

void TPCropController::applyBatch(Batch& batch, TPDocument& document)
{
    const bool computed = batch.computed.load(std::memory_order_acquire);
    if (!computed)
        fnd::log("WendlowSlideshow Authoring: a crop batch of %d slides was not computed; they "
                 "keep their framing",
            static_cast<int>(batch.entries.size()));
    // A delegate the host has replaced since the questions is not called.
    TPCropControllerDelegate* delegate = batch.delegate == mDelegate ? batch.delegate : nullptr;
    // Refused slides still go to the delegate when the batch was not computed; only accepted ones
    // depend on the frames.
    for (Batch::Entry& entry : batch.entries) {
        if (entry.accepted) {
            if (computed)
                tpcrops::writeFrame(*entry.slide, entry.frame);
        } else if (delegate) {
            delegate->needsAnimationPathsAppliedForSlide(document, *entry.slide, *entry.effect);
        }
    }
}

TPCropController::PassRecord TPCropController::lastPass() const
{
    std::lock_guard held(TPAuthoringLock());
    return mLastPass;
}

void TPCropController::setMaximumConcurrentBatches(int count)
{
    std::lock_guard held(TPAuthoringLock());
    // Negative counts pass through to the queue unchanged.
    mMaximumConcurrentBatches = count == 0 ? 1 : count;
    // A queue not yet made takes the stored count when queue() creates it.
    if (mQueue)
        mQueue->setMaxConcurrentOperationCount(mMaximumConcurrentBatches);
}

fnd::OperationQueue& TPCropController::queue()
{
    // Takes no lock itself: cropBatches calls it with the authoring lock already held by the
    // public operation.
    if (!mQueue) {
        mQueue = fnd::OperationQueue::create();
        mQueue->setName(fnd::String("TPCropController batches"));
        mQueue->setMaxConcurrentOperationCount(mMaximumConcurrentBatches);
    }
    return *mQueue;
}

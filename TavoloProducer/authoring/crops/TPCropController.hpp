#pragma once
// TPCropController: frames every slide of an authored show with a
// stationary crop or an animated pan-and-zoom ("scale" and "center" paths)
// around its regions of interest. One shared instance serves the process.
// Threads: the caller's. Every public operation takes the authoring lock
// (TPAuthoringLock) first and, where it reads or writes slides, the
// document's montage lock. A pass over a document or containers walks its
// slides into batches (a batch is closed once it holds more than 2000
// slides; one effect's slides are never split); all but the last batch are
// computed in parallel on an operation queue while the calling thread
// computes the last. Each queued batch draws from its own generator, seeded
// with one draw of the run's generator (TPAuthoringController's) on the
// calling thread as the batch is queued, in batch order; the last batch
// draws from the run's generator itself, after those seeds. So one seed
// gives the same crops whatever the number of worker threads, and a pass of
// 2000 slides or fewer draws exactly as one batch on the calling thread.
// The computation is pure (over inputs read beforehand on the calling
// thread); the delegate's questions are asked on the calling thread before
// it, and the slide writes, undo registrations and the delegate's framing
// calls are applied on the calling thread, in slide order, under the
// montage lock, once every batch is done.
// Ownership: the delegate is not retained; the document of an operation is
// retained from its set-up to its clean-up.

#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/OperationQueue.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TPDocument;
class TPEffect;
class TPEffectContainer;
class TPSlide;

/// The host's optional questions; the defaults answer "not implemented".
/// Both are asked on the thread of the operation.
class TPCropControllerDelegate {
public:
    virtual ~TPCropControllerDelegate() = default;
    /// NO takes the slide out of the automatic crop. Asked before any slide
    /// of the pass is written.
    virtual std::optional<bool> shouldUseDefaultAnimatedPathsForSlide(
        TPDocument&, TPSlide&, TPEffect&)
    {
        return std::nullopt;
    }
    /// Asked for each slide taken out, so that the delegate frames it; called
    /// in slide order among the pass's writes, with the montage lock held.
    /// Answers whether the delegate implements the question.
    virtual bool needsAnimationPathsAppliedForSlide(TPDocument&, TPSlide&, TPEffect&)
    {
        return false;
    }
};

class TPCropController {
public:
    static TPCropController& sharedController();
    TPCropController();
    ~TPCropController();
    TPCropController(const TPCropController&) = delete;
    TPCropController& operator=(const TPCropController&) = delete;

    /// Not retained.
    TPCropControllerDelegate* delegate() const noexcept { return mDelegate; }
    void setDelegate(TPCropControllerDelegate* delegate) noexcept { mDelegate = delegate; }

    /// Crops the slides the reconfigure range selects (all when it is empty).
    /// Null options: the document's stored authoring options.
    void cropSlidesInDocument(TPDocument& document, const fnd::Dictionary* options);
    /// Crops every slide of every effect of the containers.
    void applyCropToSlidesInEffectContainers(
        const std::vector<fnd::Ref<TPEffectContainer>>& containers, TPDocument& document,
        const fnd::Dictionary* options);
    /// Crops one slide; the delegate is not asked.
    void applyCropToSlide(TPSlide& slide, TPDocument& document, const fnd::Dictionary* options);

    /// What the last pass over a document or containers did.
    struct PassRecord {
        std::vector<size_t> queuedBatches; ///< slides of each batch handed to the queue, in order
        size_t callerBatch = 0; ///< slides of the batch cropped on the calling thread
    };
    PassRecord lastPass() const;
    /// How many queued batches compute at once: negative, the processors
    /// the process may run on (the default); 0 counts as 1.
    void setMaximumConcurrentBatches(int count);

    /// For the scope's life the crops draw from `generator` (the run generator
    /// of the authoring controller whose operation crops); otherwise from the
    /// shared authoring controller's. Scopes nest.
    class GeneratorScope {
    public:
        GeneratorScope(TPCropController& crops, TPRunRandom& generator)
            : mCrops(crops), mPrevious(std::exchange(crops.mRunGenerator, &generator))
        {
        }
        ~GeneratorScope() { mCrops.mRunGenerator = mPrevious; }
        GeneratorScope(const GeneratorScope&) = delete;
        GeneratorScope& operator=(const GeneratorScope&) = delete;

    private:
        TPCropController& mCrops;
        TPRunRandom* mPrevious;
    };

private:
    struct Batch;
    struct Scope;

    /// Begins an operation: retains the document and, when no option cache
    /// exists, fills one from the options with no layer fixed.
    void setupWithDocument(TPDocument& document, const fnd::Dictionary* options);
    /// Ends it: releases the document; clears the option cache only when
    /// set-up filled it.
    void cleanup();
    /// Crops walked batches: all but the last go to the queue, the last is
    /// computed here; once all are done, each is applied in order.
    void cropBatches(std::vector<std::unique_ptr<Batch>>& batches, TPDocument& document,
        const fnd::Dictionary* options);
    /// The delegate's questions, then each accepted slide's inputs, read
    /// with the options answering for the slide's layer.
    void prepareBatch(Batch& batch, TPDocument& document, const fnd::Dictionary* options);
    /// The writes and the delegate's framing calls, in slide order; the
    /// caller holds the montage lock.
    void applyBatch(Batch& batch, TPDocument& document);
    fnd::OperationQueue& queue();
    TPRunRandom& runGenerator();

    TPCropControllerDelegate* mDelegate = nullptr;
    bool mHasCache = false;
    fnd::Ref<TPDocument> mAuthoredDocument;
    fnd::Ref<fnd::OperationQueue> mQueue; // made on first need
    int mMaximumConcurrentBatches = -1;
    PassRecord mLastPass;
    TPRunRandom* mRunGenerator = nullptr;
};

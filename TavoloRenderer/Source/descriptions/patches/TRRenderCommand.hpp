#pragma once
// The precomputing protocol over a patch tree: before a transition plays,
// the renderer asks whether anything in the transition's tree must be
// computed from the layer images first (and keeps asking after each
// precompute pass), and later tells the tree to drop what it computed. A
// patch that precomputes implements TRRenderCommand; every other patch gets
// the default walk of the free functions: the question goes to each
// subpatch in subpatch order and the first YES answers; the release goes to
// every subpatch. An implementing patch ends the walk.
// Errors: none: NO when no patch asks.
// Ownership: the master (the serializer layer owning the transition) and the
// identifiers are the caller's, used during the call.
// Threads: on the thread that owns the patch tree.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Value.hpp"

namespace fnd {
class Object;
}
namespace qc {
class Patch;
}

/// Implemented by patches that precompute from the layer images.
class TR_EXPORT TRRenderCommand {
public:
    virtual ~TRRenderCommand() = default;
    /// Whether another precompute pass is needed for the transition between
    /// the sublayers `sourceID` and `targetID` of `master`.
    virtual bool needsPrecomputingWithMaster(
        fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID)
        = 0;
    /// Drops every precomputed result.
    virtual void releasePrecomputedStuff() = 0;
};

/// The question from `patch` (see the header comment); NO for a tree in
/// which no patch answers YES.
TR_EXPORT bool TRPatchNeedsPrecomputing(
    qc::Patch& patch, fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID);
/// The release from `patch`.
TR_EXPORT void TRPatchReleasePrecomputedStuff(qc::Patch& patch);

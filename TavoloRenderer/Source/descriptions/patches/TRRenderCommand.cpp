// The default walk of the precomputing protocol.

#include "TavoloRenderer/Source/descriptions/patches/TRRenderCommand.hpp"

#include "qc/Patch.hpp"

// Depth first: an implementer's answer is final for its branch and its own subpatches are not
// asked. With children answering NO, YES, YES, the third is never reached.
bool TRPatchNeedsPrecomputing(
    qc::Patch& patch, fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID)
{
    if (auto* command = dynamic_cast<TRRenderCommand*>(&patch))
        return command->needsPrecomputingWithMaster(master, sourceID, targetID);
    // A copy of the list: an implementer may change the tree while answering.
    std::vector<fnd::Ref<qc::Patch>> subpatches(patch.subpatches().begin(), patch.subpatches().end());
    for (const auto& subpatch : subpatches)
        if (TRPatchNeedsPrecomputing(*subpatch, master, sourceID, targetID))
            return true;
    return false;
}

// Unlike the question, the release does not stop at the first implementer: its siblings are still
// visited, only its own subpatches are left to it.
void TRPatchReleasePrecomputedStuff(qc::Patch& patch)
{
    if (auto* command = dynamic_cast<TRRenderCommand*>(&patch)) {
        command->releasePrecomputedStuff();
        return;
    }
    // Copied for the same reason as above; the references also keep each subpatch alive until its
    // turn.
    std::vector<fnd::Ref<qc::Patch>> subpatches(patch.subpatches().begin(), patch.subpatches().end());
    for (const auto& subpatch : subpatches)
        TRPatchReleasePrecomputedStuff(*subpatch);
}

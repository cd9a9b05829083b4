#pragma once
// DGProofingFilter: soft-proofs an image for an output profile chosen by
// name (`inputProfile`, a profile of the engine's profile list): the image
// is read in the engine's main colour space, passed through the class's
// proofing kernel without colour matching, mapped through a 64³ colour cube
// built from the profile, and tagged with the main space again. An unknown
// profile (or one without soft-proof data) returns the input image.
// The class installs a pass-through kernel in its slot when the slot is
// still empty; a host may compile `kernelSourceCode()` under `kernelName()`
// and fill `kernelStorage()` first. Registered as "DGProofingFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the slot is filled once per process.

#include "ostrite/filters/base/DGFilter.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"

#include <string>

class DGProofingFilter final : public DGFilter {
    FND_CLASS(DGProofingFilter, DGFilter)
    DGProofingFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    /// "ProofingKernel".
    static std::string kernelName();
    /// The class's kernel slot.
    static DGKernelSlot* kernelStorage();
    /// The class's full kernel text, assembled on each call.
    static std::string kernelSourceCode();

    fnd::Value inputImage;
    fnd::Value inputProfile;
};

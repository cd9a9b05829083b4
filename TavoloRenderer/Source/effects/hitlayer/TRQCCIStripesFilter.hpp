#pragma once
// TRQCCIStripesFilter: diagonal stripes of "inputColor1" and "inputColor2",
// "inputWidth" pixels wide, with edges as hard as "inputSharpness" says,
// shifted by "inputPhase" pixels, multiplied into "inputImage" (the formula
// is in resources/TRQCCIStripesFilter.cikernel). Registered under its class
// name; any name given to its constructor makes a stripes filter.
// The kernel is read once per process from the renderer bundle's resource
// "TRQCCIStripesFilter" of type "cikernel"; without it (missing or not
// compiling) the filter passes its input through, logged once.
// Unset colours are white and black, unset numbers 0.
// Errors: as above: without a kernel the input passes through, logged once.
// Threads: registration and the kernel's loading are once per process and
// safe from any thread; an instance as TRCIFilter.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterFamily.hpp"

#include "fnd/ClassInfo.hpp"

class TR_EXPORT TRQCCIStripesFilter final : public TRCIFilter {
    FND_CLASS(TRQCCIStripesFilter, TRCIFilter)
    /// With the process-wide kernel.
    TRQCCIStripesFilter();
    /// With `kernel` (null: no kernel).
    explicit TRQCCIStripesFilter(fnd::Ref<ci::Kernel> kernel);

    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// Registers "TRQCCIStripesFilter" once per process.
    static void registerFilter();
    /// The kernel of the text at `path`; null (logged) when unreadable or not compiling.
    static fnd::Ref<ci::Kernel> kernelFromFile(const fnd::String& path);
    /// The process-wide kernel from the bundle's resource (loaded on first use).
    static fnd::Ref<ci::Kernel> sharedKernel();

private:
    static void describe(fnd::ClassBuilder<TRQCCIStripesFilter>& b);
    fnd::Value inputImage_, inputColor1_, inputColor2_, inputWidth_, inputSharpness_, inputPhase_;
    fnd::Ref<ci::Kernel> kernel_;
};

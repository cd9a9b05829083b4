#pragma once
// DGLevelsFilter: maps colours through a five-point levels curve for the
// combined channels and then one for each of red, green and blue. The two
// curves are evaluated on the processor into a 1024 × 1 lookup table of
// 16-bit RGBA (DGLevelsCurve) that a kernel reads. 41 number inputs:
// `inputMode` (0: levels in a gamma-1.8 encoding; 1: curves in a gamma-2.2
// encoding of linear values) and ten levels per channel suffix "RGB",
// "Red", "Green", "Blue" (`inputBlackSrcRGB`, …, `inputWhiteDstBlue`); a key
// without a suffix addresses the combined channel. `setDefaults` sets mode 1
// although the attributes give 0. Registered as "DGLevelsFilter".
// Ownership: retains its inputs; each output owns its table.
// Threads: one thread at a time per instance; the kernels are compiled once
// per process.

#include "ostrite/filters/base/DGFilter.hpp"

#include <string_view>

class DGLevelsFilter final : public DGFilter {
    FND_CLASS(DGLevelsFilter, DGFilter)
    DGLevelsFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;
    void setDefaults() override;
    /// Sets `key` + "RGB" when that is a level key; otherwise the undefined-key exception.
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    /// The default of a key, by its stem (0 for `inputMode` and unknown keys).
    static double defaultValueForKey(std::string_view key);
    /// Whether the table's sampler gets the extra reference released on the
    /// main thread's run loop 5 seconds later: only on the main thread.
    static bool holdsTableOnCurrentThread();

    fnd::Value inputImage;
    fnd::Value inputMode;
    fnd::Value levels[4][10]; ///< [RGB, Red, Green, Blue][stem]
};

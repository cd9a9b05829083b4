#pragma once
// DGRecoveryFilter: pulls overexposed values back into range with the
// recovery cubic of DGRecoveryCurves (0 → 0, 2^EV → 1), read and computed in
// the colour space `inputColorSpace`. Registered as "DGRecoveryFilter";
// the raw decode stage makes it by that name. At EV 0 the output is the
// input image itself; a negative or non-finite EV is taken as 0.
// Ownership: retains its inputs. Threads: one thread at a time per instance;
// the kernel is compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGRecoveryFilter final : public DGFilter {
    FND_CLASS(DGRecoveryFilter, DGFilter)
    DGRecoveryFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputColorSpace;
    fnd::Value inputRecoveryEV;
    fnd::Value inputRecoveryBreakpoint;
};

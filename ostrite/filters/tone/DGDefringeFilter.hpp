#pragma once
// DGDefringeFilter: suppresses purple colour fringes with one kernel and no
// parameters. Registered as "DGDefringeFilter"; the render pipeline's
// defringe operation makes it by name.
// Ownership: retains its input. Threads: one thread at a time per instance;
// the kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGDefringeFilter final : public DGFilter {
    FND_CLASS(DGDefringeFilter, DGFilter)
    DGDefringeFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
};

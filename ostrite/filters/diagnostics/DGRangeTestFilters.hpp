#pragma once
// Two diagnostic filters that show where an image's values stand:
// DGColorSpaceTestFilter magnifies every colour value a hundredfold (capped
// at 1) so very small values become visible; DGExtendedRangeTestFilter turns
// pixels blue whose smallest channel is below −0.1 and red whose largest is
// above 1.3. Registered as "DGColorSpaceTestFilter" and
// "DGExtendedRangeTestFilter". Neither declares attributes.
// Ownership: retain their input. Threads: one thread at a time per
// instance; each class compiles its kernel once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGColorSpaceTestFilter final : public DGFilter {
    FND_CLASS(DGColorSpaceTestFilter, DGFilter)
    DGColorSpaceTestFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
};

class DGExtendedRangeTestFilter final : public DGFilter {
    FND_CLASS(DGExtendedRangeTestFilter, DGFilter)
    DGExtendedRangeTestFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
};

// The extended range test operation.

#include "ostrite/pipeline/operations/diagnostics/DGExtendedRangeTestOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

// Applies the engine's extended range test filter to an image, using one filter made in the
// constructor and kept by the operation. Whether that filter could be made is decided once, in
// init: create turns a failure into null, so its callers need only check the returned reference.
// The render options play no part in the result.
FND_DEFINE_CLASS(DGExtendedRangeTestOperation)

DGExtendedRangeTestOperation::DGExtendedRangeTestOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_ExtendedRangeTest, "DGExtendedRangeTestOperation");
}

fnd::Ref<DGExtendedRangeTestOperation> DGExtendedRangeTestOperation::create()
{
    auto operation = fnd::make<DGExtendedRangeTestOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGExtendedRangeTestOperation::init()
{
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGExtendedRangeTestOperation::attributes() const
{
    // One dictionary serves all instances. The display name is fixed text, so building it needs no
    // instance.
    static const fnd::Ref<fnd::Dictionary> all = [] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_ExtendedRangeTest) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_ExtendedRangeTest) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value("Extended Range Test") },
        });
    }();
    return all;
}

fnd::Ref<ci::Image> DGExtendedRangeTestOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGExtendedRangeTestOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGExtendedRangeTestOperation>(DGOperation::copy());
    // The cast yields null if the base copy is null or of another class, and that null is what the
    // caller gets.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}

// The colour space test operation.

#include "ostrite/pipeline/operations/diagnostics/DGColorSpaceTestOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

// Wraps one named engine filter as a pipeline step. The constructor makes the filter, and init,
// reached through create, stops before the defaults are set if there is none, so create returns
// either an operation that has its filter or null. processImage then sends the image through that
// filter and ignores the options.
FND_DEFINE_CLASS(DGColorSpaceTestOperation)

DGColorSpaceTestOperation::DGColorSpaceTestOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_ColorSpaceTest, "DGColorSpaceTestOperation");
}

fnd::Ref<DGColorSpaceTestOperation> DGColorSpaceTestOperation::create()
{
    auto operation = fnd::make<DGColorSpaceTestOperation>();
    return operation->init() ? operation : nullptr;
}

bool DGColorSpaceTestOperation::init()
{
    if (!filter_)
        return false;
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGColorSpaceTestOperation::attributes() const
{
    // Built on the first call and shared by all instances; the display name is looked up through
    // the first caller and not again afterwards.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_ColorSpaceTest) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_ColorSpaceTest) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_ColorSpaceTest)) },
        });
    }();
    return all;
}

fnd::Ref<ci::Image> DGColorSpaceTestOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGColorSpaceTestOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGColorSpaceTestOperation>(DGOperation::copy());
    // Gives the copy its own filter, so that changing one operation's filter leaves the other's
    // alone.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}

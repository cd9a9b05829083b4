// The Core Image filter wrapper.

#include "ostrite/pipeline/operations/DGCIWrapperOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"

namespace {

// Passes an image through one wrapped Core Image filter, by way of dgImageThroughFilter, which
// sets and clears the filter's input around the call. The filter and the key can also be read and
// set by name, under the names that inputKeys lists. createWithCIFilter shares the caller's
// filter, while copy duplicates it.
constexpr std::string_view kWrapperName = "DGCIWrapperOperation";

void setUpDGCIWrapperOperationClass(fnd::ClassBuilder<DGCIWrapperOperation>& builder)
{
    // The getter is filterRef, which hands out an owning reference; filter() gives a bare pointer.
    builder.property("filter", &DGCIWrapperOperation::filterRef, &DGCIWrapperOperation::setFilter)
        .property("uniqueKey", &DGCIWrapperOperation::uniqueKey, &DGCIWrapperOperation::setUniqueKey);
}

} // namespace

FND_DEFINE_CLASS(DGCIWrapperOperation, setUpDGCIWrapperOperationClass)

fnd::Ref<DGCIWrapperOperation> DGCIWrapperOperation::createWithCIFilter(
    const fnd::Ref<ci::Filter>& filter, const fnd::String& uniqueKey)
{
    auto operation = fnd::make<DGCIWrapperOperation>();
    operation->filter_ = filter;
    operation->uniqueKey_ = uniqueKey;
    return operation;
}

fnd::Ref<fnd::Dictionary> DGCIWrapperOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = fnd::Dictionary::create({
        { fnd::Value(kDGOperationClassName), fnd::Value(kWrapperName) },
        { fnd::Value(kDGOperationIdentifier), fnd::Value(kWrapperName) },
        { fnd::Value(kDGOperationDisplayName), fnd::Value(kWrapperName) },
    });
    return all;
}

std::vector<fnd::String> DGCIWrapperOperation::inputKeys() const
{
    return { "filter", "uniqueKey" };
}

fnd::Ref<ci::Image> DGCIWrapperOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    // Without a filter the result is null, not the input image.
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGCIWrapperOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGCIWrapperOperation>(DGOperation::copy());
    if (!copied)
        return nullptr;
    // A shared filter would let a new input value on one wrapper show up in the other.
    copied->filter_ = dgCopiedFilter(filter_);
    copied->uniqueKey_ = uniqueKey_;
    return copied;
}

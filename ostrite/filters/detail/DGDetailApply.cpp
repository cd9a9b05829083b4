// Kernel applications with "preserve_format".

#include "ostrite/filters/detail/DGDetailApply.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "fnd/Dictionary.hpp"

// Gathers the optional domain and user info into an options dictionary, adds the format request,
// and applies the kernel with it.
fnd::Ref<ci::Image> DGApplyPreservingFormat(const fnd::Ref<ci::Kernel>& kernel, const std::vector<fnd::Value>& args,
    const fnd::Ref<ci::FilterShape>& definition, const fnd::Value& userInfo)
{
    if (!kernel)
        return nullptr;
    auto options = fnd::Dictionary::createMutable();
    // A null definition leaves its key out of the dictionary instead of storing an empty value;
    // user info is treated alike.
    if (definition)
        options->setObject(fnd::Value(definition), fnd::Value(ci::kCIApplyOptionDefinition));
    if (userInfo.hasValue())
        options->setObject(userInfo, fnd::Value(ci::kCIApplyOptionUserInfo));
    options->setObject(fnd::Value("yes"), fnd::Value(ci::kCIApplyOptionPreserveFormat));
    return ci::Filter::apply(kernel, args, fnd::Value(options));
}

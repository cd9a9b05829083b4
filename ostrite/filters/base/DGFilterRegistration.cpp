// Registration of the engine's filter classes under their registered names
// and their class names.

#include "ostrite/filters/base/DGFilterRegistration.hpp"

// Builds category arrays and class attributes and passes them to the platform's filter registry.
// The header's macros run this code while the library loads: they build the attributes first, then
// register the constructor with them.
fnd::Ref<fnd::Array> DGCategories(std::initializer_list<std::string_view> categories)
{
    std::vector<fnd::Value> values;
    for (auto c : categories)
        values.emplace_back(c);
    return fnd::Array::create(std::move(values));
}

fnd::Ref<fnd::Array> DGStandardCategories()
{
    return DGCategories(
        { ci::kCICategoryColorAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage });
}

fnd::Ref<fnd::Array> DGStandardAndRasterCategories()
{
    return DGCategories({ ci::kCICategoryColorAdjustment, ci::kCICategoryVideo,
        ci::kCICategoryStillImage, ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels });
}

fnd::Ref<fnd::Dictionary> DGClassAttributes(std::string_view displayName, fnd::Ref<fnd::Array> categories)
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value(displayName), fnd::Value(ci::kCIAttributeFilterDisplayName));
    // Null leaves the key out instead of storing an empty entry.
    if (categories)
        d->setObject(fnd::Value(categories), fnd::Value(ci::kCIAttributeFilterCategories));
    return d;
}

void DGRegisterFilter(std::string_view registeredName, std::string_view className,
    ci::FilterConstructor constructor, fnd::Ref<fnd::Dictionary> classAttributes)
{
    // Passes copies, because the alias below may still need both arguments; only that last use
    // moves them.
    ci::registerFilterName(registeredName, constructor, classAttributes);
    // Skipped for equal names, which would otherwise be registered a second time as hidden.
    if (className != registeredName)
        ci::registerHiddenFilterName(className, std::move(constructor), std::move(classAttributes));
}

void DGRegisterUnlistedFilter(std::string_view className, ci::FilterConstructor constructor)
{
    ci::registerHiddenFilterName(className, std::move(constructor), nullptr);
}

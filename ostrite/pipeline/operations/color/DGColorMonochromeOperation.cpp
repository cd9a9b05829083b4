// The colour monochrome operation.

#include "ostrite/pipeline/operations/color/DGColorMonochromeOperation.hpp"

#include "ci/Color.hpp"
#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Tints the image through one filter that is also the only store of colour and intensity. The
// accessors read and write that filter directly, converting between the two colour types, so
// processImage() has no values to hand over first. Creation makes the filter in the constructor
// and then applies the operation's defaults in init(). A copy must get its own filter, or the two
// operations would share their settings.
void setUpDGColorMonochromeOperationClass(fnd::ClassBuilder<DGColorMonochromeOperation>& builder)
{
    builder
        .property(std::string(kDGOperationColorMonochrome_InputColor),
            &DGColorMonochromeOperation::inputColor, &DGColorMonochromeOperation::setInputColor)
        .property(std::string(kDGOperationColorMonochrome_InputIntensity),
            &DGColorMonochromeOperation::inputIntensity,
            &DGColorMonochromeOperation::setInputIntensity);
}

} // namespace

FND_DEFINE_CLASS(DGColorMonochromeOperation, setUpDGColorMonochromeOperationClass)

DGColorMonochromeOperation::DGColorMonochromeOperation()
{
    filter_ = ci::filterWithName("CIColorMonochrome");
    // The lookup can give null, so the accessors below test the filter before they use it.
    if (filter_)
        filter_->setDefaults();
}

fnd::Ref<DGColorMonochromeOperation> DGColorMonochromeOperation::create()
{
    auto operation = fnd::make<DGColorMonochromeOperation>();
    // The result of init() isn't passed on: the operation is returned even when it has no filter.
    operation->init();
    return operation;
}

bool DGColorMonochromeOperation::init()
{
    setDefaults();
    // The defaults are applied either way; the result only tells whether the filter exists.
    return filter_ != nullptr;
}

fnd::Ref<fnd::Dictionary> DGColorMonochromeOperation::attributes() const
{
    // The lambda runs at once, on the first call only, and uses `this` just to look up the display
    // name. No pointer to that first instance is kept, and all instances share the dictionary,
    // including the name in the language found then.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_ColorMonochrome) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_ColorMonochrome) },
            { fnd::Value(kDGOperationDisplayName),
                fnd::Value(localizedStringFor(kDGOperationClassName_ColorMonochrome)) },
            { fnd::Value(kDGOperationColorMonochrome_InputColor),
                fnd::Value(fnd::Dictionary::create({
                    { fnd::Value(kDGAttributeClass), fnd::Value("NSColor") },
                    { fnd::Value(kDGAttributeType), fnd::Value(kDGAttributeTypeScalar) },
                    { fnd::Value(kDGAttributeInterfaceType), fnd::Value(kDGInterfaceColorWell) },
                    { fnd::Value(kDGAttributeDefault),
                        fnd::Value(appkit::Color::colorWithCalibratedRed(0.592, 0.451, 0.306, 1.0)) },
                })) },
            { fnd::Value(kDGOperationColorMonochrome_InputIntensity),
                fnd::Value(fnd::Dictionary::create({
                    { fnd::Value(kDGAttributeClass), fnd::Value("NSNumber") },
                    { fnd::Value(kDGAttributeType), fnd::Value(kDGAttributeTypeScalar) },
                    { fnd::Value(kDGAttributeInterfaceType), fnd::Value(kDGInterfaceSlider) },
                    { fnd::Value(kDGAttributeDefault), fnd::Value(1.0) },
                    { fnd::Value(kDGAttributeIdentity), fnd::Value(0.0) },
                    { fnd::Value(kDGAttributeMin), fnd::Value(0.0) },
                    { fnd::Value(kDGAttributeMax), fnd::Value(1.0) },
                })) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGColorMonochromeOperation::inputKeys() const
{
    return { fnd::String(kDGOperationColorMonochrome_InputColor),
        fnd::String(kDGOperationColorMonochrome_InputIntensity) };
}

fnd::Ref<appkit::Color> DGColorMonochromeOperation::inputColor() const
{
    fnd::Ref<ci::Color> colour
        = filter_ ? filter_->valueForKey(kDGOperationColorMonochrome_InputColor).as<ci::Color>() : nullptr;
    // Covers both a missing filter and a value that is no ci::Color; the caller gets null, not a
    // default colour.
    if (!colour)
        return nullptr;
    return appkit::Color::colorWithCalibratedRed(
        colour->red(), colour->green(), colour->blue(), colour->alpha());
}

void DGColorMonochromeOperation::setInputColor(const fnd::Ref<appkit::Color>& colour)
{
    // A null colour is ignored and the filter keeps the one it has, so the colour can't be cleared
    // this way.
    if (!filter_ || !colour)
        return;
    double r = 0, g = 0, b = 0, a = 0;
    colour->getRed(&r, &g, &b, &a);
    // The filter is changed only if the conversion gives a colour; otherwise the old one stays.
    if (fnd::Ref<ci::Color> converted = ci::Color::colorWithRed(r, g, b, a))
        filter_->setValue(fnd::Value(converted), kDGOperationColorMonochrome_InputColor);
}

double DGColorMonochromeOperation::inputIntensity() const
{
    // Without a filter this reads 0, the identity value in the attributes, not the default of 1.
    return filter_ ? filter_->valueForKey(kDGOperationColorMonochrome_InputIntensity).doubleValue() : 0;
}

void DGColorMonochromeOperation::setInputIntensity(double intensity)
{
    if (filter_)
        filter_->setValue(fnd::Value(intensity), kDGOperationColorMonochrome_InputIntensity);
}

fnd::Ref<ci::Image> DGColorMonochromeOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGColorMonochromeOperation::copy() const
{
    // The base class makes the copy, and the cast gives access to its filter. If the cast fails,
    // the result is null.
    auto copied = fnd::dynamicRefCast<DGColorMonochromeOperation>(DGUpgradeableOperation::copy());
    // With a filter of its own, the copy can be set to intensity 0.3 while the source stays at 1.
    if (copied)
        copied->filter_ = dgCopiedFilter(filter_);
    return copied;
}

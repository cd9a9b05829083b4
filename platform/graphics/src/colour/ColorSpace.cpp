// ColorSpace: named spaces and spaces from ICC data.

#include "cg/ColorSpace.hpp"

#include "fnd/ClassInfo.hpp"
#include "ColourPrivate.hpp"
#include "IccCheck.hpp"

FND_DEFINE_CLASS_NAMED(cg::ColorSpace, "CGColorSpace", nullptr)

namespace cg {

ColorSpace::~ColorSpace() = default;

fnd::Ref<ColorSpace> ColorSpace::createWithName(std::string_view name)
{
    return ColorSpaceFactory::named(name);
}

fnd::Ref<ColorSpace> ColorSpace::createWithICCData(const fnd::Data& icc, fnd::Ref<fnd::Error>* outError)
{
    return ColorSpaceFactory::fromICC(icc, outError);
}

fnd::Ref<ColorSpace> ColorSpace::createDeviceRGB() { return createWithName(kCGColorSpaceSRGB); }
fnd::Ref<ColorSpace> ColorSpace::createDeviceGray() { return createWithName(kCGColorSpaceGenericGray); }
fnd::Ref<ColorSpace> ColorSpace::createDeviceCMYK() { return createWithName(kCGColorSpaceGenericCMYK); }

fnd::Ref<fnd::Data> ColorSpace::copyICCData() const
{
    return fnd::Data::create(icc_->bytes(), icc_->length());
}

ColorSpaceModel ColorSpace::model() const noexcept { return model_; }
size_t ColorSpace::numberOfComponents() const noexcept { return components_; }
fnd::String ColorSpace::name() const { return name_; }
fnd::String ColorSpace::descriptionText() const { return descriptionText_; }
bool ColorSpace::isLinear() const noexcept { return linear_; }
bool ColorSpace::isExtendedRange() const noexcept { return extended_; }

bool ColorSpace::isEqual(const ColorSpace& other) const noexcept
{
    if (this == &other)
        return true;
    // Named spaces carry distinct description texts, so byte equality never
    // confuses two of them, while a space made from a named space's ICC data
    // equals it, whenever either was made (the header's date and profile ID
    // do not count).
    const auto& mine = icc_->vector();
    const auto& theirs = other.icc_->vector();
    return hash_ == other.hash_ && icc::sameProfile(mine.data(), mine.size(), theirs.data(), theirs.size());
}

bool ColorSpace::isEqual(const fnd::Object& other) const
{
    auto* space = dynamic_cast<const ColorSpace*>(&other);
    return space && isEqual(*space);
}

size_t ColorSpace::hash() const { return hash_; }

} // namespace cg

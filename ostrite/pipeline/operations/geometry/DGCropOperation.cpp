// The crop operation.

#include "ostrite/pipeline/operations/geometry/DGCropOperation.hpp"

#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"
#include "ostrite/pipeline/operations/detail/LegacyArchive.hpp"
#include "ostrite/pipeline/operations/geometry/DGGeometryOperationKeys.hpp"

#include <cmath>
#include <limits>

namespace {

// Holds a crop rectangle as four 32-bit integers and hands it out as one rectangle, while images
// pass through unchanged. Edits of the whole rectangle go through setCropRect, which announces the
// four inputs together; a change of the master's size is scaled, clamped and sent the same way.
// Settings arrive in two forms, told apart by the operation identifier: with it the base class
// reads them, without it the rectangle is taken from an archived vector under this key. That
// legacy path writes the fields directly, with no announcements.
constexpr std::string_view kLegacyCropSettingsKey = "CICrop-Settings";

void setUpDGCropOperationClass(fnd::ClassBuilder<DGCropOperation>& builder)
{
    builder
        .property(std::string(kDGOperationCrop_InputXOrigin), &DGCropOperation::inputXOrigin,
            &DGCropOperation::setInputXOrigin)
        .property(std::string(kDGOperationCrop_InputYOrigin), &DGCropOperation::inputYOrigin,
            &DGCropOperation::setInputYOrigin)
        .property(std::string(kDGOperationCrop_InputWidth), &DGCropOperation::inputWidth,
            &DGCropOperation::setInputWidth)
        .property(std::string(kDGOperationCrop_InputHeight), &DGCropOperation::inputHeight,
            &DGCropOperation::setInputHeight);
}

// The four inputs differ only in their minimum: origins may be negative, sizes start at 0. The
// maximum is the largest value the 32-bit fields can hold.
fnd::Value cropAttributes(int64_t minimum)
{
    return dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeInteger) },
        { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceCustomView) },
        { kDGAttributeCustomViewIdentifier, fnd::Value("DGCropCustomView") },
        { kDGAttributeDefault, fnd::Value(0) }, { kDGAttributeIdentity, fnd::Value(0) },
        { kDGAttributeMin, fnd::Value(minimum) },
        { kDGAttributeMax, fnd::Value(int64_t(std::numeric_limits<int32_t>::max())) } });
}

// A legacy vector component rounded as the stored crop was, within 32 bits.
int32_t legacyCropField(double value, bool up)
{
    // Origins are rounded down and sizes up: 10.7 as an origin gives 10, and 99.2 as a width gives
    // 100.
    const double rounded = up ? std::ceil(value) : std::floor(value);
    // NaN and infinities become 0 here, before the clamp, which would turn an infinity into a
    // limit and let NaN reach the integer cast.
    if (!std::isfinite(rounded))
        return 0;
    // Clamping is done in double because casting an out-of-range double to an integer is
    // undefined; 3000000000 becomes 2147483647.
    return static_cast<int32_t>(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
        double(std::numeric_limits<int32_t>::max())));
}

} // namespace

FND_DEFINE_CLASS(DGCropOperation, setUpDGCropOperationClass)

fnd::Ref<DGCropOperation> DGCropOperation::create()
{
    auto operation = fnd::make<DGCropOperation>();
    // The result can be ignored, since init of this class returns true in all cases.
    operation->init();
    return operation;
}

bool DGCropOperation::init()
{
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGCropOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        const int64_t anyOrigin = std::numeric_limits<int32_t>::min();
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_Crop) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_Crop) },
            { fnd::Value(kDGOperationDisplayName), fnd::Value(localizedStringFor(kDGOperationClassName_Crop)) },
            { fnd::Value(kDGOperationCrop_InputXOrigin), cropAttributes(anyOrigin) },
            { fnd::Value(kDGOperationCrop_InputYOrigin), cropAttributes(anyOrigin) },
            { fnd::Value(kDGOperationCrop_InputWidth), cropAttributes(0) },
            { fnd::Value(kDGOperationCrop_InputHeight), cropAttributes(0) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGCropOperation::inputKeys() const
{
    return { fnd::String(kDGOperationCrop_InputXOrigin), fnd::String(kDGOperationCrop_InputYOrigin),
        fnd::String(kDGOperationCrop_InputWidth), fnd::String(kDGOperationCrop_InputHeight) };
}

fnd::Ref<DGCustomViewController> DGCropOperation::controllerForCustomViewIdentifier(const fnd::String&)
{
    // The identifier plays no part in the choice. The class is looked up by name, so this code
    // needs no link to it, and the cast gives null if the instance is of another type.
    return fnd::dynamicRefCast<DGCustomViewController>(
        fnd::ClassRegistry::shared().createInstance("KMCropViewController"));
}

DGRect_st DGCropOperation::cropRect() const
{
    // The signed sizes become unsigned here, so this relies on width_ and height_ being 0 or more.
    return DGRect_st { { x_, y_ }, { static_cast<uint32_t>(width_), static_cast<uint32_t>(height_) } };
}

void DGCropOperation::setCropRect(const DGRect_st& rect)
{
    // Must be paired with endInteractiveChange below; an early return added in between would leave
    // the change open.
    startInteractiveChange();
    // All four announcements come before the first write, while the old values are still in place.
    // Their counterparts follow the last write, so a listener told of one input already sees the
    // complete new rectangle.
    for (std::string_view key : { kDGOperationCrop_InputXOrigin, kDGOperationCrop_InputYOrigin,
             kDGOperationCrop_InputWidth, kDGOperationCrop_InputHeight })
        willChangeValueForKey(key);
    x_ = static_cast<int32_t>(rect.origin.x);
    y_ = static_cast<int32_t>(rect.origin.y);
    width_ = static_cast<int32_t>(rect.size.width);
    height_ = static_cast<int32_t>(rect.size.height);
    for (std::string_view key : { kDGOperationCrop_InputXOrigin, kDGOperationCrop_InputYOrigin,
             kDGOperationCrop_InputWidth, kDGOperationCrop_InputHeight })
        didChangeValueForKey(key);
    endInteractiveChange();
}

void DGCropOperation::masterRectChangedFromRect(const DGRect_st& from, const DGRect_st& to)
{
    // Zero sizes are refused because they are divisors below. Equal rectangles return early, so no
    // change is announced for them.
    if (from == to || from.size.width == 0 || from.size.height == 0)
        return;
    // Converting before dividing keeps the fraction: from width 4000 to 2000 gives 0.5, where
    // integer division would give 0. With both factors at 0.5, a crop at (400, 200) of 1000 by 800
    // becomes (200, 100) of 500 by 400.
    const float sx = static_cast<float>(to.size.width) / static_cast<float>(from.size.width);
    const float sy = static_cast<float>(to.size.height) / static_cast<float>(from.size.height);
    DGRect_st scaled = DGRectMultiplyFloatXY(cropRect(), sx, sy);
    // Only the size of the new master matters; the bounds start at (0, 0) whatever the origin of
    // to.
    setCropRect(DGRectClampRect(scaled, DGRect_st { { 0, 0 }, to.size }));
}

void DGCropOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    if (dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue()) {
        DGOperation::applySettingsDictionary(dictionary);
        return;
    }
    // Legacy: the platform crop filter's archived rectangle; without one the crop is all zero.
    x_ = y_ = width_ = height_ = 0;
    fnd::Ref<fnd::Data> data = dictionary->objectForKey(fnd::Value(kLegacyCropSettingsKey)).asData();
    // A missing archive is carried on as null through this step and the next, leaving the zeros
    // set above.
    fnd::Ref<fnd::Dictionary> values
        = data ? dgDecodeLegacyArchive(*data, className(), fnd::String(kLegacyCropSettingsKey)) : nullptr;
    fnd::Ref<ci::Vector> rectangle = values ? values->objectForKey(fnd::Value("inputRectangle")).as<ci::Vector>() : nullptr;
    if (rectangle) {
        x_ = legacyCropField(rectangle->valueAtIndex(0), false);
        y_ = legacyCropField(rectangle->valueAtIndex(1), false);
        // Negative sizes become 0, which cropRect needs for its unsigned cast. A vector of (10.7,
        // 20.2, 99.3, -5) ends as 10, 20, 100, 0.
        width_ = std::max(0, legacyCropField(rectangle->valueAtIndex(2), true));
        height_ = std::max(0, legacyCropField(rectangle->valueAtIndex(3), true));
    } else if (values) {
        // Logged only when the archive was decoded but had no usable vector; a dictionary with no
        // archive is not reported here.
        fnd::log("%s: legacy \"%s\" holds no rectangle; the crop is empty", className(), kLegacyCropSettingsKey);
    }
    fnd::Value enabled = dictionary->objectForKey(fnd::Value(kDGLegacyOperationIsEnabledKey));
    // A missing flag, or one that is not a number, disables the crop.
    setEnabled(enabled.isNumber() && enabled.boolValue());
}

// The version-2 chain of role filters in slot order, set from the RAW dictionary.

#include "fnd/Log.hpp"
#include "platform/imageio/src/rawfilters/RawFilterBase.hpp"
#include "platform/imageio/src/rawfilters/RawFilters.hpp"

namespace iio::rawfilters {

void registerRAWFilters()
{
    // Registration happens at load (static initialisers of the filter files).
}

fnd::Ref<fnd::Array> makeRAWFilters(const fnd::Dictionary& raw)
{
    auto filters = fnd::Array::createMutable(std::size(kRAWRoleNames));
    for (auto role : kRAWRoleNames) {
        auto f = ci::filterWithName(role);
        if (!f) {
            fnd::log("RAW filter \"%s\" is not registered", role);
            // A role that can't be made is left out, so the array may be shorter than
            // kRAWRoleNames and a position in it is then not a slot number.
            continue;
        }
        // Defaults go in first; set later, they would overwrite the values taken from the
        // dictionary.
        f->setDefaults();
        if (role == "RAWConvert") {
            // If "wx" or "wy" is not a number, rawPairOf rejects the pair and RAWConvert balances
            // to D65.
            f->setValue(fnd::Value(fnd::Array::create({ raw.objectForKey(fnd::Value("wx")),
                            raw.objectForKey(fnd::Value("wy")) })),
                "inputNeutral");
            f->setValue(raw.objectForKey(fnd::Value("_cameraMatrix")), "inputCameraMatrix");
            f->setValue(raw.objectForKey(fnd::Value("_asShotNeutral")), "inputCameraNeutral");
        } else if (role == "RAWAdjustExposureAndBias") {
            f->setValue(raw.objectForKey(fnd::Value("_baselineExposure")), "inputBaselineExposure");
        } else if (role == "RAWAdjustColorTRC") {
            f->setValue(raw.objectForKey(fnd::Value("bamt")), "inputBoostAmount");
            f->setValue(raw.objectForKey(fnd::Value("bphamt")), "inputBoostPreserveHueAmount");
        } else if (role == "RAWTemperatureAdjust") {
            // Version 2 makes this filter pass its input through, as RAWConvert has already
            // balanced the white. The white point set next has an effect only if the version is
            // lowered below 2.
            f->setValue(fnd::Value(2), "inputVersion");
            f->setValue(fnd::Value(ci::Vector::vectorWithXY(
                            raw.objectForKey(fnd::Value("wx")).doubleValue(),
                            raw.objectForKey(fnd::Value("wy")).doubleValue())),
                "inputWhitePoint");
        } else if (role == "RAWGamutMapping") {
            // The dictionary without "filters" (it would hold this chain).
            auto copy = fnd::dynamicRefCast<fnd::Dictionary>(raw.mutableCopy());
            // Without this, a dictionary that already has a chain would be held by a filter of the
            // new one. The filter keeps a copy, so keys set on `raw` afterwards don't reach it.
            copy->removeObjectForKey(fnd::Value("filters"));
            f->setValue(fnd::Value(copy), "inputRAWDictionary");
        }
        // Roles without a branch above, such as RAWAdjustColors, are added with their defaults.
        filters->addObject(fnd::Value(f));
    }
    return filters;
}

void addRAWFilters(fnd::Dictionary& raw)
{
    // The chain is built before the key is set, so a second call replaces the old chain with one
    // made from the current values.
    raw.setObject(fnd::Value(makeRAWFilters(raw)), fnd::Value("filters"));
}

} // namespace iio::rawfilters

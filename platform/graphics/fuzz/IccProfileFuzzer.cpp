// Fuzzes ICC profile data: a colour space from the bytes, its model, component
// count, name and digest, and a transform of a few pixels to sRGB.

#include "cg/ColorSpace.hpp"
#include "cg/ColorTransform.hpp"
#include "cs/Profile.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bytes = fnd::Data::create(data, size);
    fnd::Ref<fnd::Error> error;
    auto space = cg::ColorSpace::createWithICCData(*bytes, &error);
    if (!space)
        return 0;
    (void)space->model();
    (void)space->numberOfComponents();
    (void)space->name();
    if (auto profile = cs::Profile::openData(*bytes)) {
        (void)profile->name();
        (void)profile->md5Digest();
    }
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    if (auto transform = cg::ColorTransform::create(*space, *srgb, cg::kCGRenderingIntentPerceptual, false)) {
        float pixels[4 * 4] = { 0, 0, 0, 1, 1, 1, 1, 1, 0.25f, 0.5f, 0.75f, 0.5f, 0.1f, 0.9f, 0.3f, 0 };
        transform->convert(pixels, pixels, 4);
    }
    return 0;
}

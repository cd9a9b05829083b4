// Pixel formats by name, and the indexed colour spaces.

#include "qc/PixelFormat.hpp"

#include "cg/ColorSpace.hpp"
#include "cs/Profile.hpp"
#include "fnd/Data.hpp"
#include "gl/Context.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"

#include <mutex>

namespace qc {

namespace {

// One constant table holds the pixel formats, and lookups by name or kind scan it and hand out
// pointers or references into it, which stay valid for the whole run. From an entry follow the
// context check and the default colour space. The indexed colour spaces stand apart from the
// table; one of them is built from a generated ICC profile on first use.
constexpr PixelFormat kPixelFormats[] = {
    { PixelFormat::Kind::ARGB8, "ARGB8", 4, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8 },
    { PixelFormat::Kind::BGRA8, "BGRA8", 4, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV },
    { PixelFormat::Kind::RGBA8, "RGBA8", 4, 1, GL_RGBA, GL_UNSIGNED_BYTE },
    { PixelFormat::Kind::RGBA16, "RGBA16", 8, 2, GL_RGBA, GL_UNSIGNED_SHORT },
    { PixelFormat::Kind::RGBAf, "RGBAf", 16, 4, GL_RGBA, GL_FLOAT },
    { PixelFormat::Kind::XRGB8, "XRGB8", 4, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8 },
    { PixelFormat::Kind::I8, "I8", 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE },
};

// RGB with the sRGB primaries (D50-adapted colorants, as in the sRGB
// profile) and a pure 1.8 power curve.
fnd::Ref<cg::ColorSpace> makeGamma18Space()
{
    const cs::XYZ white { 0.9642, 1.0, 0.8249 };
    const cs::XYZ black { 0, 0, 0 };
    const cs::XYZ red { 0.4360, 0.2225, 0.0139 };
    const cs::XYZ green { 0.3851, 0.7169, 0.0971 };
    const cs::XYZ blue { 0.1431, 0.0606, 0.7139 };
    // The gamma is in 8.8 fixed point, rounded to nearest: 1.8 * 256 + 0.5 = 461.3, stored as 461.
    const uint16_t gamma18 = uint16_t(1.8 * 256 + 0.5);
    auto profile = cs::Profile::createRGB(white, black, red, green, blue, gamma18, "sRGB primaries, gamma 1.8");
    if (!profile)
        return nullptr;
    auto data = profile->copyData();
    return data ? cg::ColorSpace::createWithICCData(*data) : nullptr;
}

} // namespace

const PixelFormat* PixelFormat::named(std::string_view name) noexcept
{
    for (const auto& f : kPixelFormats)
        if (f.name() == name)
            return &f;
    return nullptr;
}

const PixelFormat& PixelFormat::get(Kind kind) noexcept
{
    for (const auto& f : kPixelFormats)
        if (f.kind() == kind)
            return f;
    // An unknown kind falls back to BGRA8 by position, so reordering the table changes the
    // fallback.
    return kPixelFormats[1];
}

bool PixelFormat::isSupportedOnContext(const Context& context) const
{
    // One-byte components pass on any context. Wider ones, RGBA16 included, need an OpenGL context
    // with one of the two extensions below.
    if (bytesPerComponent_ == 1)
        return true;
    auto* gl = dynamic_cast<const OpenGLContext*>(&context);
    if (!gl)
        return false;
    const auto& extensions = gl->CGLContextObj().info().extensions;
    return extensions.count("GL_ARB_texture_float") > 0 || extensions.count("GL_ARB_half_float_pixel") > 0;
}

fnd::Ref<cg::ColorSpace> PixelFormat::defaultColorSpace() const
{
    if (kind_ == Kind::I8)
        return cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericGray);
    return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
}

fnd::Ref<cg::ColorSpace> QCGetIndexedColorSpace(int index)
{
    if (index == 2)
        return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    if (index == 8) {
        // The profile is built once, and a null result is kept too. The reference lives on the
        // heap and is never deleted, so no destructor runs for it at exit.
        static std::once_flag once;
        static fnd::Ref<cg::ColorSpace>* space = nullptr;
        std::call_once(once, [] { space = new fnd::Ref<cg::ColorSpace>(makeGamma18Space()); });
        return *space;
    }
    return nullptr;
}

} // namespace qc

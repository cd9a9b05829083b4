// Colour worlds and the conversion of pixel buffers between colour spaces.

#include "ostrite/core/color/DGColourWorld.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"

#include <cstring>
#include <vector>

// Converts pixel buffers between colour spaces and decides whether a space can serve as a drawing
// target. A conversion checks both buffers, then branches on the source's bits per component:
// 8-bit pixels are drawn as an image into a bitmap context over the destination buffer, 16-bit
// ones go through a temporary colour world built from the two spaces' profiles. Both ways take the
// rendering intent from the destination space. The target tests turn the graphics space into a
// profile and judge that; a space that fails is replaced by the working space.
fnd::Ref<cs::Profile> CreateCMProfileFromCGColorSpace(const cg::ColorSpace* space)
{
    // The device spaces of the graphics library are already the generic gray,
    // sRGB and generic CMYK spaces, and every space carries its ICC data.
    if (!space)
        return nullptr;
    return cs::Profile::forColorSpace(*space);
}

// Output, colour-space and display profiles pass on their class alone. A profile of another class
// is tried out: the answer is whether a world from sRGB into it can be built. Null answers false.
bool CanUseCMProfileAsDestination(const cs::Profile* profile)
{
    if (!profile)
        return false;
    const cs::FourCharCode profileClass = profile->profileClass();
    if (profileClass == cs::kCMOutputClass || profileClass == cs::kCMColorSpaceClass
        || profileClass == cs::kCMDisplayClass)
        return true;
    fnd::Ref<cs::Profile> system = cs::Profile::defaultProfile(cs::DefaultProfile::SRGB);
    if (!system)
        return false;
    // The order matters: sRGB leads into the connection space, and the profile under test leads
    // out of it, which is the direction a destination is used in.
    const cs::ProfileSetEntry entries[] = {
        { system, cs::kCMPerceptual, cs::kDeviceToPCS },
        { fnd::Ref<cs::Profile>::retain(const_cast<cs::Profile*>(profile)), cs::kCMPerceptual, cs::kPCSToDevice },
    };
    return bool(cs::ColorWorld::create(entries, cs::kCMBestQualityFlags));
}

// A null space gives a null profile, which the profile test answers with false.
bool CanUseCGColorSpaceAsDestination(const cg::ColorSpace* space)
{
    fnd::Ref<cs::Profile> profile = CreateCMProfileFromCGColorSpace(space);
    return CanUseCMProfileAsDestination(profile.get());
}

fnd::Ref<cg::ColorSpace> SafeTargetColorSpaceForSourceColorSpace(const cg::ColorSpace* space)
{
    if (space && CanUseCGColorSpaceAsDestination(space))
        return fnd::Ref<cg::ColorSpace>::retain(const_cast<cg::ColorSpace*>(space));
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpace();
    // The caller gets a reference of its own, because `working` gives up the engine space when
    // this function returns.
    return fnd::Ref<cg::ColorSpace>::retain(working->CGColorSpaceRef());
}

DGColourWorld* DGColourWorldForColourSpaces(const DGColorSpace* source, const DGColorSpace* destination)
{
    if (!source || !destination)
        return nullptr;
    fnd::Ref<cs::Profile> sourceProfile = CreateCMProfileFromCGColorSpace(source->CGColorSpaceRef());
    fnd::Ref<cs::Profile> destinationProfile = CreateCMProfileFromCGColorSpace(destination->CGColorSpaceRef());
    if (!sourceProfile || !destinationProfile)
        return nullptr;
    uint32_t flags = cs::kCMBestQualityFlags;
    if (destination->blackPointCompensation())
        flags |= cs::kCMBlackPointCompensation;
    // One intent serves both entries, so the source space's own intent plays no part.
    const int32_t intent = destination->colorSyncIntent();
    std::vector<cs::ProfileSetEntry> set = {
        { sourceProfile, intent, cs::kDeviceToPCS },
        { destinationProfile, intent, cs::kPCSToDevice },
    };
    // The set is passed without a move here, since the record below still takes it over.
    fnd::Ref<cs::ColorWorld> world = cs::ColorWorld::create(set, flags);
    if (!world)
        return nullptr;
    return new DGColourWorld { std::move(world), std::move(set), source, destination, std::move(sourceProfile),
        std::move(destinationProfile) };
}

void DGDestroyColourWorld(DGColourWorld* world) { delete world; }

namespace {

// Also guards the per-format tables: a format outside the open range between kDGFormatNil and
// kDGFormatCount must not be used as an index. Empty images are refused too.
bool imageDataIsUsable(const DGImageData& data)
{
    return data.buffer && data.size.width && data.size.height && data.format > kDGFormatNil
        && data.format < kDGFormatCount;
}

int convertDrawn8Bit(const DGImageData& source, const DGImageData& destination, const DGColorSpace& sourceSpace,
    const DGColorSpace& destinationSpace)
{
    if (!DGFormatIsSupportedByCoreGraphics(source.format) || !DGFormatIsSupportedByCoreGraphics(destination.format))
        return 0;
    // A wrapped product would make the copy shorter than the image it has to back. For example,
    // 4096 bytes per row and 3000 rows give 12288000 bytes.
    uint64_t length = 0;
    if (__builtin_mul_overflow(uint64_t(source.rowBytes), source.size.height, &length))
        return 0;
    // A private copy of the source: the destination may be the same buffer and
    // is cleared before the draw, so that the draw replaces its pixels.
    auto bytes = fnd::Data::create(source.buffer, size_t(length));
    fnd::Ref<cg::DataProvider> provider = cg::DataProvider::createWithData(bytes);
    const uint32_t sourceBits = DGBitsPerComponentsPtr[source.format];
    // The draw matches with the image's intent: the destination's.
    fnd::Ref<cg::Image> image = cg::Image::create(source.size.width, source.size.height, sourceBits,
        DGFormatBytesPerPixel(source.format) * 8, source.rowBytes,
        fnd::Ref<cg::ColorSpace>::retain(sourceSpace.CGColorSpaceRef()), DGFormatAlphaInfoPtr[source.format],
        provider, nullptr, false, cg::ColorRenderingIntent(destinationSpace.intent()));
    if (!image)
        return 0;
    fnd::Ref<cg::Context> context = cg::Context::createBitmap(destination.buffer, destination.size.width,
        destination.size.height, DGBitsPerComponentsPtr[destination.format], destination.rowBytes,
        fnd::Ref<cg::ColorSpace>::retain(destinationSpace.CGColorSpaceRef()),
        DGFormatAlphaInfoPtr[destination.format]);
    if (!context)
        return 0;
    // The rectangle has the source's size, so the image is drawn at its own pixel dimensions and
    // is not stretched to the destination's.
    const cg::Rect whole { { 0, 0 }, { double(source.size.width), double(source.size.height) } };
    context->clearRect(whole);
    return context->drawImage(whole, *image) ? 1 : 0;
}

int convertMatched16Bit(const DGImageData& source, const DGImageData& destination, const DGColorSpace& sourceSpace,
    const DGColorSpace& destinationSpace)
{
    // Three 16-bit components take 6 bytes, giving 48; four take 8 bytes, giving 64. Other layouts
    // are refused before a world is built.
    const uint32_t bitsPerPixel = DGFormatBytesPerPixel(source.format) * 8;
    if (bitsPerPixel != 48 && bitsPerPixel != 64)
        return 0;
    DGColourWorld* world = DGColourWorldForColourSpaces(&sourceSpace, &destinationSpace);
    if (!world)
        return 0;
    const cs::Bitmap from { source.buffer, size_t(source.size.width), size_t(source.size.height), source.rowBytes,
        bitsPerPixel, DGCMColorSpacesPtr[source.format] };
    const cs::Bitmap to { destination.buffer, size_t(destination.size.width), size_t(destination.size.height),
        destination.rowBytes, DGFormatBytesPerPixel(destination.format) * 8, DGCMColorSpacesPtr[destination.format] };
    // The result is held in a local so that the world can be freed on success and failure alike.
    const bool matched = world->world->matchBitmap(from, to);
    DGDestroyColourWorld(world);
    return matched ? 1 : 0;
}

} // namespace

int DGConvertColorSpaceImageData(const DGImageData* source, const DGImageData* destination,
    const DGColorSpace* sourceSpace, const DGColorSpace* destinationSpace)
{
    if (!source || !destination || !sourceSpace || !destinationSpace || !imageDataIsUsable(*source)
        || !imageDataIsUsable(*destination))
        return 0;
    // The source's depth alone picks the way; the format was range-checked above, before it
    // indexes the table.
    switch (DGBitsPerComponentsPtr[source->format]) {
    case 8: return convertDrawn8Bit(*source, *destination, *sourceSpace, *destinationSpace);
    case 16: return convertMatched16Bit(*source, *destination, *sourceSpace, *destinationSpace);
    default: return 0;
    }
}

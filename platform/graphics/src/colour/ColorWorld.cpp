// cs::ColorWorld: profile sets turned into engine transforms, bitmap matching
// and the CMYK -> RGB row conversions; the soft-proof texture of a profile.

#include "cs/ColorWorld.hpp"

#include "ColourPrivate.hpp"
#include "LcmsSupport.hpp"
#include "ProfileImpl.hpp"

#include "fnd/ClassInfo.hpp"

#include <bit>
#include <cstring>
#include <map>

// Turns an ordered set of colour profiles into one engine chain and runs pixels through it.
// create() checks the tag pattern, opens a handle for each step and builds a float transform as a
// test; matchBitmap() and the two CMYK converters then fetch a transform for their own pixel
// formats and run it row by row or over one flat run. The transforms share a cache in Impl, filled
// on demand under its mutex, while the chain itself is only filled during create(). The soft-proof
// texture is built on the same path, with a colour grid as the bitmap.
FND_DEFINE_CLASS_NAMED(cs::ColorWorld, "ColorSyncTransform", nullptr)

namespace cs {

// The chain, intents and blackPoint vectors run in parallel: create() pushes one element to each
// per engine step, and the engine reads all three with the chain's length. They must not change
// once a transform exists, because the cache key holds only the pixel formats.
struct ColorWorld::Impl {
    std::vector<cg::lcms::ProfileHandle> chain; // engine order: device -> PCS -> device ...
    std::vector<cmsUInt32Number> intents;
    std::vector<cmsBool> blackPoint;
    cmsUInt32Number flags = 0;
    FourCharCode sourceSpace = 0;
    FourCharCode destinationSpace = 0;
    mutable std::mutex mutex;
    // Keyed by input and output format. A world used for both CMYK 8 to RGB 8 and CMYK 8 to RGBA 8
    // holds two entries here, plus the float one made by create().
    mutable std::map<std::pair<cmsUInt32Number, cmsUInt32Number>, cg::lcms::TransformHandle> transforms;

    /// The engine transform for a pair of pixel formats, made on first use.
    cmsHTRANSFORM transformFor(cmsUInt32Number in, cmsUInt32Number out) const
    {
        // The lock is held through the build, so two threads asking for the same pair get one
        // transform instead of building it twice. The process-wide colour mutex is taken inside
        // this one; code that takes both must keep that order to avoid a deadlock.
        std::lock_guard lock(mutex);
        auto key = std::make_pair(in, out);
        if (auto it = transforms.find(key); it != transforms.end())
            return it->second.get();
        std::vector<cmsHPROFILE> handles;
        for (const auto& p : chain)
            handles.push_back(p.get());
        // One adaptation state per profile; 1.0 means full adaptation to the white point, which
        // matters for the absolute colorimetric intent.
        std::vector<cmsFloat64Number> adaptation(handles.size(), 1.0);
        cmsHTRANSFORM made;
        {
            std::lock_guard colour(cg::colourMutex());
            made = cmsCreateExtendedTransform(cg::lcms::context(), cmsUInt32Number(handles.size()), handles.data(),
                const_cast<cmsBool*>(blackPoint.data()), const_cast<cmsUInt32Number*>(intents.data()),
                adaptation.data(), nullptr, 0, in, out, flags);
        }
        // A failure is not cached, so the next call with this pair tries again. The recorded
        // message is drained here so that it cannot be mistaken for the cause of a later error on
        // this thread.
        if (!made) {
            cg::lcms::takeLastError();
            return nullptr;
        }
        // The raw pointer stays valid for the life of the world: entries are never erased, and a
        // map does not move its nodes when others are added.
        return transforms.emplace(key, cg::lcms::TransformHandle(made)).first->second.get();
    }
};

namespace {

struct WorldBitmapFormat {
    uint32_t space;
    size_t bitsPerPixel;
    cmsUInt32Number format;
    bool hasAlpha;
};

constexpr cmsUInt32Number worldNative16(cmsUInt32Number format) noexcept
{
    // The 16-bit codes are little-endian; swap on a big-endian host.
    return std::endian::native == std::endian::little ? format : (format | ENDIAN16_SH(1));
}

// Looks up the engine layout for a bitmap space. The result points into a static table and needs
// no release; a space outside the table gives null, which matchBitmap() reports as false.
const WorldBitmapFormat* worldFormatOf(uint32_t space) noexcept
{
    static const WorldBitmapFormat formats[] = {
        { kCMRGB16LSpace, 48, worldNative16(TYPE_RGB_16), false },
        { kCMRGBA16LSpace, 64, worldNative16(TYPE_RGBA_16), true },
        { kCMCMYK16LSpace, 64, worldNative16(TYPE_CMYK_16), false },
        { kCMCMYK8Space, 32, TYPE_CMYK_8, false },
        { kCMRGB8Space, 24, TYPE_RGB_8, false },
        { kCMRGBA8Space, 32, TYPE_RGBA_8, true },
    };
    for (const auto& f : formats)
        if (f.space == space)
            return &f;
    return nullptr;
}

bool worldBitmapFits(const Bitmap& b, const WorldBitmapFormat& f) noexcept
{
    // The width limit exists because the engine takes its pixel count as 32 bits.
    if (!b.data || b.width == 0 || b.height == 0 || b.bitsPerPixel != f.bitsPerPixel || b.width > UINT32_MAX)
        return false;
    // The products are formed in 128 bits so that huge dimensions cannot wrap and pass the test. A
    // 100 pixel wide RGBA 16 bitmap needs 100 * 8 = 800 bytes, so a rowBytes of 800 or more fits
    // and 799 does not.
    const unsigned __int128 row = (unsigned __int128)b.width * (f.bitsPerPixel / 8);
    return row <= b.rowBytes && (unsigned __int128)b.rowBytes * b.height <= SIZE_MAX;
}

fnd::Ref<fnd::Error> worldError(std::string_view text)
{
    return cg::colourError(kCMProfileError, text);
}

} // namespace

ColorWorld::ColorWorld() : impl_(std::make_unique<Impl>()) { }
ColorWorld::~ColorWorld() = default;

fnd::Ref<ColorWorld> ColorWorld::create(std::span<const ProfileSetEntry> entries, uint32_t flags,
    fnd::Ref<fnd::Error>* outError)
{
    // Only two shapes are accepted, and the order of the tags counts: device to PCS then PCS to
    // device, or the same pair with one PCS to PCS entry between them.
    const bool twoProfiles = entries.size() == 2 && entries[0].transformTag == kDeviceToPCS
        && entries[1].transformTag == kPCSToDevice;
    const bool softProof = entries.size() == 3 && entries[0].transformTag == kDeviceToPCS
        && entries[1].transformTag == kPCSToPCS && entries[2].transformTag == kPCSToDevice;
    if (!twoProfiles && !softProof) {
        fnd::Error::fill(outError, worldError("a colour world needs the profile tags 1, 2 or 1, 3, 2"));
        return nullptr;
    }
    auto world = fnd::Ref<ColorWorld>::adopt(new ColorWorld());
    Impl& impl = *world->impl_;
    const bool bpc = (flags & kCMBlackPointCompensation) != 0;
    // NOCACHE turns off the engine's one-pixel cache, as the same transform may be run by several
    // threads at once. COPY_ALPHA makes the engine carry alpha over from source to destination,
    // which it otherwise leaves unwritten.
    cmsUInt32Number engineFlags = cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;
    if ((flags & 0x00FF0000) == kCMBestQualityFlags)
        engineFlags |= cmsFLAGS_HIGHRESPRECALC;
    impl.flags = engineFlags;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ProfileSetEntry& entry = entries[i];
        if (!entry.profile || entry.intent < kUseProfileIntent || entry.intent > kCMAbsoluteColorimetric) {
            fnd::Error::fill(outError, worldError("a colour world entry lacks a profile or has an unknown intent"));
            return nullptr;
        }
        // The proofed profile is entered twice: from the connection space to its
        // device values and back.
        const int uses = entry.transformTag == kPCSToPCS ? 2 : 1;
        // Two entries give a chain of two handles, a soft proof one of four: source, proof, proof,
        // destination. Each use opens a handle of its own, since every ProfileHandle closes what
        // it holds.
        for (int use = 0; use < uses; ++use) {
            cg::lcms::ProfileHandle handle = detail::openCopy(*entry.profile);
            if (!handle) {
                fnd::Error::fill(outError, worldError("a profile of the colour world cannot be opened"));
                return nullptr;
            }
            // The intent is resolved against this handle before the handle is moved into the
            // chain, because a request for the profile's own intent reads the profile header.
            impl.intents.push_back(cg::lcms::engineIntent(entry.intent, handle.get()));
            impl.blackPoint.push_back(bpc);
            impl.chain.push_back(std::move(handle));
        }
    }
    // Only the outer profiles decide what callers feed in and get out; a proofed profile in the
    // middle does not show in either space.
    impl.sourceSpace = entries.front().profile->dataColorSpace();
    impl.destinationSpace = entries.back().profile->dataColorSpace();
    // Build the float form once now, so that a world that cannot exist fails here.
    auto floatFormat = [](FourCharCode space) -> cmsUInt32Number {
        switch (space) {
        case kCMRGBData: return TYPE_RGB_FLT;
        case kCMGrayData: return TYPE_GRAY_FLT;
        case kCMCMYKData: return TYPE_CMYK_FLT;
        default: return TYPE_Lab_FLT;
        }
    };
    // The float transform stays in the cache afterwards. Success here does not promise every later
    // format pair: one whose channels do not suit these spaces still fails in transformFor().
    if (!impl.transformFor(floatFormat(impl.sourceSpace), floatFormat(impl.destinationSpace))) {
        fnd::Error::fill(outError, worldError("the colour world cannot be built from these profiles"));
        return nullptr;
    }
    return world;
}

fnd::Ref<ColorWorld> ColorWorld::createForSpaces(const cg::ColorSpace& source, const cg::ColorSpace& destination,
    int32_t intent, bool blackPointCompensation, fnd::Ref<fnd::Error>* outError)
{
    // The second profile is made only if the first succeeded, so outError keeps the first failure
    // and a single test of the destination covers both.
    fnd::Ref<Profile> from = Profile::forColorSpace(source, outError);
    fnd::Ref<Profile> to = from ? Profile::forColorSpace(destination, outError) : nullptr;
    if (!to)
        return nullptr;
    const ProfileSetEntry entries[2] = { { from, intent, kDeviceToPCS }, { to, intent, kPCSToDevice } };
    return create(entries, kCMBestQualityFlags | (blackPointCompensation ? kCMBlackPointCompensation : 0), outError);
}

bool ColorWorld::matchBitmap(const Bitmap& source, const Bitmap& destination) const
{
    const WorldBitmapFormat* in = worldFormatOf(source.space);
    const WorldBitmapFormat* out = worldFormatOf(destination.space);
    if (!in || !out || !worldBitmapFits(source, *in) || !worldBitmapFits(destination, *out)
        || source.width != destination.width || source.height != destination.height)
        return false;
    // The engine reads and writes front to back, so a wider output pixel would overwrite source
    // pixels not yet read: going from 4 to 8 bytes, writing pixel 0 destroys pixel 1. Differing
    // row strides would let one row run over another in the same way.
    if (source.data == destination.data && (in->bitsPerPixel != out->bitsPerPixel || source.rowBytes != destination.rowBytes))
        return false; // in place needs the same pixel size
    cmsHTRANSFORM transform = impl_->transformFor(in->format, out->format);
    if (!transform)
        return false;
    // Rows are converted one at a time because each bitmap has its own stride; padding after the
    // last pixel of a row is neither read nor written.
    for (size_t y = 0; y < source.height; ++y) {
        const auto* from = static_cast<const uint8_t*>(source.data) + y * source.rowBytes;
        auto* to = static_cast<uint8_t*>(destination.data) + y * destination.rowBytes;
        cmsDoTransform(transform, from, to, cmsUInt32Number(source.width));
    }
    return true;
}

// Converts a packed run of pixels. Null pointers fail even when count is 0. A world that does not
// go from CMYK to RGB also returns false, as the engine refuses formats that do not match the end
// profiles.
bool ColorWorld::convertCMYK8ToRGB8(const uint8_t* cmyk, uint8_t* rgb, size_t count, size_t rgbChannels) const
{
    if (!cmyk || !rgb || (rgbChannels != 3 && rgbChannels != 4) || count > UINT32_MAX)
        return false;
    cmsHTRANSFORM transform = impl_->transformFor(TYPE_CMYK_8, rgbChannels == 3 ? TYPE_RGB_8 : TYPE_RGBA_8);
    if (!transform)
        return false;
    cmsDoTransform(transform, cmyk, rgb, cmsUInt32Number(count));
    // CMYK input has no alpha to copy, so the fourth byte of each pixel is set to opaque here.
    if (rgbChannels == 4)
        for (size_t i = 0; i < count; ++i)
            rgb[i * 4 + 3] = 0xFF;
    return true;
}

// The 16-bit twin of the function above. Samples are uint16_t values in host order, and count is
// in pixels: 10 pixels read 40 values and write 30 or 40.
bool ColorWorld::convertCMYK16ToRGB16(const uint16_t* cmyk, uint16_t* rgb, size_t count, size_t rgbChannels) const
{
    if (!cmyk || !rgb || (rgbChannels != 3 && rgbChannels != 4) || count > UINT32_MAX)
        return false;
    cmsHTRANSFORM transform = impl_->transformFor(TYPE_CMYK_16, rgbChannels == 3 ? TYPE_RGB_16 : TYPE_RGBA_16);
    if (!transform)
        return false;
    cmsDoTransform(transform, cmyk, rgb, cmsUInt32Number(count));
    if (rgbChannels == 4)
        for (size_t i = 0; i < count; ++i)
            rgb[i * 4 + 3] = 0xFFFF;
    return true;
}

FourCharCode ColorWorld::sourceSpace() const noexcept { return impl_->sourceSpace; }
FourCharCode ColorWorld::destinationSpace() const noexcept { return impl_->destinationSpace; }

fnd::Ref<fnd::Data> Profile::dataForSoftproofTexture(size_t gridSize) const
{
    // Two points per axis is the least that spans 0 to 255, and it keeps the divisor n - 1 below
    // from being zero. The upper bound limits the result to 256 * 256 * 256 * 16 bytes, which is
    // 256 MiB.
    if (gridSize < 2 || gridSize > 256)
        return nullptr;
    fnd::Ref<cg::ColorSpace> mainSpace = cg::ColorSpace::createWithName(cg::kCGColorSpaceMainDisplay);
    fnd::Ref<Profile> mainProfile = mainSpace ? Profile::forColorSpace(*mainSpace) : nullptr;
    if (!mainProfile)
        return nullptr;
    // Display to this profile and back to the display: the result shows display colours as this
    // profile would reproduce them.
    const ProfileSetEntry entries[3] = {
        { mainProfile, kUseProfileIntent, kDeviceToPCS },
        { fnd::Ref<Profile>::retain(const_cast<Profile*>(this)), kUseProfileIntent, kPCSToPCS },
        { mainProfile, kUseProfileIntent, kPCSToDevice },
    };
    fnd::Ref<ColorWorld> world = ColorWorld::create(entries, kCMBestQualityFlags);
    if (!world)
        return nullptr;
    const size_t n = gridSize;
    const size_t entriesCount = n * n * n;
    std::vector<uint8_t> grid(entriesCount * 4);
    // Red varies fastest and blue slowest, so the entry for (r, g, b) lies at index r + n * (g + n
    // * b).
    for (size_t b = 0, i = 0; b < n; ++b)
        for (size_t g = 0; g < n; ++g)
            for (size_t r = 0; r < n; ++r, ++i) {
                // Adding half the divisor rounds to nearest. With n = 33, r = 1 gives (255 + 16) /
                // 32 = 8, and r = 32 gives 8176 / 32 = 255, so the ends of the range are exact.
                grid[i * 4 + 0] = uint8_t((r * 255 + (n - 1) / 2) / (n - 1));
                grid[i * 4 + 1] = uint8_t((g * 255 + (n - 1) / 2) / (n - 1));
                grid[i * 4 + 2] = uint8_t((b * 255 + (n - 1) / 2) / (n - 1));
                grid[i * 4 + 3] = 0xFF;
            }
    // The cube is passed as a bitmap one row high, and its converted values are read back from
    // grid below.
    const Bitmap bitmap = { grid.data(), entriesCount, 1, entriesCount * 4, 32, kCMRGBA8Space };
    if (!world->matchBitmap(bitmap))
        return nullptr;
    std::vector<uint8_t> floats(entriesCount * 4 * sizeof(float));
    for (size_t i = 0; i < entriesCount * 4; ++i) {
        const float v = float(grid[i]) / 255.0f;
        std::memcpy(floats.data() + i * sizeof(float), &v, sizeof v);
    }
    return fnd::Data::create(std::move(floats));
}

// The digests are computed once, on the first call, and the order of the names fixes which index
// belongs to which space. A space or profile that cannot be made leaves its slot value-initialised
// without disturbing the others.
const std::array<Digest, 4>& commonProfileDigests()
{
    static const std::array<Digest, 4> digests = [] {
        std::array<Digest, 4> made {};
        const std::string_view names[4] = { cg::kCGColorSpaceSRGB, cg::kCGColorSpaceAdobeRGB1998,
            cg::kCGColorSpaceGenericGray, cg::kCGColorSpaceGenericCMYK };
        for (size_t i = 0; i < 4; ++i) {
            fnd::Ref<cg::ColorSpace> space = cg::ColorSpace::createWithName(names[i]);
            fnd::Ref<Profile> profile = space ? Profile::forColorSpace(*space) : nullptr;
            if (profile)
                made[i] = profile->md5Digest();
        }
        return made;
    }();
    return digests;
}

} // namespace cs

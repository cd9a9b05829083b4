// The settings functions over the media library's atom containers, the
// in-memory probe and the sample-description and metadata writes.

#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Log.hpp"
#include "media/AtomContainer.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Media.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"
#include "media/MovieError.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using media::AtomContainer;
using media::fourCC;

constexpr uint32_t kVide = fourCC("vide");
constexpr uint32_t kWdth = fourCC("wdth");
constexpr uint32_t kHegt = fourCC("hegt");
constexpr uint32_t kTprl = fourCC("tprl");
constexpr uint32_t kSptl = fourCC("sptl");
constexpr uint32_t kClap = fourCC("clap");
// The offsets set the least record sizes: a 4-byte value at 4 needs 8 bytes, one at 10 needs 14.
constexpr size_t kFrameRateOffset = 4;
constexpr size_t kSpatialQualityOffset = 10;
// The largest picture side the settings and the probe take.
constexpr double kMaximumSide = 16384;

// Gives null both for absent settings and for bytes that do not parse, so callers need one test.
fnd::Ref<AtomContainer> parse(const fnd::Data* settings)
{
    if (!settings)
        return nullptr;
    return AtomContainer::createWithBytes(std::span(settings->bytes(), settings->length()));
}

// Looks only at the child with ID 1, the ID replaceChild also writes.
std::optional<std::vector<uint8_t>> childData(const AtomContainer& container, media::AtomRef parent, uint32_t type)
{
    const media::AtomRef atom = container.findChildByID(parent, type, 1);
    return atom == media::kNoAtom ? std::nullopt : container.atomData(atom);
}

void putBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // The copy does not grow the vector: offset + 4 must not exceed its size, which the caller has
    // to ensure beforehand.
    const auto be = media::bigEndian32(value);
    std::copy(be.begin(), be.end(), bytes.begin() + std::ptrdiff_t(offset));
}

// A side rounded half away from zero as a 16-bit integer; nothing when it is
// not finite or does not fit.
std::optional<uint16_t> storedSide(double side)
{
    // The range is tested before the conversion, so the rounded value fits 16 bits. For example
    // 1079.5 is stored as 1080, while 16384.2 is refused rather than rounded down.
    if (!std::isfinite(side) || side < 0 || side > kMaximumSide)
        return std::nullopt;
    return uint16_t(std::lround(side));
}

// Whether the frame-rate and spatial-quality records, where present, are
// long enough to be read and written.
bool recordsAreWhole(const AtomContainer& container, media::AtomRef vide)
{
    const auto tprl = childData(container, vide, kTprl);
    const auto sptl = childData(container, vide, kSptl);
    return !(tprl && tprl->size() < kFrameRateOffset + 4) && !(sptl && sptl->size() < kSpatialQualityOffset + 4);
}

void replaceChild(AtomContainer& container, media::AtomRef parent, uint32_t type, uint16_t side)
{
    // The old atom goes first, so the new one can take over ID 1 and later lookups find the new
    // side.
    const media::AtomRef old = container.findChildByID(parent, type, 1);
    if (old != media::kNoAtom)
        container.removeAtom(old);
    // The side is stored as 16.16 fixed point: 1920 becomes 0x07800000.
    container.insertChild(parent, type, 1, 0, media::bigEndian32(uint32_t(side) << 16));
}

// The shared adjustment; nil when the size cannot be stored or a record is short.
fnd::Ref<fnd::Data> adjust(AtomContainer& container, fnd::Size size, float framesPerSecond,
    const fnd::Dictionary* trackAttributes)
{
    // Settings without a video atom have no place for size or rate; they are handed back
    // unadjusted, and the size is not even checked.
    const media::AtomRef vide = container.findChildByID(media::kRootAtom, kVide, 1);
    if (vide == media::kNoAtom)
        return container.data();
    // Every record is checked before anything is changed: settings that the
    // analysis would refuse are never handed on.
    if (!recordsAreWhole(container, vide)) {
        fnd::log("Export settings: a record of the settings is short\n");
        return nullptr;
    }
    // Both sides are converted before either is stored, so a bad height cannot leave a new width
    // behind.
    const auto width = storedSide(size.width);
    const auto height = storedSide(size.height);
    if (!width || !height) {
        fnd::log("Export settings: the size %g x %g cannot be stored\n", size.width, size.height);
        return nullptr;
    }
    replaceChild(container, vide, kWdth, *width);
    replaceChild(container, vide, kHegt, *height);
    // A rate record is updated only where one exists; none is added. The whole record is read,
    // four bytes are replaced and it is written back, which keeps its other bytes.
    if (const media::AtomRef tprl = container.findChildByID(vide, kTprl, 1); tprl != media::kNoAtom) {
        auto data = container.atomData(tprl).value_or(std::vector<uint8_t>());
        putBigEndian32(data, kFrameRateOffset, te::frameRateFixed(framesPerSecond));
        container.setAtomData(tprl, data);
    }
    const fnd::Value quality = trackAttributes ? trackAttributes->objectForKey(fnd::Value(media::QTAddImageCodecQuality))
                                               : fnd::Value();
    // Without a numeric quality among the attributes, the settings keep the quality they came
    // with.
    if (const media::AtomRef sptl = container.findChildByID(vide, kSptl, 1); sptl != media::kNoAtom && quality.isNumber()) {
        auto data = container.atomData(sptl).value_or(std::vector<uint8_t>());
        putBigEndian32(data, kSpatialQualityOffset, uint32_t(quality.unsignedIntegerValue()));
        container.setAtomData(sptl, data);
    }
    return container.data();
}

} // namespace

namespace te {

uint32_t gammaFixed(float gamma) noexcept
{
    // Computed in double, then cut off rather than rounded: 2.2 gives 144179.2 and is stored as
    // 144179.
    const double fixed = double(gamma) * 65536.0;
    // NaN, zero and negative values all become 0, since converting NaN or a negative number below
    // to an unsigned integer would not be defined.
    if (std::isnan(fixed) || fixed <= 0)
        return 0;
    // Clamping keeps the top bit clear and the conversion in range: 40000 would give 2621440000
    // and is stored as 0x7FFFFFFF.
    return fixed >= 2147483648.0 ? 0x7FFFFFFFu : uint32_t(fixed);
}

// Same scheme for rates: 25 becomes 0x00190000, and 29.97 gives 1964113.92, stored as 1964113.
uint32_t frameRateFixed(double framesPerSecond) noexcept
{
    const double fixed = framesPerSecond * 65536.0;
    if (std::isnan(fixed) || fixed <= 0)
        return 0;
    return fixed >= 2147483647.0 ? 0x7FFFFFFFu : uint32_t(fixed);
}

} // namespace te

// Reads rate, quality and aperture out of the settings. Any output pointer may be null, and an
// output whose record is absent stays as it was, so callers must set their defaults beforehand.
// False means settings that do not parse or a short record, and then nothing has been written.
bool AnalyzeExportSettings(const fnd::Data* settings, double* frameRate, fnd::Dictionary* movieAttributes,
    fnd::Dictionary* trackAttributes)
{
    const auto container = parse(settings);
    if (!container)
        return false;
    const media::AtomRef vide = container->findChildByID(media::kRootAtom, kVide, 1);
    // Settings without video are valid; the answer is true with the outputs untouched.
    if (vide == media::kNoAtom)
        return true;
    const auto tprl = childData(*container, vide, kTprl);
    const auto sptl = childData(*container, vide, kSptl);
    const auto clap = childData(*container, vide, kClap);
    // Every record is checked before anything is written.
    if (!recordsAreWhole(*container, vide))
        return false;
    if (tprl && frameRate) {
        const uint32_t fixed = *media::readBigEndian32(*tprl, kFrameRateOffset);
        // The upper half holds whole frames, the lower half the fraction: 0x00178000 reads as 23 +
        // 32768/65536 = 23.5. A stored zero is reported as 30.
        const float rate = float(fixed >> 16) + float(fixed & 0xFFFF) / 65536.0f;
        *frameRate = rate == 0.0f ? 30.0 : double(rate);
    }
    if (sptl && trackAttributes) {
        const uint32_t quality = *media::readBigEndian32(*sptl, kSpatialQualityOffset);
        // Zero is treated as no quality given, so the key is left out; adjust then keeps the
        // stored value when these attributes come back to it.
        if (quality != 0)
            trackAttributes->setObject(fnd::Value(int64_t(quality)), fnd::Value(media::QTAddImageCodecQuality));
    }
    // The emptiness test must come first, as the first byte is read next; a non-zero byte switches
    // the aperture attributes on.
    if (clap && !clap->empty() && (*clap)[0] != 0) {
        if (trackAttributes)
            trackAttributes->setObject(fnd::Value(true), fnd::Value(QTTrackHasApertureModeDimensionsAttribute));
        if (movieAttributes) {
            movieAttributes->setObject(fnd::Value(true), fnd::Value(QTMovieHasApertureModeDimensionsAttribute));
            movieAttributes->setObject(fnd::Value(media::QTMovieApertureModeClean), fnd::Value(media::QTMovieApertureModeAttribute));
        }
    }
    return true;
}

// Starts from the preset file when a path is given, otherwise from the default settings of a
// matching exporter component, and passes either through adjust. The write options matter only in
// the second case. A preset that cannot be read gives null; there is no fallback to a component.
fnd::Ref<fnd::Data> BuildExportSettings(const fnd::String& presetPath, fnd::Size size, float framesPerSecond,
    const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackAttributes)
{
    fnd::Ref<AtomContainer> container;
    if (!presetPath.isEmpty()) {
        const auto preset = fnd::Data::dataWithContentsOfFile(presetPath);
        container = parse(preset.get());
        if (!container) {
            fnd::log("Export settings: the preset \"%s\" cannot be read as settings\n", presetPath);
            return nullptr;
        }
    } else {
        const auto number = [&](std::string_view key) {
            const fnd::Value value = writeToFileOptions ? writeToFileOptions->objectForKey(fnd::Value(key)) : fnd::Value();
            // An absent or non-numeric option counts as 0 in the search.
            return value.isNumber() ? uint32_t(value.integerValue()) : 0u;
        };
        const auto exporter = media::MovieExporter::find(media::kMovieExportComponentType, number(media::QTMovieExportType),
            number(media::QTMovieExportManufacturer), media::kMovieExportCanExportFiles, media::kMovieExportCanExportFiles);
        // No matching exporter gives null without a log entry.
        if (!exporter)
            return nullptr;
        const auto bytes = exporter->settingsAsAtomContainer();
        container = AtomContainer::createWithBytes(bytes);
        if (!container)
            return nullptr;
    }
    return adjust(*container, size, framesPerSecond, trackAttributes);
}

// Takes the same path through adjust as BuildExportSettings, but starts from settings the caller
// already has. It edits a parsed container and returns new data, so a refusal leaves the caller's
// settings as they were.
fnd::Ref<fnd::Data> ConfigureExportSettings(const fnd::Data* settings, fnd::Size size, float framesPerSecond,
    const fnd::Dictionary*, const fnd::Dictionary* trackAttributes)
{
    const auto container = parse(settings);
    if (!container)
        return nullptr;
    return adjust(*container, size, framesPerSecond, trackAttributes);
}

// Finds out what colours an export produces by doing a tiny one: it writes a zero-filled frame to
// a movie in memory with the given attributes, reads that movie back and takes the colour data
// from its last track. True means the round trip worked, not that colour data was found, so
// callers must initialise both outputs.
bool CopyColorSpaceAndColorInfoForSizeAndOptions(fnd::Size size, const fnd::Dictionary* exportAttributes,
    const fnd::Dictionary* imageAttributes, fnd::Ref<cg::ColorSpace>* colorSpace,
    NCLCColorInfoImageDescriptionExtension* colorInfo, fnd::Ref<fnd::Error>* outError)
{
    const auto fail = [&](fnd::String reason) {
        fnd::Error::fill(outError, fnd::Error::create(fnd::String(media::kMovieErrorDomain), media::kMovieErrorBadArgument,
            fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(reason) } })));
        return false;
    };
    // The negated form refuses NaN as well. It has to precede the integer conversions and the
    // allocation, which it limits to 16384 x 16384 x 4 bytes, or 1 GiB.
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kMaximumSide && size.height <= kMaximumSide))
        return fail("The probe size is not a picture size");
    if (!exportAttributes)
        return fail("The probe has no export attributes");
    const int width = int(size.width);
    const int height = int(size.height);
    const size_t rowBytes = size_t(size.width * 4);
    std::vector<uint8_t> pixels(rowBytes * size_t(height), 0);
    auto probe = media::Movie::createEditable(600);
    // The image only points into the pixel buffer, which must therefore outlive the addImage call.
    const media::FrameImage image { pixels.data(), width, height, rowBytes, false };
    if (!probe->addImage(image, media::makeMovieTime(60, 600), imageAttributes, outError))
        return false;
    const auto written = probe->writeToData(exportAttributes, outError);
    if (!written)
        return false;
    // The written bytes are parsed afresh, so the values below come from the finished movie and
    // not from the editable one.
    const auto reread = media::Movie::createWithData(*written, outError);
    if (!reread)
        return false;
    const auto tracks = reread->trackObjects();
    if (tracks.empty())
        return true;
    const auto mediaOfLast = tracks.back()->media();
    if (!mediaOfLast)
        return true;
    if (colorInfo) {
        const auto bytes = mediaOfLast->imageDescriptionProperty(0, fourCC("nclc"));
        if (bytes) {
            // A property of another size or type is ignored and the caller's value stays.
            if (const auto info = NCLCColorInfoImageDescriptionExtension::fromBytes(*bytes))
                *colorInfo = *info;
        }
    }
    if (colorSpace) {
        // Assigned only when there is a colour space, so a null never replaces what the caller
        // holds.
        if (auto space = mediaOfLast->colorSpace())
            *colorSpace = std::move(space);
    }
    return true;
}

// Writes the gamma into the first image description of the last video track and changes no other
// track; a movie without video stays as it is.
void SetMovieColorInfo(media::Movie& movie, const NCLCColorInfoImageDescriptionExtension*, float gamma)
{
    const auto tracks = movie.trackObjects();
    // Walks from the back and returns at the first video track met, skipping tracks without media.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        const auto trackMedia = (*it)->media();
        if (!trackMedia || trackMedia->mediaType() != media::QTMediaTypeVideo)
            continue;
        const auto bytes = media::bigEndian32(te::gammaFixed(gamma));
        trackMedia->setImageDescriptionProperty(0, fourCC("gama"), bytes);
        return;
    }
}

void AddMetaDataToMovie(media::Movie& movie, const fnd::String& version)
{
    // The identifier and the version are joined into one value: version "7" gives the identifier
    // followed by ".version_7".
    const std::string value = std::string(kTEExporterBundleIdentifier) + ".version_" + version.str();
    movie.addMetadataItem("mdta", fnd::String(kTEAuthoringSoftwareMetadataKey), fnd::String(value));
}

// Export settings bytes, the quality tables, presets and the exporter components.

#include "media/ExportSettings.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS(media::MovieExporter)

namespace media {
namespace {

constexpr AtomType kVide = fourCC("vide"), kWdth = fourCC("wdth"), kHegt = fourCC("hegt"), kTprl = fourCC("tprl"),
                   kSptl = fourCC("sptl"), kClap = fourCC("clap");

// Stores the value big-endian. The vector must already reach at + 4 bytes, as nothing is grown or
// checked here.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

// Converts to 16.16 by truncation: 29.97 × 65536 = 1964113.92 is stored as 1964113 and reads back
// as about 29.96999. The negated test sends NaN to 0 along with zero and negatives; values from
// 32768 up are held at 0x7FFFFFFF.
uint32_t toFixed(double value)
{
    if (!(value > 0))
        return 0;
    const double fixed = value * 65536.0;
    return fixed >= 2147483647.0 ? 0x7FFFFFFFu : uint32_t(fixed);
}

// Linear interpolation over a table of (x, y) corners.
double interpolate(std::span<const std::pair<double, double>> table, double x)
{
    // Values outside the table take the nearest end's result. The table must not be empty, and its
    // x values must rise strictly, or the division below could be by zero.
    if (x <= table.front().first)
        return table.front().second;
    for (size_t i = 1; i < table.size(); ++i)
        if (x <= table[i].first) {
            const auto [x0, y0] = table[i - 1];
            const auto [x1, y1] = table[i];
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
        }
    return table.back().second;
}

} // namespace

// Absent fields keep their defaults, while a field that is present but too short rejects the whole
// input. Longer fields are accepted and their extra bytes ignored.
std::optional<ExportSettings> ExportSettings::fromBytes(std::span<const uint8_t> bytes)
{
    auto c = AtomContainer::createWithBytes(bytes);
    if (!c)
        return std::nullopt;
    ExportSettings s;
    const AtomRef vide = c->findChildByID(kRootAtom, kVide, 1);
    // A container without this atom is valid and yields plain defaults, unlike bytes that do not
    // parse at all.
    if (vide == kNoAtom)
        return s;
    const auto field = [&](AtomType type) { return c->atomData(c->findChildByID(vide, type, 1)); };
    if (auto w = field(kWdth)) {
        if (w->size() < 4)
            return std::nullopt;
        // Sizes are 16.16 fixed point: 0x05000000 / 65536 = 1280.
        s.width = *readBigEndian32(*w) / 65536.0;
    }
    if (auto h = field(kHegt)) {
        if (h->size() < 4)
            return std::nullopt;
        s.height = *readBigEndian32(*h) / 65536.0;
    }
    if (auto t = field(kTprl)) {
        // Three 32-bit values: quality at 0, the 16.16 rate at 4, the key interval at 8.
        if (t->size() < 12)
            return std::nullopt;
        s.temporalQuality = *readBigEndian32(*t, 0);
        s.frameRate = *readBigEndian32(*t, 4) / 65536.0;
        s.keyFrameRate = *readBigEndian32(*t, 8);
    }
    if (auto p = field(kSptl)) {
        // Two 32-bit values, a 16-bit depth at 8 and a 32-bit quality at 10 make 14 bytes, with no
        // padding after the depth.
        if (p->size() < 14)
            return std::nullopt;
        s.codecType = *readBigEndian32(*p, 0);
        s.codecComponent = *readBigEndian32(*p, 4);
        s.depth = *readBigEndian16(*p, 8);
        s.spatialQuality = *readBigEndian32(*p, 10);
    }
    if (auto a = field(kClap)) {
        if (a->empty())
            return std::nullopt;
        s.cleanAperture = (*a)[0] != 0;
    }
    return s;
}

// Writes the same layout that fromBytes reads; an offset or size changed in one must change in the
// other. Sizes and the frame rate lose whatever lies below 1/65536.
std::vector<uint8_t> ExportSettings::toBytes() const
{
    auto c = AtomContainer::create();
    const AtomRef vide = c->insertChild(kRootAtom, kVide, 1, 0);
    c->insertChild(vide, kWdth, 1, 0, bigEndian32(toFixed(width)));
    c->insertChild(vide, kHegt, 1, 0, bigEndian32(toFixed(height)));
    std::vector<uint8_t> tprl(12);
    put32(tprl, 0, temporalQuality);
    put32(tprl, 4, toFixed(frameRate));
    put32(tprl, 8, keyFrameRate);
    c->insertChild(vide, kTprl, 1, 0, tprl);
    std::vector<uint8_t> sptl(14);
    put32(sptl, 0, codecType);
    put32(sptl, 4, codecComponent);
    sptl[8] = uint8_t(depth >> 8);
    sptl[9] = uint8_t(depth);
    put32(sptl, 10, spatialQuality);
    c->insertChild(vide, kSptl, 1, 0, sptl);
    c->insertChild(vide, kClap, 1, 0, std::vector<uint8_t> { uint8_t(cleanAperture ? 1 : 0) });
    return c->bytes();
}

double crfForSpatialQuality(uint32_t quality) noexcept
{
    if (quality >= 1024)
        return 0;
    // A lower result means better pictures. Quality 640 lies halfway between 512 and 768, giving
    // 23 + (20 − 23) × 128 / 256 = 21.5.
    static constexpr std::pair<double, double> table[] = { { 0, 30 }, { 256, 26 }, { 512, 23 }, { 768, 20 }, { 1023, 16 } };
    return interpolate(table, quality);
}

// Unlike the other two quality scales this one moves in steps: 767 still gives "veryfast" and 768
// gives "fast". Slower presets compress better at the cost of time.
std::string_view presetForTemporalQuality(uint32_t quality) noexcept
{
    if (quality >= 1023)
        return "medium";
    if (quality >= 768)
        return "fast";
    if (quality >= 512)
        return "veryfast";
    return "ultrafast";
}

int jpegQualityForCodecQuality(uint32_t quality) noexcept
{
    static constexpr std::pair<double, double> table[] = { { 0, 25 }, { 256, 50 }, { 512, 75 }, { 768, 90 }, { 1023, 97 },
        { 1024, 100 } };
    // Quality 640 gives 75 + 15 × 128 / 256 = 82.5, which rounds to 83. Anything above 1024 counts
    // as 1024, so the result stays within 25 to 100.
    return int(std::lround(interpolate(table, std::min<uint32_t>(quality, 1024))));
}

std::optional<std::vector<uint8_t>> exportPresetBytes(std::string_view name)
{
    if (name != kPresetMPEG4H264)
        return std::nullopt;
    // Only the codec and the two qualities are set, which the tables above turn into a rate factor
    // of 20 and "veryfast"; size and frame rate keep their defaults.
    ExportSettings s;
    s.codecType = kCodecTypeH264;
    s.spatialQuality = 768;
    s.temporalQuality = 512;
    return s.toBytes();
}

// These defaults apply when an export is given no settings bytes: a rate factor of 23 and
// "veryfast".
MovieExporter::MovieExporter(uint32_t type) : type_(type)
{
    settings_.codecType = kCodecTypeH264;
    settings_.spatialQuality = 512;
    settings_.temporalQuality = 512;
}

// Manufacturer 0 matches any. Of the flags only the bits in flagsMask are compared, and each must
// equal this exporter's: a mask of 0 accepts any flags, while asking for a capability other than
// exporting files returns null.
fnd::Ref<MovieExporter> MovieExporter::find(uint32_t componentType, uint32_t subtype, uint32_t manufacturer,
    uint32_t flags, uint32_t flagsMask)
{
    static constexpr uint32_t kTypes[] = { kExportTypeMPEG4, kExportTypeMovie, kExportTypeDevicePhone,
        kExportTypeDeviceTablet, kExportTypeDeviceTV, kExportTypeDevicePlayer };
    if (componentType != kMovieExportComponentType || (manufacturer != 0 && manufacturer != kMovieExportManufacturer)
        || (kMovieExportCanExportFiles & flagsMask) != (flags & flagsMask)
        || std::find(std::begin(kTypes), std::end(kTypes), subtype) == std::end(kTypes))
        return nullptr;
    // Each call makes a new exporter, so settings changed on one do not show in another.
    return fnd::Ref<MovieExporter>::adopt(new MovieExporter(subtype));
}

std::vector<uint8_t> MovieExporter::settingsAsAtomContainer() const { return settings_.toBytes(); }

bool MovieExporter::setSettingsFromAtomContainer(std::span<const uint8_t> bytes)
{
    // Parsed into a separate value first, so bytes that fail leave the current settings untouched.
    auto parsed = ExportSettings::fromBytes(bytes);
    if (!parsed)
        return false;
    settings_ = *parsed;
    return true;
}

bool MovieExporter::isDeviceType() const noexcept { return type_ != kExportTypeMPEG4 && type_ != kExportTypeMovie; }

// 0 stands for no limit; setUpVideo tests for it before fitting the picture.
int MovieExporter::maximumWidth() const noexcept { return isDeviceType() ? 1920 : 0; }

int MovieExporter::maximumHeight() const noexcept { return isDeviceType() ? 1080 : 0; }

} // namespace media

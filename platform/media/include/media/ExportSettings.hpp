#pragma once
// Export settings and the movie-export components. Settings travel as
// atom-container bytes: under the root a 'vide' atom (ID 1) with 'wdth' and
// 'hegt' (16.16 big-endian), 'tprl' (temporal quality, frame rate 16.16 at
// byte 4, key frame rate; 12 bytes), 'sptl' (codec type, codec component,
// 16-bit depth, spatial quality at byte 10; 14 bytes) and 'clap' (first byte
// non-zero: the clean picture area), all with ID 1.
// The components ('spit', found by export subtype and manufacturer, flags
// 16 / 16: can export files) give their default settings; presets are
// settings bytes of our own, named as the exporter's resources are.
// Export types: 'mpg4' (an MPEG-4 file: H.264 High, AAC), 'MooV' (a movie
// file, the video codec named by 'sptl': 'avc1' H.264, 'jpeg' MJPEG), and
// four device types of our own (MPEG-4, H.264 Main, at most 1920 × 1080).
// Threads: plain values and functions; share freely.

#include "media/AtomContainer.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace media {

inline constexpr uint32_t kMovieExportComponentType = fourCC("spit");
/// The manufacturer of our components; 0 in a search matches any.
inline constexpr uint32_t kMovieExportManufacturer = fourCC("mdia");
/// canMovieExportFiles.
inline constexpr uint32_t kMovieExportCanExportFiles = 16;

inline constexpr uint32_t kExportTypeMPEG4 = fourCC("mpg4");
inline constexpr uint32_t kExportTypeMovie = fourCC("MooV");
/// The four device-specific export types (codes of our own).
inline constexpr uint32_t kExportTypeDevicePhone = fourCC("dvph");
inline constexpr uint32_t kExportTypeDeviceTablet = fourCC("dvtb");
inline constexpr uint32_t kExportTypeDeviceTV = fourCC("dvtv");
inline constexpr uint32_t kExportTypeDevicePlayer = fourCC("dvpl");

inline constexpr uint32_t kCodecTypeH264 = fourCC("avc1");
inline constexpr uint32_t kCodecTypeJPEG = fourCC("jpeg");

/// The default preset's name.
inline constexpr std::string_view kPresetMPEG4H264 = "PresetMPEG4_H264";

struct ExportSettings {
    double width = 0; ///< 'wdth' (0: the movie's own)
    double height = 0; ///< 'hegt'
    uint32_t temporalQuality = 512; ///< 'tprl'
    double frameRate = 30; ///< 'tprl' 16.16
    uint32_t keyFrameRate = 0; ///< 'tprl'; 0: a key frame every 10 s
    uint32_t codecType = kCodecTypeH264; ///< 'sptl'
    uint32_t codecComponent = 0;
    uint16_t depth = 24;
    uint32_t spatialQuality = 512; ///< 'sptl'
    bool cleanAperture = false; ///< 'clap'

    /// Nothing when the bytes are no atom container or a record is short;
    /// absent atoms keep the defaults above.
    static std::optional<ExportSettings> fromBytes(std::span<const uint8_t> bytes);
    /// Deterministic bytes, all six atoms present.
    std::vector<uint8_t> toBytes() const;
    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

/// Spatial quality to the H.264 constant rate factor: 0 → 30, 256 → 26,
/// 512 → 23, 768 → 20, 1023 → 16, linear between; 1024 and above is
/// lossless (0).
double crfForSpatialQuality(uint32_t quality) noexcept;
/// Temporal quality to the H.264 preset: ≥ 1023 "medium", ≥ 768 "fast",
/// ≥ 512 "veryfast", else "ultrafast".
std::string_view presetForTemporalQuality(uint32_t quality) noexcept;
/// addImage's codec quality to JPEG quality: 0 → 25, 256 → 50, 512 → 75,
/// 768 → 90, 1023 → 97, 1024 → 100, linear between.
int jpegQualityForCodecQuality(uint32_t quality) noexcept;

/// The settings bytes of a preset; nothing for an unknown name.
std::optional<std::vector<uint8_t>> exportPresetBytes(std::string_view name);

class MovieExporter final : public fnd::Object {
    FND_CLASS(MovieExporter, fnd::Object)
public:
    /// FindNextComponent for movie exporters: the component of that type
    /// ('spit'), subtype (an export type) and manufacturer (0: any) whose
    /// flags, under `flagsMask`, equal `flags`; null when none.
    static fnd::Ref<MovieExporter> find(uint32_t componentType, uint32_t subtype, uint32_t manufacturer,
        uint32_t flags = kMovieExportCanExportFiles, uint32_t flagsMask = kMovieExportCanExportFiles);
    uint32_t exportType() const noexcept { return type_; }
    uint32_t manufacturer() const noexcept { return kMovieExportManufacturer; }
    /// MovieExportGetSettingsAsAtomContainer: the current settings.
    std::vector<uint8_t> settingsAsAtomContainer() const;
    /// Takes settings bytes; false (nothing changes) when they do not parse.
    bool setSettingsFromAtomContainer(std::span<const uint8_t> bytes);
    const ExportSettings& settings() const noexcept { return settings_; }
    /// A device type's size limit (0: none).
    int maximumWidth() const noexcept;
    int maximumHeight() const noexcept;
    bool isDeviceType() const noexcept;

private:
    explicit MovieExporter(uint32_t type);
    uint32_t type_;
    ExportSettings settings_;
};

} // namespace media

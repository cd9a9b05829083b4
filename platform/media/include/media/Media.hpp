#pragma once
// Media: what a track plays. A track of a file movie has the media of one
// stream of the file; a track made by Movie::newTrack gets sample media of
// its own through Track::newMedia: tween media ('twen', one atom container
// per sample, on the 'hndl' handle data reference) or generic media ('gnrc'
// on the 'null' data reference, whose samples only take time). Samples are
// added between beginEdits and endEdits, one after another in media time;
// Track::insertMedia then places a span of the media on the track.
// Every media has an input map: atom-container bytes naming the tracks
// that modify it (an 'in' atom whose ID is a track-reference index, with a
// 'ty' child 3 for volume and a 'subi' child naming the tween atom).
// Ownership: reference counted; the track holds its media.
// Threads: thread-safe; every call takes the lock of the movie that made
// the track.

#include "media/MovieTime.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace media {

namespace detail {
struct StateAccess;
}

/// The platform's result codes that the media calls answer.
inline constexpr int32_t kMediaNoErr = 0;
inline constexpr int32_t kMediaParamErr = -50;
/// A sample added outside beginEdits and endEdits, or to a file's media.
inline constexpr int32_t kMediaNotEditingErr = -2012;

/// The data-reference types the sample media take.
inline constexpr std::string_view kHandleDataHandler = "hndl";
inline constexpr std::string_view kNullDataHandler = "null";

/// One sample of a sample media: its bytes (empty for a sample reference
/// of the null handler), media time, duration and sample description.
struct MediaSample {
    std::vector<uint8_t> data;
    int64_t time = 0; ///< media units
    int64_t duration = 0; ///< media units
    size_t description = 0; ///< 0-based into sampleDescriptions
};

class Media final : public fnd::Object {
    FND_CLASS(Media, fnd::Object)
public:
    /// The media sample limit: more are refused with kMediaParamErr.
    static constexpr size_t kMaxSamples = 1000000;

    /// "soun", "vide", "twen", "gnrc", "text" or "".
    std::string_view mediaType() const;
    int32_t timeScale() const;
    /// The sum of the samples' durations (sample media) or the stream's length.
    MovieTime duration() const;
    /// The data-reference type and bytes given at creation ("" for a file's media).
    std::string_view dataReferenceType() const;
    std::vector<uint8_t> dataReference() const;

    int32_t beginEdits();
    int32_t endEdits();
    /// AddMediaSample2: `count` samples of `duration` media units each, all
    /// with `data`, under `description` (bytes, reused when equal to the
    /// last one). kMediaParamErr for a duration of 0 or less, a count below
    /// 1, or past kMaxSamples; kMediaNotEditingErr outside edits. The media
    /// time of the first new sample goes to `outSampleTime`.
    int32_t addSample(std::span<const uint8_t> data, int64_t duration, std::span<const uint8_t> description,
        int32_t count = 1, int32_t flags = 0, int64_t* outSampleTime = nullptr);
    /// AddMediaSampleReference: a sample whose bytes stay in the data
    /// reference (nothing is stored; the null handler's padding).
    int32_t addSampleReference(int64_t dataOffset, int64_t size, int64_t duration,
        std::span<const uint8_t> description, int32_t count = 1, int32_t flags = 0, int64_t* outSampleTime = nullptr);
    size_t sampleCount() const;
    std::optional<MediaSample> sample(size_t index) const;
    std::vector<uint8_t> sampleDescription(size_t index) const;
    size_t sampleDescriptionCount() const;

    /// An 'idsc' property of a sample description of a video media: 'nclc'
    /// (10 bytes: 'nclc', then primaries, transfer and matrix, 16-bit
    /// big-endian, from the stream's colour tags, 2 where untagged) and
    /// 'gama' (16.16 big-endian, once set). Nothing for other properties,
    /// other media or a description past the first.
    std::optional<std::vector<uint8_t>> imageDescriptionProperty(size_t description, uint32_t property) const;
    /// Sets 'gama' (4 bytes, 16.16) of description 0 of a video media; it
    /// goes into the file at updateMovieFile. kMediaParamErr otherwise.
    int32_t setImageDescriptionProperty(size_t description, uint32_t property, std::span<const uint8_t> bytes);
    /// The 'cgcs' property: the colour space the pictures are in (sRGB for
    /// BT.709 primaries, whose white point and primaries it shares); null
    /// when the stream does not say.
    fnd::Ref<cg::ColorSpace> colorSpace() const;

    /// The input map as atom-container bytes (an empty container when none was set).
    fnd::Ref<fnd::Data> inputMap() const;
    /// Stores the bytes; kMediaParamErr (and nothing changes) when they are no atom container.
    int32_t setInputMap(std::span<const uint8_t> bytes);

    struct State;
    ~Media() override;

private:
    friend class Track;
    friend class Movie;
    friend struct detail::StateAccess;
    Media();
    std::unique_ptr<State> state_;
};

} // namespace media

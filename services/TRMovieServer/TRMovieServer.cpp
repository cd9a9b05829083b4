/*
 * Serves still frames from movies, each set up under a caller's key. configureMovie() opens the
 * file and stores a record with its movie, track, decoder and segment pool; imageFromMovie() then
 * decodes the frame for a time and answers with the name and geometry of the shared segment that
 * holds it, not the pixels. releaseStuff() drops the record. A key must be configured before it
 * gives images.
 */
#include "TRMovieServer.hpp"

#include "../protocols/ServiceProtocols.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace services {
namespace {

bool acceptableKey(const fnd::String& key)
{
    return key.length() > 0 && key.length() <= kMaxKeyLength;
}

} // namespace

const TRMovieServer::Record* TRMovieServer::find(const fnd::String& key) const
{
    const auto it = records_.find(std::string(key.utf8()));
    return it == records_.end() ? nullptr : it->second.get();
}

// False does not always mean that nothing was stored. A bad key, an empty path or a movie that
// does not open returns early and leaves an older record in place, while a failed context or
// decoder still replaces it with a record that gives no images. A movie without a video track
// answers true, yet has no images either.
bool TRMovieServer::configureMovie(const fnd::String& path, fnd::Size size, const fnd::String& key)
{
    if (!acceptableKey(key) || path.length() == 0)
        return false;
    std::string extension(fnd::path::pathExtension(path).utf8());
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    fnd::Ref<fnd::Error> error;
    auto movie = media::Movie::createWithFile(path, &error);
    if (!movie) {
        fnd::log("Error opening movie at path '%@': %d\n", path, error ? int(error->code()) : -1);
        return false;
    }
    auto fresh = std::make_unique<Record>();
    Record& record = *fresh;
    record.openProperties = extension == "mpg" || extension == "mpeg" ? 3 : 4;
    record.movie = movie;
    record.buffers = std::make_unique<SegmentPool>();
    for (const auto& track : movie->trackObjects())
        if (track->kind() == media::MovieTrackKind::Video) {
            record.track = track;
            break;
        }
    int width = int(std::lround(size.width)), height = int(std::lround(size.height));
    bool ready = true;
    if (record.track) {
        // A quarter turn swaps the requested sides, so the session is made
        // again at the turned size.
        for (int attempt = 0; attempt < 2; ++attempt) {
            media::VisualContextOptions options;
            options.width = std::clamp(width, 0, media::DecompressionSession::kMaxSide);
            options.height = std::clamp(height, 0, media::DecompressionSession::kMaxSide);
            options.layout = media::PixelLayout::XRGB8;
            options.allocator = record.buffers.get();
            record.context = media::VisualContext::create(options);
            if (!record.context) {
                fnd::log("Error creating pixel buffer: %d\n", -108);
                ready = false;
                break;
            }
            record.session = media::DecompressionSession::create(*record.track, record.context, &error);
            if (!record.session) {
                fnd::log("Error creating the decompression session for '%@': %@\n", path, error ? error->description() : fnd::String());
                ready = false;
                break;
            }
            // For a request of 640 x 480, a quarter turn found on the first pass leads to a second
            // at 480 x 640. The second pass ends here whatever the transform says, so the sides
            // are swapped at most once.
            if (attempt == 1 || !record.session->transform().quarterTurn)
                break;
            std::swap(width, height);
            record.session.reset();
        }
        if (record.session) {
            const media::DisplayTransform t = record.session->transform();
            const fnd::AffineRecord affine { t.m11, t.m12, t.m21, t.m22, t.tX, t.tY };
            // An identity is left unset, so the reply carries a transform only when there is
            // something to apply.
            if (!fnd::affineIsIdentity(affine))
                record.transform = affine;
        }
    }
    // A record already under the key goes first, whole: its frames hand
    // their memory back to its own pool before that pool goes.
    const std::string name(key.utf8());
    // The erase is needed: emplace keeps an existing entry and would discard the new record.
    records_.erase(name);
    records_.emplace(name, std::move(fresh));
    return ready;
}

fnd::Ref<fnd::Dictionary> TRMovieServer::imageFromMovie(const fnd::String& key, double seconds)
{
    const auto it = records_.find(std::string(key.utf8()));
    // NaN and infinity are refused here because neither could be rounded to a movie time.
    if (it == records_.end() || !std::isfinite(seconds))
        return nullptr;
    Record& record = *it->second;
    if (!record.session || !record.context)
        return nullptr; // no decoder: the movie-playing road, which gives no frame here
    // Movie time, then the media's display time, clamped to its last unit.
    const int64_t movieScale = std::max<int32_t>(1, record.movie->timeScale());
    const int64_t mediaScale = std::max<int32_t>(1, record.session->mediaTimeScale());
    const int64_t movieTime = std::max<int64_t>(0, std::llround(std::clamp(seconds, 0.0, 1e9) * double(movieScale)));
    // At 2.5 s, with a movie scale of 600 and a media scale of 30000, movie time is 1500 and
    // display time 1500 * 30000 / 600 = 75000. The division drops any remainder.
    int64_t display = movieTime * mediaScale / movieScale;
    const media::MovieTime length = record.track->mediaDuration();
    const int64_t duration = length.timeScale > 0 ? length.timeValue * mediaScale / length.timeScale : 0;
    // A track of 90000 units has its last one at 89999, so later times show the final frame. A
    // duration of 0 skips the clamp.
    if (duration > 0 && display >= duration)
        display = duration - 1;
    fnd::Ref<fnd::Error> error;
    if (!record.session->showDisplayTime(display, &error)) {
        fnd::log("ICMDecompressionSessionDecodeFrame: %d\n", error ? int(error->code()) : -1);
        return nullptr;
    }
    const auto frame = record.context->copyImage();
    if (!frame)
        return nullptr;
    // A frame outside the pool's segments gives an empty dictionary, which a caller can tell from
    // the null of a failed decode.
    const auto holding = record.buffers->segmentHolding(frame->base());
    if (!holding)
        return fnd::Dictionary::create();
    auto reply = fnd::Dictionary::createMutable({ { fnd::Value("name"), fnd::Value(holding->name) },
        { fnd::Value("size"), fnd::Value(int64_t(holding->size)) }, { fnd::Value("rowBytes"), fnd::Value(int64_t(frame->rowBytes())) },
        { fnd::Value("width"), fnd::Value(int64_t(frame->width())) }, { fnd::Value("height"), fnd::Value(int64_t(frame->height())) } });
    if (record.transform)
        reply->setObject(fnd::Value(fnd::AffineTransform::transformWithStruct(*record.transform)), fnd::Value("affineTransform"));
    return reply;
}

void TRMovieServer::releaseStuff(const fnd::String& key)
{
    records_.erase(std::string(key.utf8()));
}

// Arguments are read by index without a count check, so the caller must pass as many as the
// selector names. A release, like an unknown selector, answers an empty value.
fnd::Value TRMovieServer::invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>&)
{
    if (selector == "configureMovieAtPath:forSize:andKey:")
        return fnd::Value(configureMovie(in[0].asString(), in[1].as<fnd::BoxedValue>()->sizeValue(), in[2].asString()));
    if (selector == "imageFromMovieForKey:atTime:")
        return fnd::Value(imageFromMovie(in[0].asString(), in[1].doubleValue()));
    if (selector == "releaseStuffForKey:")
        releaseStuff(in[0].asString());
    return {};
}

// An unknown key and a record without a decoder both count as 0.
int64_t TRMovieServer::decodedSampleCount(const fnd::String& key) const
{
    const Record* record = find(key);
    return record && record->session ? record->session->decodedSampleCount() : 0;
}

int TRMovieServer::openPropertyCount(const fnd::String& key) const
{
    const Record* record = find(key);
    return record ? record->openProperties : 0;
}

// Counts free segments as well as those in use.
size_t TRMovieServer::segmentCount(const fnd::String& key) const
{
    const Record* record = find(key);
    return record ? record->buffers->segmentCount() : 0;
}

} // namespace services

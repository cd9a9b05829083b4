// The default asset manager: one examination per working path.

#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"

#include <cmath>

// Answers media questions about an asset from the file at its working path and remembers the
// answer for that path. The size, movie, stop time and info queries go through lookUp, which finds
// the path and, under mLock, either returns the cached record or has examine fill one. A record is
// never refreshed, so a file replaced under the same path keeps its first answer. The start time
// and the attribute query touch neither the file nor the cache.
TRTrivialAssetManager& TRTrivialAssetManager::shared()
{
    // Allocated once and never deleted, so it can still be used while other statics are destroyed
    // at exit.
    static TRTrivialAssetManager* manager = new TRTrivialAssetManager();
    return *manager;
}

TRTrivialAssetManager::Info TRTrivialAssetManager::examine(const fnd::String& path)
{
    Info info;
    // An image: its size from the header, without decoding the pixels.
    if (auto source = iio::ImageSource::createWithURL(path.str()); source && source->count() > 0) {
        auto properties = source->copyPropertiesAtIndex(0).asDictionary();
        if (properties) {
            double w = properties->objectForKey(fnd::String(std::string(iio::kCGImagePropertyPixelWidth))).doubleValue();
            double h = properties->objectForKey(fnd::String(std::string(iio::kCGImagePropertyPixelHeight))).doubleValue();
            // Unless both sides are finite and positive, the file is not taken as an image and
            // goes on to the movie attempt.
            if (std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
                info.resolution = { w, h };
                return info;
            }
        }
    }
    // Otherwise a movie, opened under the movie lock and closed at once.
    fnd::Ref<media::Movie> movie;
    {
        std::lock_guard<fnd::Lock> guard(gGlobalUglyHackMovieLock);
        movie = media::Movie::createWithFile(path);
    }
    // The default record is an answer too: lookUp caches it, so a file that is neither image nor
    // movie is not opened again.
    if (!movie)
        return info;
    info.isSupportedMovie = true;
    movie->disableNonVisualTracks();
    media::MovieTime duration = movie->duration();
    // An indefinite duration leaves 0 in the record, as does a negative or non-finite one.
    if (!duration.isIndefinite()) {
        double seconds = duration.seconds();
        info.duration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    }
    // The movie library tells no frame size: the first frame gives it.
    if (auto frame = movie->frameImageAtTime(media::makeMovieTime(0, movie->timeScale() > 0 ? movie->timeScale() : 600)))
        info.resolution = { double(frame->width()), double(frame->height()) };
    return info;
}

bool TRTrivialAssetManager::lookUp(fnd::Object* asset, Info& out)
{
    auto path = MediaWorkingPathOfAsset(asset);
    if (!path || path->isEmpty())
        return false;
    // Held while examine reads the file: two threads asking for the same path examine it once, but
    // a slow file also delays look-ups of other paths.
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mCache.find(*path);
    if (found == mCache.end()) {
        mExamined.fetch_add(1, std::memory_order_relaxed);
        found = mCache.emplace(*path, examine(*path)).first;
    }
    // Copied out under the lock, so the caller's record does not depend on the map afterwards.
    out = found->second;
    return true;
}

bool TRTrivialAssetManager::isSupportedMovie(fnd::Object* asset)
{
    Info info;
    return lookUp(asset, info) && info.isSupportedMovie;
}

fnd::Size TRTrivialAssetManager::resolutionForAsset(fnd::Object* asset)
{
    Info info;
    return lookUp(asset, info) ? info.resolution : fnd::Size {};
}

double TRTrivialAssetManager::startTimeForAsset(fnd::Object*) { return 0; }

double TRTrivialAssetManager::stopTimeForAsset(fnd::Object* asset)
{
    Info info;
    return lookUp(asset, info) ? info.duration : 0;
}

fnd::Value TRTrivialAssetManager::attributeForAssetForKey(fnd::Object*, const fnd::String&) { return {}; }

fnd::Ref<fnd::Dictionary> TRTrivialAssetManager::infoForAsset(fnd::Object* asset)
{
    Info info;
    // Only an asset without a path gives null; an unreadable file gives a dictionary of zeros and
    // false.
    if (!lookUp(asset, info))
        return nullptr;
    auto resolution = fnd::Dictionary::create({ { fnd::String("width"), info.resolution.width }, { fnd::String("height"), info.resolution.height } });
    return fnd::Dictionary::createMutable({ { fnd::String("isSupportedMovie"), info.isSupportedMovie },
        { fnd::String("resolution"), fnd::Value(resolution) }, { fnd::String("duration"), info.duration } });
}

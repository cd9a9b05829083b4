// TPAssetManager: the questions by path, finding media objects, gathering
// their facts, image headers and the renderer's protocol.
#include "TavoloProducer/catalogues/assets/AssetFacts.hpp"
#include "TavoloProducer/catalogues/assets/GeometryText.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/validation/TPFileValidationManager.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"
#include "mediabrowser/ExifDate.hpp"

#include <cmath>

namespace {

// Answers questions about an asset from its cache entry first, and turns to the media sources,
// file metadata, image headers or a movie only when the entry lacks the fact. Library references
// are resolved to file paths before the entry is read. mediaObjectForAssetAtPath is the centre: it
// finds a media object by stored identifier, then by path, then from the file system, and
// cacheMediaObject writes its facts into the entry, which later questions read. Keywords and place
// are read from the entry alone, so they are nil until something has cached the path. The
// renderer's protocol at the end maps an asset to its path and asks the same questions.
constexpr std::string_view kPixoraPrefix = "pixora://";
constexpr std::string_view kLumetraPrefix = "lumetra://";

// A null dictionary reads as one without the key, so callers can pass a missing entry or missing
// image properties straight in.
fnd::Value valueOf(const fnd::Ref<fnd::Dictionary>& dict, std::string_view key)
{
    return dict ? dict->objectForKey(fnd::Value(key)) : fnd::Value();
}

// Accepts only a boxed value labelled as a size, and refuses NaN and infinite sides, so the
// callers' comparisons and text conversion work on finite numbers.
std::optional<fnd::Size> boxedSize(const fnd::Value& value)
{
    const auto boxed = value.as<fnd::BoxedValue>();
    if (!boxed || boxed->objCType() != fnd::BoxedValue::kSizeLabel)
        return std::nullopt;
    const fnd::Size size = boxed->sizeValue();
    if (!std::isfinite(size.width) || !std::isfinite(size.height))
        return std::nullopt;
    return size;
}

// A size counts as unknown only when both sides are 0; 0 by 100 is not zero here.
bool isZero(fnd::Size size) { return size.width == 0 && size.height == 0; }

// NaN and infinity count as no number, which lets callers fall through to their next source.
std::optional<double> finiteNumber(const fnd::Value& value)
{
    if (!value.isNumber() || !std::isfinite(value.doubleValue()))
        return std::nullopt;
    return value.doubleValue();
}

/// The object's metadata properties, read again when the file changed since they were read.
void queryFreshProperties(wd::MediaObject& object)
{
    // A first query reads the current state, so there is nothing to compare and the object is left
    // as it is.
    if (!object.hasQueriedSpotlightProperties()) {
        object.querySpotlightProperties();
        return;
    }
    // The object is queried again only when both dates are known and differ. If either is missing,
    // the properties already read are kept.
    const auto stored
        = tp::dateFromIndexValue(object.attributeForKey(wd::kMDItemContentModificationDate));
    const auto modified = tp::fileModificationDate(object.path());
    if (stored && modified && !tp::sameModificationDate(*stored, *modified))
        object.requerySpotlightProperties();
}

/// The movie's length in seconds, or nothing when it does not open.
std::optional<double> movieDuration(const fnd::String& path)
{
    if (!tp::isRegularFile(path))
        return std::nullopt;
    auto attributes = fnd::Dictionary::createMutable();
    // The movie is opened just to read its length, so its data references are left unresolved and
    // it may not put questions to the user.
    attributes->setObject(fnd::Value(path), fnd::Value(media::QTMovieFileNameAttribute));
    attributes->setObject(fnd::Value(false), fnd::Value(media::QTMovieResolveDataRefsAttribute));
    attributes->setObject(
        fnd::Value(true), fnd::Value(media::QTMovieDontInteractWithUserAttribute));
    fnd::Ref<fnd::Error> error;
    auto movie = media::Movie::createWithAttributes(*attributes, &error);
    if (!movie || error)
        return std::nullopt;
    const media::MovieTime duration = movie->duration();
    // An indefinite duration has no length in seconds, and a time scale of 0 or less cannot turn a
    // time value into seconds, so both count as unknown.
    if (duration.isIndefinite() || duration.timeScale <= 0)
        return std::nullopt;
    return duration.seconds();
}

} // namespace

// Looks at the prefix alone. Called on the result of absolutePathFromPath, it tells whether the
// library failed to resolve the reference.
bool TPAssetManager::isLibraryReference(const fnd::String& path) const
{
    return path.hasPrefix(fnd::String(kPixoraPrefix))
        || path.hasPrefix(fnd::String(kLumetraPrefix));
}

fnd::String TPAssetManager::absolutePathFromPath(const fnd::String& path) const
{
    wd::MediaManager* source = nullptr;
    fnd::String identifier;
    if (path.hasPrefix(fnd::String(kPixoraPrefix))) {
        source = mPixoraMediaManager;
        identifier = path.substringFromIndex(kPixoraPrefix.size());
    } else if (path.hasPrefix(fnd::String(kLumetraPrefix))) {
        source = mLumetraMediaManager;
        identifier = path.substringFromIndex(kLumetraPrefix.size());
    }
    if (!source)
        return path;
    const auto object = source->mediaObjectForID(identifier);
    return object ? object->path() : path;
}

// ---- Questions by path ----------------------------------------------------

fnd::Ref<cg::Image> TPAssetManager::thumbnailForAssetAtPath(const fnd::String& path)
{
    const fnd::String resolved = absolutePathFromPath(path);
    if (resolved.isEmpty() || isLibraryReference(resolved))
        return nullptr;
    const fnd::Value stored = valueOf(currentEntry(resolved), kTPAssetDescriptionThumbnailPath);
    // A stored thumbnail path settles the question: if its file is gone or cannot be read the
    // answer is null, with no new search of the sources.
    if (stored.isString()) {
        if (!tp::isRegularFile(stored.asString()))
            return nullptr;
        if (auto source = iio::ImageSource::createWithURL(stored.asString().utf8()))
            return source->createImageAtIndex(0);
        return nullptr;
    }
    const auto object = mediaObjectForAssetAtPath(path);
    if (!object)
        return nullptr;
    const fnd::String thumbnail = object->thumbnailPath();
    // The thumbnail's path is kept in the entry so that the next call can skip the search. A
    // thumbnail that exists only as the object's image has no path to keep and is asked for again
    // each time.
    if (!thumbnail.isEmpty()) {
        storeFact(path, kTPAssetDescriptionThumbnailPath, fnd::Value(thumbnail));
        auto source = iio::ImageSource::createWithURL(thumbnail.utf8());
        return source ? source->createImageAtIndex(0) : nullptr;
    }
    return object->thumbnailImage();
}

// Shared by the duration, start and stop questions. The value starts at -1, meaning not known yet;
// the entry is tried first, then the media object, and whatever is still negative becomes 0. Stop
// falls back to the duration, and the duration branch never asks for the stop time, so the
// recursion ends.
double TPAssetManager::timeForAsset(const fnd::String& path, Time which)
{
    const fnd::String resolved = absolutePathFromPath(path);
    if (resolved.isEmpty() || isLibraryReference(resolved))
        return 0;
    // Pictures and unknown kinds have no times. Asking the kind of a path without a stored one
    // goes through mediaObjectForAssetAtPath, which makes the entry, so the entry is read after
    // this check.
    if (!isAssetAtPathASupportedMovie(resolved) && !isAssetAtPathASupportedAudio(resolved))
        return 0;
    const auto entry = currentEntry(resolved);
    double value = -1;
    if (entry) {
        const std::string_view key = which == Time::Duration ? kTPMetaDataDuration
            : which == Time::Start                           ? kTPMetaDataStartTime
                                                             : kTPMetaDataStopTime;
        // With an entry but no stored stop time, the asset is taken to play to its end, so the
        // duration stands in. A missing start or duration stays at -1 and goes on to the media
        // object.
        if (const auto number = finiteNumber(valueOf(entry, key)))
            value = *number;
        else if (which == Time::Stop)
            value = durationForAssetAtPath(path);
    }
    if (value < 0) {
        if (const auto object = mediaObjectForAssetAtPath(path)) {
            switch (which) {
            case Time::Duration: {
                const auto attribute
                    = finiteNumber(object->attributeForKey(wd::WDMediaObjectDurationKey));
                // A duration attribute of 0 counts as not given, and the object's own duration is
                // used instead.
                value = attribute && *attribute != 0 ? *attribute : object->duration();
                break;
            }
            case Time::Start:
                // The Melodon start and stop attributes are divided by 1000 to give seconds, so
                // 2500 becomes 2.5.
                if (const auto start
                    = finiteNumber(object->attributeForKey(wd::WDMelodonStartTimeKey)))
                    value = *start / 1000;
                break;
            case Time::Stop:
                if (const auto stop
                    = finiteNumber(object->attributeForKey(wd::WDMelodonStopTimeKey)))
                    value = *stop / 1000;
                else
                    value = durationForAssetAtPath(path);
                break;
            }
        }
    }
    return value < 0 ? 0 : value;
}

double TPAssetManager::durationForAssetAtPath(const fnd::String& path)
{
    return timeForAsset(path, Time::Duration);
}

double TPAssetManager::startTimeForAssetAtPath(const fnd::String& path)
{
    return timeForAsset(path, Time::Start);
}

double TPAssetManager::stopTimeForAssetAtPath(const fnd::String& path)
{
    return timeForAsset(path, Time::Stop);
}

// A picture's pixel size: its own header (the image's real extent) first,
// since the EXIF dimensions are often left stale by editors that resize a
// photograph; the EXIF dimensions only when the header gives none.
fnd::Size TPAssetManager::pictureResolutionForPath(const fnd::String& path) const
{
    if (auto source = iio::ImageSource::createWithURL(path.utf8())) {
        const auto properties = source->copyPropertiesAtIndex(0).asDictionary();
        const fnd::Value width = valueOf(properties, iio::kCGImagePropertyPixelWidth);
        const fnd::Value height = valueOf(properties, iio::kCGImagePropertyPixelHeight);
        // Both sides must be positive numbers, otherwise the header counts as giving no size and
        // the EXIF dimensions are tried.
        if (width.isNumber() && height.isNumber() && width.doubleValue() > 0 && height.doubleValue() > 0)
            return fnd::Size { width.doubleValue(), height.doubleValue() };
    }
    return resolutionFromEXIFForPath(path);
}

// Tries the stored text, then the source's resolution attribute, then the file itself, and stops
// at the first size that is not zero. A size found after the entry was consulted is stored as text
// for the next call.
fnd::Size TPAssetManager::resolutionForAssetAtPath(const fnd::String& path)
{
    const fnd::String resolved = absolutePathFromPath(path);
    if (resolved.isEmpty() || isLibraryReference(resolved))
        return {};
    fnd::Size size {};
    // A stored text that does not parse, or that parses to the zero size, is treated as missing,
    // so the search goes on.
    if (const auto stored
        = tp::parseSizeText(valueOf(currentEntry(resolved), kTPMetaDataResolution)))
        size = *stored;
    if (!isZero(size))
        return size;
    if (const auto object = mediaObjectForAssetAtPath(path)) {
        if (const auto fromSource
            = boxedSize(object->attributeForKey(wd::WDMediaObjectResolutionKey)))
            size = *fromSource;
    }
    if (isZero(size) && tp::isRegularFile(path)) {
        if (isAssetAtPathASupportedMovie(path)) {
            if (auto movie = media::Movie::createWithFile(path)) {
                // The aperture mode has to be set before the frame size is read, because the size
                // reported depends on it.
                movie->setAttribute(fnd::Value(media::QTMovieApertureModeClean),
                    media::QTMovieApertureModeAttribute);
                if (const auto frame
                    = boxedSize(movie->attributeForKey(media::QTMovieFrameImageSize)))
                    size = *frame;
            }
        } else {
            size = pictureResolutionForPath(path);
        }
    }
    // A size above the largest accepted side is still returned to the caller but is not written to
    // the entry.
    if (!isZero(size) && size.width <= tp::kLargestPixelSize
        && size.height <= tp::kLargestPixelSize)
        storeFact(path, kTPMetaDataResolution, fnd::Value(tp::sizeText(size)));
    return size;
}

// Prefers the entry's date, then the one in the file's metadata, then the capture date in the
// image header, then the file's own dates. A metadata date is returned as it is, without being
// stored from here.
std::optional<fnd::Date> TPAssetManager::creationDateForAssetAtPath(const fnd::String& path)
{
    const fnd::String resolved = absolutePathFromPath(path);
    if (resolved.isEmpty() || isLibraryReference(resolved))
        return std::nullopt;
    const fnd::Value stored = valueOf(currentEntry(resolved), kTPMetaDataCreationDate);
    if (stored.isDate())
        return stored.date();
    if (const auto attributes = attributesForAssetAtPath(path)) {
        if (const auto indexed
            = tp::dateFromIndexValue(valueOf(attributes, wd::kMDItemContentCreationDate)))
            return indexed;
    }
    std::optional<fnd::Date> date = contentCreationDateForImageAtPath(path);
    if (!date)
        date = tp::fileCreationDate(path);
    if (!date)
        date = tp::fileModificationDate(path);
    // Stored so that the next call can answer from the entry without opening the image again.
    if (date)
        storeFact(path, kTPMetaDataCreationDate, fnd::Value(*date));
    return date;
}

// Uses lookup rather than currentEntry, so it neither checks the file for changes nor asks a
// source. The place questions below work the same way.
fnd::Value TPAssetManager::keywordsForAssetAtPath(const fnd::String& path) const
{
    const fnd::String resolved = absolutePathFromPath(path);
    return isLibraryReference(resolved) ? fnd::Value()
                                        : valueOf(lookup(resolved), kTPMetaDataKeywords);
}

// The value is the one cacheMediaObject copied from the media object's latitude attribute,
// unconverted. Nil means that the entry is missing or that the object had no latitude when it was
// cached.
fnd::Value TPAssetManager::latitudeForAssetAtPath(const fnd::String& path) const
{
    const fnd::String resolved = absolutePathFromPath(path);
    return isLibraryReference(resolved) ? fnd::Value()
                                        : valueOf(lookup(resolved), kTPMetaDataLatitude);
}

fnd::Value TPAssetManager::longitudeForAssetAtPath(const fnd::String& path) const
{
    const fnd::String resolved = absolutePathFromPath(path);
    return isLibraryReference(resolved) ? fnd::Value()
                                        : valueOf(lookup(resolved), kTPMetaDataLongitude);
}

fnd::Value TPAssetManager::altitudeForAssetAtPath(const fnd::String& path) const
{
    const fnd::String resolved = absolutePathFromPath(path);
    return isLibraryReference(resolved) ? fnd::Value()
                                        : valueOf(lookup(resolved), kTPMetaDataAltitude);
}

// The stored media type decides when there is one. Kind's numbers are compared directly with
// stored types and with MediaObject::mediaType(), so they must stay equal to the media browser's
// values.
bool TPAssetManager::isKind(const fnd::String& path, Kind kind)
{
    const fnd::String resolved = absolutePathFromPath(path);
    if (resolved.isEmpty() || isLibraryReference(resolved))
        return false;
    const fnd::Value stored = valueOf(currentEntry(resolved), kTPMetaDataMediaType);
    if (stored.isInteger())
        return stored.integerValue() == int(kind);
    // Without a stored type the object is looked up, which for a file path also caches it, so the
    // next kind question is answered from the entry.
    const auto object = mediaObjectForAssetAtPath(path);
    return object && object->mediaType() == int(kind);
}

bool TPAssetManager::isAssetAtPathASupportedImage(const fnd::String& path)
{
    return isKind(path, Kind::Image);
}

bool TPAssetManager::isAssetAtPathASupportedMovie(const fnd::String& path)
{
    return isKind(path, Kind::Movie);
}

bool TPAssetManager::isAssetAtPathASupportedAudio(const fnd::String& path)
{
    return isKind(path, Kind::Audio);
}

// ---- Finding media objects ------------------------------------------------

fnd::Ref<wd::MediaObject> TPAssetManager::mediaObjectForAssetAtPath(const fnd::String& path)
{
    // From here on the cheapest route comes first: a library reference by its identifier, a cached
    // path by its stored identifier, then the search by path, and last an object made from the
    // file itself.
    if (path.isEmpty())
        return nullptr;
    // References are answered by their library directly. They skip the cache, so no entry is made
    // under the reference.
    if (path.hasPrefix(fnd::String(kPixoraPrefix)))
        return mPixoraMediaManager->mediaObjectForID(path.substringFromIndex(kPixoraPrefix.size()));
    if (path.hasPrefix(fnd::String(kLumetraPrefix)))
        return mLumetraMediaManager->mediaObjectForID(
            path.substringFromIndex(kLumetraPrefix.size()));

    if (const auto entry = currentEntry(path)) {
        const fnd::Value uid = valueOf(entry, kTPAssetDescriptionUID);
        const fnd::Value source = valueOf(entry, kTPAssetDescriptionMediaSourceType);
        // Both the identifier and the source type are needed for the quick route. Entries made by
        // prepareInfoForAssetsAtPaths have neither, so the first question about them still
        // searches by path.
        if (uid.isString() && source.isInteger()) {
            fnd::Ref<wd::MediaObject> found;
            int sourceType = int(source.integerValue());
            findMediaObjectInWDMB(&found, &sourceType, uid.asString());
            if (found)
                return found;
        }
    }
    auto object = findMediaObjectWithPathInWDMB(path);
    if (object) {
        const int type = object->mediaType();
        // An image or movie whose source gives no resolution has its metadata read here. Other
        // kinds have no pixel size to look for.
        if ((type == wd::WDMediaTypeImage || type == wd::WDMediaTypeMovie)
            && object->attributeForKey(wd::WDMediaObjectResolutionKey).isNil())
            gatherAssetInformationForMediaObject(object);
    } else {
        // This makes an object even for a file that no source knows, so a file path leaves this
        // branch with an object and the call below can use it.
        object = gatherAssetInformationFromSystemForPath(path);
    }
    cacheMediaObject(object, path, object->mediaSourceType());
    return object;
}

// `source` is read and written. An empty identifier or a null `source` makes the type 0, and the
// type used is written back, so a caller's value can change to 0. Either pointer may be null; with
// both null there is nothing to do.
void TPAssetManager::findMediaObjectInWDMB(
    fnd::Ref<wd::MediaObject>* object, int* source, const fnd::String& identifier) const
{
    if (!object && !source)
        return;
    const int sourceType = (identifier.isEmpty() || !source) ? 0 : *source;
    fnd::Ref<wd::MediaObject> found;
    if (wd::MediaManager* manager = wd::sharedMediaManagerForSourceType(sourceType))
        found = manager->mediaObjectForID(identifier);
    if (object)
        *object = found;
    if (source)
        *source = sourceType;
}

// Walks the source's whole list and compares paths after aliases are resolved, so an object
// reached through an alias is found by its real path. The first match wins, and the cost grows
// with the size of the library.
fnd::Ref<wd::MediaObject> TPAssetManager::searchSource(
    wd::MediaManager& source, const fnd::String& path) const
{
    for (const auto& object : source.mediaObjects()) {
        if (object->aliasResolvedPath() == path)
            return object;
    }
    return nullptr;
}

// The file extension decides which libraries are worth walking. A video path, for example, is
// sought in Pixora, then Melodon, then Reelmont, while an image path is sought in Lumetra, then
// Pixora. The folder source is tried last, whatever the extension.
fnd::Ref<wd::MediaObject> TPAssetManager::findMediaObjectWithPathInWDMB(
    const fnd::String& path) const
{
    bool audio = false;
    bool image = false;
    bool video = false;
    TPFileValidationManager::sharedManager()->checkFileExtension(path, &audio, &image, &video);
    fnd::Ref<wd::MediaObject> found;
    if (image)
        found = searchSource(*mLumetraMediaManager, path);
    if (!found && (image || video))
        found = searchSource(*mPixoraMediaManager, path);
    if (!found && (audio || video))
        found = searchSource(*mMelodonMediaManager, path);
    if (!found && video)
        found = searchSource(*mReelmontMediaManager, path);
    if (!found)
        found = searchSource(*mFolderMediaManager, path);
    return found;
}

// Makes an object from the file alone. The kind is the first validation that passes, in the order
// movie, image, audio, so a file that passes as both movie and image becomes a movie. If none
// passes, the object still exists with the kind WDMediaTypeNone.
fnd::Ref<wd::MediaObject> TPAssetManager::gatherAssetInformationFromSystemForPath(
    const fnd::String& path) const
{
    const auto validation = TPFileValidationManager::sharedManager();
    const std::vector<fnd::String> list { path };
    int kind = wd::WDMediaTypeNone;
    if (validation->validateFilesForMovies(list, true))
        kind = wd::WDMediaTypeMovie;
    else if (validation->validateFilesForImages(list, true))
        kind = wd::WDMediaTypeImage;
    else if (validation->validateFilesForAudio(list, true))
        kind = wd::WDMediaTypeAudio;
    auto object = wd::MediaObject::create(kind, fnd::path::lastPathComponent(path));
    object->setPath(path);
    object->setAttribute(fnd::Value(kind), kTPMetaDataMediaType);
    // Gathering merges facts into the cache, so it is not const although this method is; the cast
    // bridges the two.
    const_cast<TPAssetManager*>(this)->gatherAssetInformationForMediaObject(object);
    return object;
}

// Turns the object's metadata properties into entry facts: modification date, and for images and
// movies the pixel size, plus the creation date of an image or the duration of a movie. A null
// object is ignored.
void TPAssetManager::gatherAssetInformationForMediaObject(const fnd::Ref<wd::MediaObject>& object)
{
    if (!object)
        return;
    // Must run before the attributes are taken, otherwise the facts could describe the file as it
    // was before its last change.
    queryFreshProperties(*object);
    const auto attributes = object->attributes();
    auto info = fnd::Dictionary::createMutable();
    const fnd::String path = object->path();
    // The file's own date is recorded beside the facts, since a later difference from it is what
    // marks them as stale.
    if (const auto modified = tp::fileModificationDate(path))
        info->setObject(fnd::Value(*modified), fnd::Value(kTPMetaDataLastModificationDate));

    const int type = object->mediaType();
    if (type == wd::WDMediaTypeImage || type == wd::WDMediaTypeMovie) {
        if (type == wd::WDMediaTypeImage) {
            if (const auto created
                = tp::dateFromIndexValue(valueOf(attributes, wd::kMDItemContentCreationDate)))
                info->setObject(fnd::Value(*created), fnd::Value(kTPMetaDataCreationDate));
        }
        auto width = finiteNumber(valueOf(attributes, wd::kMDItemPixelWidth));
        auto height = finiteNumber(valueOf(attributes, wd::kMDItemPixelHeight));
        // If either side is missing both are dropped, so a width from one place is never paired
        // with a height from another.
        if (!width || !height) {
            width.reset();
            height.reset();
            if (const auto size = boxedSize(valueOf(attributes, "resolution"))) {
                // Image sizes are cut to whole pixels, 1023.9 becoming 1023, while movie sizes
                // keep their fraction.
                width = type == wd::WDMediaTypeImage ? std::trunc(size->width) : size->width;
                height = type == wd::WDMediaTypeImage ? std::trunc(size->height) : size->height;
            }
        }
        if (width && height && *width >= 0 && *height >= 0 && *width <= tp::kLargestPixelSize
            && *height <= tp::kLargestPixelSize)
            info->setObject(fnd::Value(tp::sizeText(fnd::Size { *width, *height })),
                fnd::Value(kTPMetaDataResolution));
        if (type == wd::WDMediaTypeMovie) {
            auto duration = finiteNumber(valueOf(attributes, wd::kMDItemDurationSeconds));
            if (!duration)
                duration = finiteNumber(valueOf(attributes, "Duration"));
            if (duration)
                info->setObject(fnd::Value(*duration), fnd::Value(kTPMetaDataDuration));
        }
    }
    // Passing false means that an entry is updated but not created. For a new path the entry is
    // made afterwards by cacheMediaObject.
    mergeIntoEntry(path, *info, false);
    tryToSaveCache();
}

// Caching is a side effect of finding the object. A file path that no source knows still counts as
// a success, because an object is then made from the file.
bool TPAssetManager::tryToCachePath(const fnd::String& path)
{
    return mediaObjectForAssetAtPath(path) != nullptr;
}

// Returns the metadata after a freshness check, so a file edited since its properties were read is
// queried again first.
fnd::Ref<fnd::Dictionary> TPAssetManager::attributesForAssetAtPath(const fnd::String& path)
{
    const auto object = mediaObjectForAssetAtPath(path);
    if (!object)
        return nullptr;
    queryFreshProperties(*object);
    return object->attributes();
}

// Collects the facts outside the lock, then merges them in one step, so readers see the entry
// either before or after the change. The identifier and source type stored here are what
// mediaObjectForAssetAtPath uses to find the object quickly next time. A null object or empty path
// stores nothing.
void TPAssetManager::cacheMediaObject(
    const fnd::Ref<wd::MediaObject>& object, const fnd::String& path, int)
{
    if (!object || path.isEmpty())
        return;
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(object->ID()), fnd::Value(kTPAssetDescriptionUID));
    info->setObject(
        fnd::Value(object->mediaSourceType()), fnd::Value(kTPAssetDescriptionMediaSourceType));
    info->setObject(fnd::Value(object->mediaType()), fnd::Value(kTPMetaDataMediaType));

    // The date from the object's metadata is preferred over the file's, and it is used again below
    // as the last choice for the creation date.
    std::optional<fnd::Date> modified
        = tp::dateFromIndexValue(object->attributeForKey(wd::kMDItemContentModificationDate));
    if (!modified)
        modified = tp::fileModificationDate(path);
    if (modified)
        info->setObject(fnd::Value(*modified), fnd::Value(kTPMetaDataLastModificationDate));

    // Pictures get 0 for all three times, so the entry holds a definite number for them.
    if (object->mediaType() == wd::WDMediaTypeImage) {
        for (std::string_view key :
            { kTPMetaDataDuration, kTPMetaDataStartTime, kTPMetaDataStopTime })
            info->setObject(fnd::Value(0.0), fnd::Value(key));
    } else {
        // -1 stands for unknown, and only values above it are stored. The movie is opened only
        // when the source gives no duration, since that is the costly way to find it.
        double duration = -1;
        if (const auto attribute
            = finiteNumber(object->attributeForKey(wd::WDMediaObjectDurationKey)))
            duration = *attribute;
        else if (const auto opened = movieDuration(path))
            duration = *opened;
        // A length of 0 is treated as unknown and left out of the entry, so a later duration
        // question asks the media object again.
        if (duration == 0)
            duration = -1;
        const auto start = finiteNumber(object->attributeForKey(wd::WDMelodonStartTimeKey));
        const auto stop = finiteNumber(object->attributeForKey(wd::WDMelodonStopTimeKey));
        // Divided by 1000 for seconds, as in timeForAsset: an attribute of 90000 is stored as 90.
        const double startTime = start ? *start / 1000 : -1;
        const double stopTime = stop ? *stop / 1000 : -1;
        if (duration > -1)
            info->setObject(fnd::Value(duration), fnd::Value(kTPMetaDataDuration));
        if (startTime > -1)
            info->setObject(fnd::Value(startTime), fnd::Value(kTPMetaDataStartTime));
        if (stopTime > -1)
            info->setObject(fnd::Value(stopTime), fnd::Value(kTPMetaDataStopTime));
    }

    if (const auto size = boxedSize(object->attributeForKey(wd::WDMediaObjectResolutionKey))) {
        info->setObject(fnd::Value(tp::sizeText(*size)), fnd::Value(kTPMetaDataResolution));
    } else {
        // The file is opened only when the source gives no size. A zero result is not stored, so
        // resolutionForAssetAtPath can try again, including by opening a movie.
        const fnd::Size fromFile = pictureResolutionForPath(path);
        if (!isZero(fromFile))
            info->setObject(fnd::Value(tp::sizeText(fromFile)), fnd::Value(kTPMetaDataResolution));
    }

    // The order is the metadata's creation date, then the image's capture date, then the file's
    // dates. With none of them known the key is left out.
    std::optional<fnd::Date> created
        = tp::dateFromIndexValue(object->attributeForKey(wd::kMDItemContentCreationDate));
    if (!created)
        created = contentCreationDateForImageAtPath(path);
    if (!created)
        created = tp::fileCreationDate(path);
    if (!created)
        created = modified;
    if (created)
        info->setObject(fnd::Value(*created), fnd::Value(kTPMetaDataCreationDate));

    // Copied unchanged from the object. A missing value adds no key, so the merge does not replace
    // a stored keyword list or place with nil.
    const std::pair<std::string_view, std::string_view> passed[] = {
        { wd::WDMediaObjectKeywordsAttribute, kTPMetaDataKeywords },
        { wd::kMDItemLatitude, kTPMetaDataLatitude },
        { wd::kMDItemLongitude, kTPMetaDataLongitude },
        { wd::kMDItemAltitude, kTPMetaDataAltitude },
    };
    for (const auto& [from, to] : passed) {
        const fnd::Value value = object->attributeForKey(from);
        if (value.hasValue())
            info->setObject(value, fnd::Value(to));
    }
    // A save is requested only when the merge changed something, so caching the same facts again
    // does not cause a write.
    if (mergeIntoEntry(path, *info, true))
        tryToSaveCache();
}

// Prepares many paths at once more cheaply than asking mediaObjectForAssetAtPath for each: library
// lists are shared between paths, and no movie or image is opened. It stores only the resolution
// and times that the sources already know.
fnd::Ref<fnd::Dictionary> TPAssetManager::prepareInfoForAssetsAtPaths(
    const std::vector<fnd::String>& paths)
{
    auto result = fnd::Dictionary::createMutable();
    // Each library's list is fetched on first need and kept for this call, so a hundred image
    // paths ask Lumetra for its objects once. The optional tells a list not yet fetched from an
    // empty one.
    std::optional<std::vector<fnd::Ref<wd::MediaObject>>> lists[4];
    // The positions are the numbers passed to search below: 0 Lumetra, 1 Pixora, 2 Melodon, 3
    // Reelmont. Changing the order here means changing those calls too.
    wd::MediaManager* sources[4] = { mLumetraMediaManager, mPixoraMediaManager,
        mMelodonMediaManager, mReelmontMediaManager };
    auto search = [&](int which, const fnd::String& path) -> fnd::Ref<wd::MediaObject> {
        if (!lists[which])
            lists[which] = sources[which]->mediaObjects();
        for (const auto& object : *lists[which]) {
            if (object->aliasResolvedPath() == path)
                return object;
        }
        return nullptr;
    };
    bool foundAny = false;
    for (const fnd::String& path : paths) {
        if (path.isEmpty() || lookup(path))
            continue;
        bool audio = false;
        bool image = false;
        bool video = false;
        TPFileValidationManager::sharedManager()->checkFileExtension(path, &audio, &image, &video);
        // The folder source takes the path itself as an identifier, so it is asked first, before
        // any library list is fetched.
        auto object = mFolderMediaManager->mediaObjectForID(path);
        if (!object && image)
            object = search(0, path);
        if (!object && (image || video))
            object = search(1, path);
        if (!object && (audio || video))
            object = search(2, path);
        if (!object && video)
            object = search(3, path);
        if (!object)
            continue;
        auto facts = fnd::Dictionary::createMutable();
        if (const auto size = boxedSize(object->attributeForKey(wd::WDMediaObjectResolutionKey)))
            facts->setObject(fnd::Value(tp::sizeText(*size)), fnd::Value(kTPMetaDataResolution));
        if (object->mediaType() == wd::WDMediaTypeImage) {
            for (std::string_view key :
                { kTPMetaDataDuration, kTPMetaDataStartTime, kTPMetaDataStopTime })
                facts->setObject(fnd::Value(0.0), fnd::Value(key));
        } else {
            const auto duration
                = finiteNumber(object->attributeForKey(wd::WDMediaObjectDurationKey));
            const auto start = finiteNumber(object->attributeForKey(wd::WDMelodonStartTimeKey));
            const auto stop = finiteNumber(object->attributeForKey(wd::WDMelodonStopTimeKey));
            // The same limits as in cacheMediaObject apply, except that a duration of 0 is stored
            // here.
            if (duration && *duration > -1)
                facts->setObject(fnd::Value(*duration), fnd::Value(kTPMetaDataDuration));
            if (start && *start / 1000 > -1)
                facts->setObject(fnd::Value(*start / 1000), fnd::Value(kTPMetaDataStartTime));
            if (stop && *stop / 1000 > -1)
                facts->setObject(fnd::Value(*stop / 1000), fnd::Value(kTPMetaDataStopTime));
        }
        // Passing true makes the entry. The path then has one, so a later call with the same path
        // skips it and leaves it out of the result.
        mergeIntoEntry(path, *facts, true);
        result->setObject(fnd::Value(object), fnd::Value(path));
        foundAny = true;
    }
    // One request covers the whole batch, made after the last entry is in place.
    if (foundAny)
        tryToSaveCache();
    return result;
}

// ---- Image headers --------------------------------------------------------

fnd::Ref<fnd::Dictionary> TPAssetManager::exifPropertiesForImageAtPath(
    const fnd::String& path) const
{
    // Null means that the file is missing or cannot be read as an image source. A readable image
    // without EXIF data gives an empty dictionary instead, so callers can tell the two apart.
    if (!tp::isRegularFile(path))
        return nullptr;
    auto source = iio::ImageSource::createWithURL(path.utf8());
    if (!source)
        return nullptr;
    const auto properties = source->copyPropertiesAtIndex(0).asDictionary();
    const auto exif = valueOf(properties, iio::kCGImagePropertyExifDictionary).asDictionary();
    // Callers get a copy, so changing it does not touch the properties read from the image.
    return exif ? fnd::dynamicRefCast<fnd::Dictionary>(exif->mutableCopy())
                : fnd::Dictionary::createMutable();
}

// Both dimensions must be present and lie between 0 and the largest accepted side; otherwise the
// zero size tells the caller that nothing was found. Fractions are cut off, so 4000.7 gives 4000.
// An unreadable file ends the same way, because valueOf accepts the null dictionary.
fnd::Size TPAssetManager::resolutionFromEXIFForPath(const fnd::String& path) const
{
    const auto exif = exifPropertiesForImageAtPath(path);
    const auto width = finiteNumber(valueOf(exif, iio::kCGImagePropertyExifPixelXDimension));
    const auto height = finiteNumber(valueOf(exif, iio::kCGImagePropertyExifPixelYDimension));
    if (!width || !height || *width < 0 || *height < 0 || *width > tp::kLargestPixelSize
        || *height > tp::kLargestPixelSize)
        return {};
    return fnd::Size { std::trunc(*width), std::trunc(*height) };
}

std::optional<fnd::Date> TPAssetManager::contentCreationDateForImageAtPath(
    const fnd::String& path) const
{
    // An empty, all-zero or broken capture date counts as none: the file's dates follow.
    if (const auto exif = exifPropertiesForImageAtPath(path)) {
        // The capture date comes first because copying or editing a photograph can change the
        // file's own dates.
        if (auto captured = wd::exifCaptureDate(fnd::Value(exif)))
            return captured;
    }
    if (auto created = tp::fileCreationDate(path))
        return created;
    return tp::fileModificationDate(path);
}

// ---- The renderer's protocol ----------------------------------------------

bool TPAssetManager::isSupportedMovie(fnd::Object* asset)
{
    // An object without a working path gives the plain empty answer, here NO, without touching the
    // cache. The methods below follow the same pattern with the zero size, 0 or nil.
    const auto path = MediaWorkingPathOfAsset(asset);
    return path && isAssetAtPathASupportedMovie(*path);
}

fnd::Size TPAssetManager::resolutionForAsset(fnd::Object* asset)
{
    const auto path = MediaWorkingPathOfAsset(asset);
    return path ? resolutionForAssetAtPath(*path) : fnd::Size {};
}

double TPAssetManager::startTimeForAsset(fnd::Object* asset)
{
    const auto path = MediaWorkingPathOfAsset(asset);
    return path ? startTimeForAssetAtPath(*path) : 0;
}

double TPAssetManager::stopTimeForAsset(fnd::Object* asset)
{
    const auto path = MediaWorkingPathOfAsset(asset);
    return path ? stopTimeForAssetAtPath(*path) : 0;
}

fnd::Value TPAssetManager::attributeForAssetForKey(fnd::Object* asset, const fnd::String& key)
{
    const auto path = MediaWorkingPathOfAsset(asset);
    if (!path)
        return {};
    // Read from the media object rather than the entry, so the key is one of the media browser's
    // attribute names, not a cache key. Finding the object can still add or update the path's
    // entry.
    const auto object = mediaObjectForAssetAtPath(*path);
    return object ? object->attributeForKey(key.utf8()) : fnd::Value();
}

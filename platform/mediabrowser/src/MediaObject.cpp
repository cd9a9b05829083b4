/*
 * Describes one media file by name, identifier, path, type and a dictionary of attributes. File
 * metadata enters the attributes when a Spotlight query is run; the plain getters do not start
 * one. Two locks split the work: mutex_ guards the fields for short accesses, and queryMutex_ lets
 * one metadata read run at a time. When both are needed, queryMutex_ is taken first.
 */
#include "mediabrowser/MediaObject.hpp"

#include "SpotlightProperties.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"
#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"

#include <sys/stat.h>

namespace wd {

FND_DEFINE_CLASS(MediaObject)

namespace {

// Upper limit in pixels for the longer side of an image thumbnail.
constexpr int kThumbnailMaxPixelSize = 256;

} // namespace

MediaObject::MediaObject(int mediaType, fnd::String name)
    : name_(std::move(name))
    , mediaType_(mediaType)
    , attributes_(fnd::Dictionary::createMutable())
{
}

fnd::Ref<MediaObject> MediaObject::create(int mediaType, const fnd::String& name)
{
    return fnd::Ref<MediaObject>::adopt(new MediaObject(mediaType, name));
}

fnd::String MediaObject::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

fnd::String MediaObject::ID() const
{
    std::lock_guard lock(mutex_);
    return identifier_;
}

void MediaObject::setID(const fnd::String& identifier)
{
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

fnd::String MediaObject::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void MediaObject::setPath(const fnd::String& path)
{
    std::lock_guard lock(mutex_);
    path_ = path;
}

fnd::String MediaObject::aliasResolvedPath() const
{
    // Works on a copy of the path, so resolving links on disk happens without holding mutex_.
    const fnd::String file = path();
    return file.isEmpty() ? file : fnd::path::resolvingSymlinks(file);
}

fnd::String MediaObject::URL() const
{
    const fnd::String file = path();
    if (file.isEmpty())
        return file;
    return fnd::String("file://") + file.addingPercentEscapes("/");
}

int MediaObject::mediaType() const
{
    std::lock_guard lock(mutex_);
    return mediaType_;
}

int MediaObject::mediaSourceType() const
{
    std::lock_guard lock(mutex_);
    return sourceType_;
}

void MediaObject::setMediaSourceType(int sourceType)
{
    std::lock_guard lock(mutex_);
    sourceType_ = sourceType;
}

// Hands out a copy, so adding or removing keys in it leaves this object unchanged.
fnd::Ref<fnd::Dictionary> MediaObject::attributes() const
{
    std::lock_guard lock(mutex_);
    return fnd::dynamicRefCast<fnd::Dictionary>(attributes_->mutableCopy());
}

fnd::Value MediaObject::attributeForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return attributes_->objectForKey(fnd::Value(key));
}

void MediaObject::setAttribute(const fnd::Value& value, std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (value.isNil())
        attributes_->removeObjectForKey(fnd::Value(key));
    else
        attributes_->setObject(value, fnd::Value(key));
}

// The first check costs no lock once the metadata is in. The second, under queryMutex_, is for
// threads that arrive together: the one that waited finds the flag set and does not read the file
// again.
void MediaObject::querySpotlightProperties()
{
    if (queried_.load(std::memory_order_acquire))
        return;
    std::lock_guard query(queryMutex_);
    if (!queried_.load(std::memory_order_acquire))
        readSpotlightProperties();
}

// Reads the file again whatever the flag says, for a file that may have changed.
void MediaObject::requerySpotlightProperties()
{
    std::lock_guard query(queryMutex_);
    readSpotlightProperties();
}

// The caller must hold queryMutex_. The file is read before mutex_ is taken, so getters are not
// held up by disk access, and aliasResolvedPath and mediaType can lock mutex_ themselves.
void MediaObject::readSpotlightProperties()
{
    const fnd::Ref<fnd::Dictionary> found
        = detail::spotlightPropertiesOfFile(aliasResolvedPath(), mediaType());
    {
        std::lock_guard lock(mutex_);
        // Merges into the attributes: a found value replaces the one under its key, and keys not
        // found this time keep their old values.
        for (const auto& [key, value] : *found)
            attributes_->setObject(value, key);
    }
    // Stored after the merge, so a thread that sees true also sees the attributes. It is set even
    // when nothing was found, so querySpotlightProperties does not retry a missing file.
    queried_.store(true, std::memory_order_release);
}

fnd::String MediaObject::thumbnailPath() const
{
    std::lock_guard lock(mutex_);
    return thumbnailPath_;
}

void MediaObject::setThumbnailPath(const fnd::String& path)
{
    std::lock_guard lock(mutex_);
    thumbnailPath_ = path;
}

// Makes the image from the media file at each call; thumbnailPath_ is not consulted and nothing is
// cached. The result is null when the file cannot give a picture.
fnd::Ref<cg::Image> MediaObject::thumbnailImage() const
{
    const fnd::String file = aliasResolvedPath();
    struct stat info { };
    // Folders, devices and pipes are turned away before a decoder opens them.
    if (file.isEmpty() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    if (mediaType() == WDMediaTypeMovie) {
        // A movie is shown by its frame at time 0; one that has just sound gives null.
        auto movie = media::Movie::createWithFile(file);
        return movie && movie->hasVideo() ? movie->frameImageAtTime(media::makeMovieTime(0, 600))
                                          : nullptr;
    }
    auto source = iio::ImageSource::createWithURL(file.utf8());
    if (!source || source->count() == 0)
        return nullptr;
    // Where the file has no thumbnail of its own, one is made from the picture, within the size
    // limit: 4000 by 3000 pixels gives 256 by 192.
    const fnd::Value options = fnd::Value(fnd::Dictionary::create({
        { fnd::Value(iio::kCGImageSourceCreateThumbnailFromImageIfAbsent), fnd::Value(true) },
        { fnd::Value(iio::kCGImageSourceThumbnailMaxPixelSize),
            fnd::Value(kThumbnailMaxPixelSize) },
    }));
    return source->createThumbnailAtIndex(0, options);
}

// Gives 0 when the attribute is missing or not a number, so 0 can also mean that the duration is
// not known.
double MediaObject::duration() const
{
    const fnd::Value value = attributeForKey(WDMediaObjectDurationKey);
    return value.isNumber() ? value.doubleValue() : 0.0;
}

// Fixed names come before attributes of the same name. Some answers are computed:
// "aliasResolvedPath" goes to the disk on each call.
fnd::Value MediaObject::valueForKey(std::string_view key) const
{
    if (key == "name")
        return fnd::Value(name());
    if (key == "ID")
        return fnd::Value(ID());
    if (key == "path")
        return fnd::Value(path());
    if (key == "aliasResolvedPath")
        return fnd::Value(aliasResolvedPath());
    if (key == "URL")
        return fnd::Value(URL());
    if (key == "mediaType")
        return fnd::Value(mediaType());
    if (key == "mediaSourceType")
        return fnd::Value(mediaSourceType());
    if (key == "thumbnailPath")
        return fnd::Value(thumbnailPath());
    return attributeForKey(key);
}

} // namespace wd

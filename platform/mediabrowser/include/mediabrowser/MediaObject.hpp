#pragma once
// wd::MediaObject: one photo, movie or song of a media source: identity,
// file, kind and an attributes dictionary that sources, the metadata query
// (querySpotlightProperties) and callers fill.
// Ownership: reference counted; sources hold the objects they list.
// Threads: safe; the attributes are guarded by the object's own lock and
// handed out as copies. querySpotlightProperties reads the file outside the
// lock and runs at most once.
#include "cg/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "mediabrowser/MediaKeys.hpp"

#include <atomic>
#include <mutex>

namespace wd {

class MediaObject : public fnd::Object {
    FND_CLASS(MediaObject, fnd::Object)
public:
    /// initWithMediaType:name:.
    static fnd::Ref<MediaObject> create(int mediaType, const fnd::String& name);

    fnd::String name() const;
    fnd::String ID() const;
    void setID(const fnd::String& identifier);
    fnd::String path() const;
    void setPath(const fnd::String& path);
    /// The file path with symbolic links followed (the path itself when it
    /// does not resolve).
    fnd::String aliasResolvedPath() const;
    /// "file://" URL of the path; empty without a path.
    fnd::String URL() const;
    int mediaType() const;
    int mediaSourceType() const;
    void setMediaSourceType(int sourceType);

    /// A copy of the attributes.
    fnd::Ref<fnd::Dictionary> attributes() const;
    fnd::Value attributeForKey(std::string_view key) const;
    void setAttribute(const fnd::Value& value, std::string_view key);

    bool hasQueriedSpotlightProperties() const noexcept
    {
        return queried_.load(std::memory_order_acquire);
    }
    /// Adds the file's metadata-index properties to the attributes, once:
    /// creation and modification dates (birth and modification time), pixel
    /// size and GPS position of pictures (imageio), duration and frame size
    /// of movies and songs (the movie library). Facts the file lacks are
    /// left out.
    void querySpotlightProperties();
    /// Reads the file's properties again (the file changed since the query).
    void requerySpotlightProperties();

    /// The source's thumbnail file; empty when it has none.
    fnd::String thumbnailPath() const;
    void setThumbnailPath(const fnd::String& path);
    /// A thumbnail made from the file (a picture's embedded or scaled one, a
    /// movie's first frame); null when the file gives none.
    fnd::Ref<cg::Image> thumbnailImage() const;
    /// Seconds: the WDMediaObjectDurationKey attribute, else 0.
    double duration() const;

    /// Key-value access: "name", "ID", "path", "aliasResolvedPath", "URL",
    /// "mediaType", "mediaSourceType", "thumbnailPath", then the attributes.
    fnd::Value valueForKey(std::string_view key) const override;

protected:
    MediaObject(int mediaType, fnd::String name);

private:
    void readSpotlightProperties(); // under queryMutex_
    mutable std::mutex mutex_;
    fnd::String name_;
    fnd::String identifier_;
    fnd::String path_;
    fnd::String thumbnailPath_;
    int mediaType_ = WDMediaTypeNone;
    int sourceType_ = WDMediaSourceTypeNone;
    fnd::Ref<fnd::Dictionary> attributes_;
    std::mutex queryMutex_; // taken before mutex_, never the other way
    std::atomic<bool> queried_ { false };
};

} // namespace wd

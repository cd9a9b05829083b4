#pragma once
// MediaManagementProtocol: the questions the slideshow renderer asks about a
// media file of the show beyond what the model stores: whether it is a movie
// that can be played, its picture size, the part of a movie file in use, and
// named attributes. The host's document answers them; the renderer's shared
// default manager answers from the file itself.
// The asset is a model asset (TCAsset) or any object speaking
// MediaAssetWorkingPath; MediaWorkingPathOfAsset gives the file it names.
// Ownership: the asset is the caller's, used during the call; answers are
// values or objects the caller then holds.
// Threads: an implementation is asked from the renderer's threads, its image
// supply and the main thread at once, so it must be thread-safe.

#include "TavoloCore/Source/Assets/TCAsset.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>

/// An asset object that is not a model asset but names a file.
class MediaAssetWorkingPath {
public:
    virtual ~MediaAssetWorkingPath() = default;
    /// The absolute path of the file, or none.
    virtual std::optional<fnd::String> workingPath() = 0;
};

/// The working path of `asset`: a model asset's workingPath, a
/// MediaAssetWorkingPath's, else none (null asset included).
inline std::optional<fnd::String> MediaWorkingPathOfAsset(fnd::Object* asset)
{
    if (auto* model = dynamic_cast<TCAsset*>(asset))
        return model->workingPath();
    if (auto* other = dynamic_cast<MediaAssetWorkingPath*>(asset))
        return other->workingPath();
    return std::nullopt;
}

class MediaManagementProtocol {
public:
    virtual ~MediaManagementProtocol() = default;
    /// The asset is a movie the system can open and play.
    virtual bool isSupportedMovie(fnd::Object* asset) = 0;
    /// The picture size in pixels (a still's size, a movie's frame size);
    /// zero when it cannot be found.
    virtual fnd::Size resolutionForAsset(fnd::Object* asset) = 0;
    /// Where the asset's part of the movie file starts, in seconds.
    virtual double startTimeForAsset(fnd::Object* asset) = 0;
    /// Where it stops, in seconds.
    virtual double stopTimeForAsset(fnd::Object* asset) = 0;
    /// A named attribute of the asset, or nil.
    virtual fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) = 0;
};

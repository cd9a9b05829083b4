#pragma once
// Assets: the media files a show uses. TCAssetVideo is a photo or movie shown
// by slides, TCAssetAudio a sound file played by songs; either may keep texts.
// An asset stores its path as given, in one of three forms, and resolves it
// into a working path, the name of a file that can be read:
// - "mtg://" and a path below the montage's base folder; a remainder that is
//   absolute or has a ".." component stays unresolved (with one log line),
//   since paths come from documents;
// - "pixora://" or "lumetra://" and a library key, answered by the montage's
//   asset path delegate;
// - any other path, used as it is.
// A resolved working path is remembered until the path changes; video assets
// also remember a working path and an image per size.
// Ownership: the users (slides, songs, texts) are listed without being
// retained; each user unregisters itself when it leaves the asset or is
// demolished. Cached images are opaque handles held by Ref.
// Threads: the path, working paths, user lists and caches are guarded by the
// asset's monitor, so the renderer may ask from its own threads while the
// producer edits. The delegate is asked while that monitor is held.

#include "TavoloCore/Source/Objects/TCObject.hpp"

#include "fnd/Geometry.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

class TCSlide;
class TCSong;
class TCText;

class TCAsset : public TCObject {
    FND_CLASS(TCAsset, TCObject)
public:
    TCAsset() = default;

    std::optional<fnd::String> path() const;
    /// A path with other characters than the stored one is stored and the
    /// working path is forgotten.
    virtual void setPath(const std::optional<fnd::String>& path);
    /// The resolved path (remembered once resolved), or none.
    std::optional<fnd::String> workingPath();
    virtual void setWorkingPath(const std::optional<fnd::String>& workingPath);

    /// Used by at least one text (and, in the subclasses, slide or song).
    virtual bool isInUse() const;
    void learnText(TCText& text);
    void forgetText(TCText& text);

    /// A new asset of the receiver's class with the same montage link and path.
    fnd::Ref<TCAsset> snapshot() const;
    virtual void _copySelfToSnapshot(TCAsset& target) const;

    void demolish() override;
    /// "path" as set; the reader takes it unchanged.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

protected:
    /// Whether the path is a photo-library key.
    static bool isLibraryKey(const std::optional<fnd::String>& path);
    /// The path stored and the working path remembered (under the monitor).
    std::optional<fnd::String> mPath;
    std::optional<fnd::String> mCachedWorkingPath;

private:
    std::optional<fnd::String> resolvePath(const fnd::String& path) const;

    std::vector<TCText*> mTexts; // not retained; texts unregister themselves
};

class TCAssetAudio : public TCAsset {
    FND_CLASS(TCAssetAudio, TCAsset)
public:
    TCAssetAudio() = default;

    bool isInUse() const override;
    void learnSong(TCSong& song);
    void forgetSong(TCSong& song);
    void demolish() override;

private:
    std::vector<TCSong*> mSongs; // not retained; songs unregister themselves
};

class TCAssetVideo : public TCAsset {
    FND_CLASS(TCAssetVideo, TCAsset)
public:
    TCAssetVideo() = default;

    bool isInUse() const override;
    void learnSlide(TCSlide& slide);
    void forgetSlide(TCSlide& slide);

    /// A working path fit for the size (width and height in pixels),
    /// remembered per size; falls back to workingPath.
    std::optional<fnd::String> workingPathForSize(fnd::Size size);
    /// An image of the asset at the size for a library key (asked of the
    /// delegate once per size and remembered), else null. The returned
    /// reference is the caller's own.
    fnd::Ref<fnd::Object> retainedCGImageForSize(fnd::Size size);

    /// The base behaviour, then both size caches are emptied (on every call).
    void setPath(const std::optional<fnd::String>& path) override;
    void setWorkingPath(const std::optional<fnd::String>& workingPath) override;
    void demolish() override;

private:
    using SizeKey = std::pair<double, double>;
    void emptySizeCaches();

    std::vector<TCSlide*> mSlides; // not retained; slides unregister themselves
    std::optional<std::map<SizeKey, fnd::String>> mCachedWorkingPaths;
    std::optional<std::map<SizeKey, fnd::Ref<fnd::Object>>> mCachedCGImages;
};

// Assets: path resolution, per-size caches and the lists of users.

#include "TavoloCore/Source/Assets/TCAsset.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCAssetPathDelegate.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <string_view>

namespace {

// Turns an asset's stored path into the name of a readable file and keeps the lists of model
// objects that use the asset. A request runs from workingPath or workingPathForSize through the
// remembered answers to resolvePath or the montage's path delegate, and an answer that is found is
// remembered. Storing a different path drops those answers, so the next request resolves anew.
// Methods take the asset's monitor and call one another while holding it, so the monitor has to be
// re-entrant.
constexpr std::string_view kAssetDocumentScheme = "mtg://";

void setUpTCAssetClass(fnd::ClassBuilder<TCAsset>& builder)
{
    builder.property("path", tc::detail::readOnlyProperty<TCAsset>([](const TCAsset& asset) {
        return tc::detail::optionalStringValue(asset.path());
    }));
    builder.property("workingPath", tc::detail::readOnlyProperty<TCAsset>([](const TCAsset& asset) {
        return tc::detail::optionalStringValue(const_cast<TCAsset&>(asset).workingPath());
    }));
}

// Whether a document-relative remainder stays below the base folder: not
// absolute and without a ".." component.
bool assetRemainderStaysInside(std::string_view rest)
{
    if (!rest.empty() && rest.front() == '/')
        return false;
    size_t start = 0;
    // Looks at each component between slashes: "a/../b" yields "a" and then "..", and is refused,
    // while "a..b" is one ordinary component. The <= gives an empty remainder one pass with an
    // empty component; start then becomes size + 1 and the loop ends.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (rest.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

template<class User>
void assetAddUser(std::vector<User*>& users, User& user)
{
    // A user that registers twice is listed once, so a single forget removes it; registrations are
    // not counted.
    if (std::find(users.begin(), users.end(), &user) == users.end())
        users.push_back(&user);
}

template<class User>
void assetRemoveUser(std::vector<User*>& users, User& user)
{
    users.erase(std::remove(users.begin(), users.end(), &user), users.end());
}

} // namespace

FND_DEFINE_CLASS(TCAsset, setUpTCAssetClass)
FND_DEFINE_CLASS(TCAssetAudio)
FND_DEFINE_CLASS(TCAssetVideo)

bool TCAsset::isLibraryKey(const std::optional<fnd::String>& path)
{
    // No path counts as no library key, so callers may dereference the path once this returns
    // true.
    return path && (path->hasPrefix("pixora://") || path->hasPrefix("lumetra://"));
}

std::optional<fnd::String> TCAsset::path() const
{
    std::lock_guard guard(modelMonitor());
    return mPath;
}

void TCAsset::setPath(const std::optional<fnd::String>& path)
{
    // Declared outside the monitor's block, so the change ends after the monitor is released, on
    // the early return too. The working path is reset while this change is still open.
    ChangeGuard change(*this, "path");
    {
        std::lock_guard guard(modelMonitor());
        if (path == mPath)
            return;
        mPath = path;
    }
    // The qualified call bypasses the video override; TCAssetVideo::setPath empties the size
    // caches itself afterwards.
    TCAsset::setWorkingPath(std::nullopt);
}

std::optional<fnd::String> TCAsset::resolvePath(const fnd::String& path) const
{
    std::string_view text = path.utf8();
    if (text.starts_with(kAssetDocumentScheme)) {
        std::string_view rest = text.substr(kAssetDocumentScheme.size());
        if (!assetRemainderStaysInside(rest)) {
            fnd::log("Asset path \"%@\" leaves the document's folder; it is not resolved", path);
            return std::nullopt;
        }
        TCMontageServices* owner = TCMontageServices::of(montage());
        std::optional<fnd::String> base = owner ? owner->basePath() : std::nullopt;
        if (!base)
            return std::nullopt;
        std::string joined(base->utf8());
        while (joined.size() > 1 && joined.back() == '/')
            joined.pop_back();
        if (!rest.empty()) {
            if (joined.empty() || joined.back() != '/')
                joined.push_back('/');
            joined.append(rest);
        }
        return fnd::String(joined);
    }
    if (isLibraryKey(path)) {
        TCMontageServices* owner = TCMontageServices::of(montage());
        TCAssetPathDelegate* delegate = owner ? owner->assetPathDelegate() : nullptr;
        return delegate ? delegate->absolutePathForAssetPath(path) : std::nullopt;
    }
    return path;
}

std::optional<fnd::String> TCAsset::workingPath()
{
    std::lock_guard guard(modelMonitor());
    // Tested before mPath, so a path given through setWorkingPath wins over resolving, even when
    // no path is stored.
    if (mCachedWorkingPath)
        return mCachedWorkingPath;
    if (!mPath)
        return std::nullopt;
    // A failed resolution leaves the cache empty, so the next call tries again, for instance once
    // the montage has a base path.
    mCachedWorkingPath = resolvePath(*mPath);
    return mCachedWorkingPath;
}

void TCAsset::setWorkingPath(const std::optional<fnd::String>& workingPath)
{
    ChangeGuard change(*this, "workingPath");
    std::lock_guard guard(modelMonitor());
    mCachedWorkingPath = workingPath;
}

bool TCAsset::isInUse() const
{
    std::lock_guard guard(modelMonitor());
    return !mTexts.empty();
}

void TCAsset::learnText(TCText& text)
{
    std::lock_guard guard(modelMonitor());
    assetAddUser(mTexts, text);
}

void TCAsset::forgetText(TCText& text)
{
    std::lock_guard guard(modelMonitor());
    assetRemoveUser(mTexts, text);
}

fnd::Ref<TCAsset> TCAsset::snapshot() const
{
    // Created from the receiver's runtime class, so a video asset yields a video asset; the
    // virtual copy step then lets a subclass add its own state.
    fnd::Ref<TCAsset> copy = fnd::dynamicRefCast<TCAsset>(objectClass().createInstance());
    if (copy)
        _copySelfToSnapshot(*copy);
    return copy;
}

void TCAsset::_copySelfToSnapshot(TCAsset& target) const
{
    std::lock_guard guard(modelMonitor());
    target.setMontageLink(montage());
    // Written straight to the field, so no change is announced on the copy. Users and remembered
    // paths are not carried over: the copy resolves for itself.
    target.mPath = mPath;
}

void TCAsset::demolish()
{
    {
        std::lock_guard guard(modelMonitor());
        mPath.reset();
        mCachedWorkingPath.reset();
        mTexts.clear();
    }
    // Called after the block above so that the base class runs without this lock held.
    TCObject::demolish();
}

bool TCAssetAudio::isInUse() const
{
    // Held across both tests, so the texts and songs are judged at one moment.
    std::lock_guard guard(modelMonitor());
    return TCAsset::isInUse() || !mSongs.empty();
}

void TCAssetAudio::learnSong(TCSong& song)
{
    std::lock_guard guard(modelMonitor());
    assetAddUser(mSongs, song);
}

void TCAssetAudio::forgetSong(TCSong& song)
{
    std::lock_guard guard(modelMonitor());
    assetRemoveUser(mSongs, song);
}

void TCAssetAudio::demolish()
{
    {
        std::lock_guard guard(modelMonitor());
        mSongs.clear();
    }
    TCAsset::demolish();
}

bool TCAssetVideo::isInUse() const
{
    std::lock_guard guard(modelMonitor());
    return TCAsset::isInUse() || !mSlides.empty();
}

void TCAssetVideo::learnSlide(TCSlide& slide)
{
    std::lock_guard guard(modelMonitor());
    assetAddUser(mSlides, slide);
}

void TCAssetVideo::forgetSlide(TCSlide& slide)
{
    std::lock_guard guard(modelMonitor());
    assetRemoveUser(mSlides, slide);
}

void TCAssetVideo::emptySizeCaches()
{
    std::map<SizeKey, fnd::Ref<fnd::Object>> images; // released after the monitor
    {
        std::lock_guard guard(modelMonitor());
        mCachedWorkingPaths.reset();
        // The move hands the references over without releasing any; resetting alone would free
        // images while the monitor is held.
        if (mCachedCGImages)
            images = std::move(*mCachedCGImages);
        mCachedCGImages.reset();
    }
}

void TCAssetVideo::setPath(const std::optional<fnd::String>& path)
{
    TCAsset::setPath(path);
    // Runs even when the base found an equal path and returned early, so the per-size answers go
    // on each call.
    emptySizeCaches();
}

void TCAssetVideo::setWorkingPath(const std::optional<fnd::String>& workingPath)
{
    {
        std::lock_guard guard(modelMonitor());
        // Setting the path that is already remembered changes nothing and keeps the size caches.
        // Null does not stop here, so it can be used to clear them.
        if (workingPath && mCachedWorkingPath == workingPath)
            return;
    }
    TCAsset::setWorkingPath(workingPath);
    emptySizeCaches();
}

std::optional<fnd::String> TCAssetVideo::workingPathForSize(fnd::Size size)
{
    std::lock_guard guard(modelMonitor());
    if (!mCachedWorkingPaths)
        mCachedWorkingPaths.emplace();
    SizeKey key { size.width, size.height };
    if (auto found = mCachedWorkingPaths->find(key); found != mCachedWorkingPaths->end())
        return found->second;
    std::optional<fnd::String> result;
    if (isLibraryKey(mPath)) {
        TCMontageServices* owner = TCMontageServices::of(montage());
        if (TCAssetPathDelegate* delegate = owner ? owner->assetPathDelegate() : nullptr)
            result = delegate->absolutePathForAssetPath(*mPath, size);
    }
    // The general working path stands in when the path is no library key or the delegate has no
    // answer for this size. It is then stored under the size like a delegate's answer, so the
    // delegate is not asked again for that size until the caches are emptied.
    if (!result)
        result = workingPath();
    if (result)
        (*mCachedWorkingPaths)[key] = *result;
    return result;
}

fnd::Ref<fnd::Object> TCAssetVideo::retainedCGImageForSize(fnd::Size size)
{
    std::lock_guard guard(modelMonitor());
    if (!mCachedCGImages)
        mCachedCGImages.emplace();
    SizeKey key { size.width, size.height };
    if (auto found = mCachedCGImages->find(key); found != mCachedCGImages->end())
        return found->second;
    if (!isLibraryKey(mPath))
        return nullptr;
    TCMontageServices* owner = TCMontageServices::of(montage());
    TCAssetPathDelegate* delegate = owner ? owner->assetPathDelegate() : nullptr;
    if (!delegate)
        return nullptr;
    fnd::Ref<fnd::Object> image = delegate->retainedCGImageForAssetPath(*mPath, size);
    // A null image is not stored, so a later call for the same size asks the delegate again.
    if (image)
        (*mCachedCGImages)[key] = image;
    return image;
}

void TCAssetVideo::demolish()
{
    {
        std::lock_guard guard(modelMonitor());
        mSlides.clear();
    }
    emptySizeCaches();
    TCAsset::demolish();
}

fnd::Ref<fnd::Dictionary> TCAsset::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    if (std::optional<fnd::String> stored = path())
        result->setObject(fnd::Value(*stored), tc::detail::imprintKey(kTCObjectKeyAssetPath));
    return result;
}

bool TCAsset::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::optional<fnd::String> stored = tc::detail::imprintString(imprint, kTCObjectKeyAssetPath, className());
    std::lock_guard guard(modelMonitor());
    // Set directly rather than through setPath, so reading a document announces no path change.
    // When the base class fails, the path is left untouched.
    mPath = std::move(stored);
    return true;
}

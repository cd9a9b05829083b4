// The document's media facts, its answers as the model's asset-path delegate
// and the renderer's media delegate, and the random transitions it offers.
// The facts table, the key delegate and the random-transition slots are
// guarded by the document's recursive lock; the asset service, the key delegate and the
// model are called outside it.

#include "TavoloProducer/document/document/TPDocument.hpp"

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/document/package/TPPackageFiles.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"

#include "fnd/Array.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace {

constexpr int64_t kMediaTypeImage = 2;
constexpr int64_t kMediaTypeMovie = 3;

std::shared_ptr<TPAssetManager> assetService()
{
    return TPAssetManager::sharedManager();
}

/// The file in the package's media that an "mtg://" path names, found as
/// the model finds it: against the montage's base folder (the package's
/// "Media", set when the package is read or written). None for any other
/// path; the path itself while no base folder is set or when it names no
/// single file of that folder.
std::optional<fnd::String> packagedMediaPath(const fnd::String& path, const TCMontage* montage)
{
    // None tells the caller to go on to the key delegate, while a value ends the search. A package
    // path that cannot be resolved is therefore returned unchanged rather than as none.
    if (!path.utf8().starts_with(tppackage::kScheme))
        return std::nullopt;
    const auto base = montage ? montage->basePath() : std::nullopt;
    if (!base)
        return path;
    // The base folder is the package's "Media", and the resolver wants the package itself:
    // "/a/Show/Media" gives "/a/Show".
    const auto package = std::filesystem::path(base->str()).parent_path().string();
    return tppackage::resolvedPackagePath(path, package).value_or(path);
}

// "{w, h}" (the platform's size text), zero when it does not parse.
fnd::Size parseSize(const fnd::String& text)
{
    double width = 0, height = 0;
    // Blanks in the pattern match any run of white space or none, so "{640, 480}" and "{ 640,480
    // }" both give 640 by 480. Text such as "640x480" fails at the brace and gives the zero size.
    if (std::sscanf(text.c_str(), " { %lf , %lf }", &width, &height) != 2)
        return {};
    return { width, height };
}

} // namespace

fnd::Ref<fnd::Dictionary> TPDocument::mediaProperties() const
{
    std::lock_guard guard(mLock);
    // The caller gets a copy made under the lock, so adding or removing entries in it does not
    // change the document's table.
    return fnd::dynamicRefCast<fnd::Dictionary>(mFileProperties->mutableCopy());
}

void TPDocument::setMediaProperties(const fnd::Ref<fnd::Dictionary>& properties)
{
    // Null means an empty table, not a null one, because the other methods use mFileProperties
    // without a test. The copy is made before the lock is taken, which keeps the locked part to
    // the assignment.
    auto copy = properties ? fnd::dynamicRefCast<fnd::Dictionary>(properties->mutableCopy()) : fnd::Dictionary::createMutable();
    std::lock_guard guard(mLock);
    mFileProperties = std::move(copy);
}

fnd::Ref<fnd::Dictionary> TPDocument::propertiesForMediaPath(const fnd::String& path) const
{
    std::lock_guard guard(mLock);
    return mFileProperties->objectForKey(fnd::Value(path)).as<fnd::Dictionary>();
}

void TPDocument::setPropertiesForMediaPath(const fnd::Ref<fnd::Dictionary>& properties, const fnd::String& path)
{
    // Null leaves the recorded facts as they are; removePropertiesForMediaPath is the way to drop
    // them.
    if (!properties)
        return;
    {
        std::lock_guard guard(mLock);
        mFileProperties->setObject(fnd::Value(fnd::Ref<fnd::Object>(properties)), fnd::Value(path));
    }
    // With a key delegate the path may be one of its keys rather than a file path, so the facts
    // then stay in the document and are not cached in the shared service. The lock is already
    // released here, as the service must be called outside it.
    if (!assetKeyDelegate())
        assetService()->cacheAttributes(*properties, path);
}

void TPDocument::removePropertiesForMediaPath(const fnd::String& path)
{
    std::lock_guard guard(mLock);
    mFileProperties->removeObjectForKey(fnd::Value(path));
}

fnd::Value TPDocument::factForPath(const fnd::String& path, std::string_view key) const
{
    // A path without facts and facts without this key both give a nil value, so callers need only
    // test the kind they expect.
    auto facts = propertiesForMediaPath(path);
    return facts ? facts->objectForKey(fnd::Value(key)) : fnd::Value();
}

bool TPDocument::isImageAtPath(const fnd::String& path)
{
    // A recorded number settles the question alone. Type 2 makes this true and isMovieAtPath
    // false, type 3 the reverse, and any other number makes both false without asking the service.
    fnd::Value type = factForPath(path, kTPMetaDataMediaType);
    if (type.isNumber())
        return type.integerValue() == kMediaTypeImage;
    return assetService()->isAssetAtPathASupportedImage(absolutePathForAssetPath(path).value_or(path));
}

bool TPDocument::isMovieAtPath(const fnd::String& path)
{
    fnd::Value type = factForPath(path, kTPMetaDataMediaType);
    if (type.isNumber())
        return type.integerValue() == kMediaTypeMovie;
    return assetService()->isAssetAtPathASupportedMovie(absolutePathForAssetPath(path).value_or(path));
}

fnd::Size TPDocument::resolutionForPath(const fnd::String& path)
{
    fnd::Value fact = factForPath(path, kTPMetaDataResolution);
    // Recorded text is final even when it does not parse: the answer is then the zero size, and
    // the service is not asked.
    if (fact.isString())
        return parseSize(fact.stringValue());
    return assetService()->resolutionForAssetAtPath(absolutePathForAssetPath(path).value_or(path));
}

double TPDocument::startTimeForPath(const fnd::String& path)
{
    // The image test comes first, so an image starts at 0 whatever start time is recorded for it.
    // The stop time and duration follow the same rule.
    if (isImageAtPath(path))
        return 0;
    fnd::Value fact = factForPath(path, kTPMetaDataStartTime);
    if (fact.isNumber())
        return fact.doubleValue();
    return assetService()->startTimeForAssetAtPath(absolutePathForAssetPath(path).value_or(path));
}

double TPDocument::stopTimeForPath(const fnd::String& path)
{
    if (isImageAtPath(path))
        return 0;
    fnd::Value fact = factForPath(path, kTPMetaDataStopTime);
    if (fact.isNumber())
        return fact.doubleValue();
    return assetService()->stopTimeForAssetAtPath(absolutePathForAssetPath(path).value_or(path));
}

double TPDocument::durationForPath(const fnd::String& path)
{
    if (isImageAtPath(path))
        return 0;
    fnd::Value fact = factForPath(path, kTPMetaDataDuration);
    if (fact.isNumber())
        return fact.doubleValue();
    return assetService()->durationForAssetAtPath(absolutePathForAssetPath(path).value_or(path));
}

double TPDocument::volumeForPath(const fnd::String& path)
{
    if (isImageAtPath(path))
        return 1;
    // The service is not asked for a volume: without a recorded number, media plays at full
    // volume, 1.0.
    fnd::Value fact = factForPath(path, kTPMetaDataVolume);
    return fact.isNumber() ? fact.doubleValue() : 1.0;
}

// ---- Key delegate and the model's asset-path delegate ----

fnd::Ref<TPAssetKeyDelegate> TPDocument::assetKeyDelegate() const
{
    std::lock_guard guard(mLock);
    return mAssetKeyDelegate;
}

void TPDocument::setAssetKeyDelegate(fnd::Ref<TPAssetKeyDelegate> delegate)
{
    // Noted before the swap, because afterwards `delegate` holds the previous delegate.
    const bool set = delegate != nullptr;
    {
        // The previous delegate is released after the lock.
        std::lock_guard guard(mLock);
        // The swap moves the old delegate into the parameter, which outlives the guard. If this
        // drops its last reference, its destructor runs without the lock held.
        std::swap(mAssetKeyDelegate, delegate);
    }
    // Clearing the delegate leaves the montage's asset-path delegate in place;
    // absolutePathForAssetPath then returns ordinary paths unchanged.
    if (set && mMontage)
        mMontage->setAssetPathDelegate(this);
}

std::optional<fnd::String> TPDocument::absolutePathForAssetPath(const fnd::String& assetPath)
{
    if (auto packaged = packagedMediaPath(assetPath, mMontage.get()))
        return packaged;
    auto delegate = assetKeyDelegate();
    if (!delegate)
        return assetPath;
    return delegate->absolutePathForAssetKey(assetPath).value_or(assetPath);
}

std::optional<fnd::String> TPDocument::absolutePathForAssetPath(const fnd::String& assetPath, fnd::Size size)
{
    // The same order as the overload without a size; the size only reaches the delegate, which may
    // choose a file to suit it.
    if (auto packaged = packagedMediaPath(assetPath, mMontage.get()))
        return packaged;
    auto delegate = assetKeyDelegate();
    if (!delegate)
        return assetPath;
    return delegate->absolutePathForAssetKey(assetPath, size).value_or(assetPath);
}

fnd::Ref<fnd::Object> TPDocument::retainedCGImageForAssetPath(const fnd::String& assetPath, fnd::Size size)
{
    auto delegate = assetKeyDelegate();
    if (!delegate)
        return nullptr;
    // The delegate's first form hands over a reference of its own, which is passed on as it is.
    // The second form's image is only borrowed and has to be retained, so that the caller owns the
    // result either way.
    if (auto retained = delegate->retainedCGImageForAssetKey(assetPath, size))
        return *retained;
    return fnd::Ref<fnd::Object>::retain(delegate->cgImageForAssetKey(assetPath, size));
}

// ---- MediaManagementProtocol ----

fnd::String TPDocument::pathOfAsset(fnd::Object* asset)
{
    // An object that is no TCAsset, null included, or an asset without a path gives the empty
    // string.
    if (auto* model = dynamic_cast<TCAsset*>(asset))
        if (auto path = model->path())
            return *path;
    return fnd::String();
}

bool TPDocument::isSupportedMovie(fnd::Object* asset)
{
    // Facts are looked up under the model's path, while the service needs the working path. An
    // asset without a working path counts as no movie.
    fnd::Value type = factForPath(pathOfAsset(asset), kTPMetaDataMediaType);
    if (type.isNumber())
        return type.integerValue() == kMediaTypeMovie;
    auto working = MediaWorkingPathOfAsset(asset);
    return working && assetService()->isAssetAtPathASupportedMovie(*working);
}

fnd::Size TPDocument::resolutionForAsset(fnd::Object* asset)
{
    fnd::Value fact = factForPath(pathOfAsset(asset), kTPMetaDataResolution);
    if (fact.isString())
        return parseSize(fact.stringValue());
    auto working = MediaWorkingPathOfAsset(asset);
    return working ? assetService()->resolutionForAssetAtPath(*working) : fnd::Size {};
}

double TPDocument::startTimeForAsset(fnd::Object* asset)
{
    // There is no image test here, unlike startTimeForPath: a start time recorded for an image is
    // returned as it stands.
    fnd::Value fact = factForPath(pathOfAsset(asset), kTPMetaDataStartTime);
    if (fact.isNumber())
        return fact.doubleValue();
    auto working = MediaWorkingPathOfAsset(asset);
    return working ? assetService()->startTimeForAssetAtPath(*working) : 0.0;
}

double TPDocument::stopTimeForAsset(fnd::Object* asset)
{
    fnd::Value fact = factForPath(pathOfAsset(asset), kTPMetaDataStopTime);
    if (fact.isNumber())
        return fact.doubleValue();
    auto working = MediaWorkingPathOfAsset(asset);
    return working ? assetService()->stopTimeForAssetAtPath(*working) : 0.0;
}

fnd::Value TPDocument::attributeForAssetForKey(fnd::Object*, const fnd::String&)
{
    // No attribute is offered for any asset or key.
    return fnd::Value();
}

// ---- Random transitions ----

void TPDocument::organizeRandomTransitions()
{
    // The attributes are read without the lock, so this belongs on the thread that writes them.
    // Only the finished table is stored under the lock, further down.
    auto list = mAttributes->objectForKey(fnd::Value(kTPDocumentRandomTransitionList)).as<fnd::Array>();
    fnd::Value organized;
    if (list) {
        // Transition identifier -> its presets, in the order of the list.
        std::vector<std::pair<fnd::String, std::vector<fnd::String>>> groups;
        // Maps an identifier to its index in `groups`. The map sorts its keys, so the separate
        // vector is what keeps the identifiers in order of first appearance.
        std::map<std::string, size_t> where;
        for (size_t i = 0; i < list->count(); ++i) {
            fnd::Value entry = list->objectAtIndex(i);
            if (!entry.isString())
                continue;
            const std::string text(entry.stringValue().utf8());
            // The text up to the first slash is the identifier and the text up to the second is
            // the preset; the rest is dropped. "Fade/Slow/x" has slashes at 4 and 9, so the preset
            // is the 4 characters "Slow". "Fade" alone gets the preset "Default".
            const size_t slash = text.find('/');
            const std::string id = text.substr(0, slash);
            std::string preset = "Default";
            if (slash != std::string::npos) {
                const size_t next = text.find('/', slash + 1);
                preset = text.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
            }
            // groups.size() is the index the new group is about to get, so the push_back must
            // follow at once. For a known identifier the stored index stays and the preset joins
            // the existing group.
            auto [it, added] = where.try_emplace(id, groups.size());
            if (added)
                groups.push_back({ fnd::String(id), {} });
            groups[it->second].second.push_back(fnd::String(preset));
        }
        auto elements = fnd::Array::createMutable();
        for (const auto& [id, presets] : groups) {
            // A lone preset is stored as plain text and several as a nested array: "A/x", "B",
            // "A/y" become [["A/x", "A/y"], "B/Default"]. Repeated entries are kept, so the same
            // text twice also makes a group.
            if (presets.size() == 1) {
                elements->addObject(fnd::Value(fnd::String::format("%@/%@", id, presets.front())));
                continue;
            }
            auto group = fnd::Array::createMutable();
            for (const auto& preset : presets)
                group->addObject(fnd::Value(fnd::String::format("%@/%@", id, preset)));
            elements->addObject(fnd::Value(fnd::Ref<fnd::Object>(group)));
        }
        auto table = fnd::Dictionary::createMutable();
        table->setObject(fnd::Value(fnd::Ref<fnd::Object>(elements)), fnd::Value("transitionPresetIDs"));
        organized = fnd::Value(fnd::Ref<fnd::Object>(table));
    }
    // Without a list `organized` is still nil, and storing it clears the table of an earlier list.
    std::lock_guard guard(mLock);
    mOrganizedRandomTransitions = organized;
}

namespace {

// An empty list gives the renderer nothing to draw from: none, so that it
// uses its built-in descriptions.
fnd::Value drawableOrNone(const fnd::Value& organized)
{
    auto table = organized.as<fnd::Dictionary>();
    auto ids = table ? table->objectForKey(fnd::Value("transitionPresetIDs")).as<fnd::Array>() : nullptr;
    if (!ids || ids->count() == 0)
        return fnd::Value();
    return organized;
}

} // namespace

fnd::Value TPDocument::organizedRandomTransitions()
{
    fnd::Value organized;
    {
        std::lock_guard guard(mLock);
        organized = mOrganizedRandomTransitions;
    }
    // Organized on first use and then kept. After the list attribute changes,
    // organizeRandomTransitions has to run again, or the old table is still returned.
    if (!organized.hasValue()) {
        organizeRandomTransitions();
        std::lock_guard guard(mLock);
        organized = mOrganizedRandomTransitions;
    }
    return drawableOrNone(organized);
}

// The preset identifier is ignored: the whole table is returned for any of them, and none until
// the host's side has organized one.
fnd::Value TPDocument::descriptionForRandomTransitionPresetID(const fnd::String&)
{
    // Asked on the renderer's thread: the table the host's thread organized,
    // read under the lock; organizing here would read the attributes while
    // the host writes them.
    std::lock_guard guard(mLock);
    return drawableOrNone(mOrganizedRandomTransitions);
}

std::optional<fnd::String> TPDocument::lastRandomTransition() const
{
    std::lock_guard guard(mLock);
    return mLastRandomTransition;
}

void TPDocument::setLastRandomTransition(const std::optional<fnd::String>& transition)
{
    // An empty optional clears the remembered transition.
    std::lock_guard guard(mLock);
    mLastRandomTransition = transition;
}

// TPDocument: reading and writing the document package.

#include "TavoloProducer/document/document/TPDocument.hpp"

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/document/package/TPPackageFiles.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"

#include "appkit/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
using namespace tppackage;

namespace {

using PathList = std::vector<fnd::String>;

// How a user path is stored: the "mtg://" path of its package copy (made
// by this or an earlier save), a file of the earlier package's media, or one
// this save brought from the model's media folder, as "mtg://" and its
// name, else the path itself.
struct StoredPaths {
    const std::map<std::string, fnd::String>& packaged;
    std::string previousMedia; // "<earlier package>/Media/", or empty
    std::string modelMedia; // "<the model's media folder>/", or empty
    const std::set<std::string>& broughtOver; // names copied from modelMedia

    fnd::String operator()(const fnd::String& path) const
    {
        if (auto found = packaged.find(path.str()); found != packaged.end())
            return found->second;
        const std::string_view text = path.utf8();
        if (!previousMedia.empty() && text.starts_with(previousMedia) && isPackageFileName(text.substr(previousMedia.size())))
            return fnd::String(std::string(kScheme) + std::string(text.substr(previousMedia.size())));
        if (!modelMedia.empty() && text.starts_with(modelMedia) && broughtOver.count(std::string(text.substr(modelMedia.size()))))
            return fnd::String(std::string(kScheme) + std::string(text.substr(modelMedia.size())));
        return path;
    }
};

fnd::Ref<fnd::Array> arrayOf(const PathList& paths, const StoredPaths& stored)
{
    auto array = fnd::Array::createMutable();
    for (const auto& path : paths)
        array->addObject(fnd::Value(stored(path)));
    return array;
}

// A stored list of paths, "mtg://" names resolved in the package; other
// entries than text and names that leave the media folder are dropped.
PathList pathsFrom(const fnd::Value& value, const std::string& package)
{
    PathList paths;
    auto array = value.asArray();
    for (size_t i = 0; array && i < array->count(); ++i) {
        const fnd::Value item = array->objectAtIndex(i);
        if (!item.isString())
            continue;
        if (auto resolved = resolvedPackagePath(item.stringValue(), package))
            paths.push_back(*resolved);
    }
    return paths;
}

bool isSupportedMedia(const fnd::String& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path.str(), error))
        return false;
    auto assets = TPAssetManager::sharedManager();
    return assets
        && (assets->isAssetAtPathASupportedImage(path) || assets->isAssetAtPathASupportedMovie(path)
            || assets->isAssetAtPathASupportedAudio(path));
}

} // namespace

fnd::Ref<fnd::Error> TPDocumentUncopiedMediaError(const std::vector<fnd::String>& paths)
{
    if (paths.empty())
        return nullptr;
    auto list = fnd::Array::createMutable();
    for (const auto& path : paths)
        list->addObject(fnd::Value(path));
    auto info = fnd::Dictionary::createMutable({
        { fnd::Value(fnd::NSLocalizedDescriptionKey),
            fnd::Value(fnd::String::format("The package was saved without %d media file(s) that could not be copied into it; they keep their own paths.",
                static_cast<int>(paths.size()))) },
        { fnd::Value(kTPDocumentUncopiedMediaKey), fnd::Value(list) },
        { fnd::Value(fnd::NSFilePathErrorKey), fnd::Value(paths.front()) },
    });
    return fnd::Error::create(fnd::String(kTPDocumentErrorDomain), kTPDocumentUncopiedMediaError, info);
}

namespace {

bool fail(fnd::Ref<fnd::Error>* outError, int code, const std::string& path, const std::string& reason)
{
    return fnd::Error::fill(outError, fileError(code, path, reason));
}

// What the media step of a save did.
struct MediaCopies {
    std::vector<std::pair<fnd::Ref<TCAsset>, fnd::String>> repointed; // asset, its earlier path
    std::set<std::string> broughtOver; // package media copied from the model's media folder
    std::vector<fnd::String> uncopied; // media the package should hold and lacks
};

// The media step of a save into the folder `media`. A package medium
// ("mtg://" and a name) that the earlier package does not hold is copied
// from the folder the model resolves it in (a document unarchived from a
// package's show), so the new package is whole. With `preserve`, every other
// asset that is a regular file the asset service takes as media is copied
// under a new UUID name and re-pointed after the copy is verified; library
// keys and refused or failed copies keep their paths, logged. False (error
// filled) when the media folder cannot be made.
bool copyMedia(TCMontage& montage, bool preserve, const fs::path& media, const fs::path& previousMedia,
    std::map<std::string, fnd::String>& moved, MediaCopies& copies, fnd::Ref<fnd::Error>* outError)
{
    std::error_code error;
    bool folder = false;
    auto makeFolder = [&] {
        if (!folder) {
            fs::create_directories(media, error);
            folder = !error;
        }
        return folder;
    };
    if (preserve && !makeFolder())
        return fail(outError, error.value(), media.string(), "the media folder could not be made");
    const auto base = montage.basePath();
    const fs::path modelMedia = base && !base->isEmpty() ? fs::path(base->str()) : fs::path();
    for (const auto& asset : montage.assets()) {
        const auto stored = asset->path();
        if (!stored || stored->isEmpty())
            continue;
        const std::string_view text = stored->utf8();
        if (text.starts_with(kScheme)) {
            const std::string name(text.substr(kScheme.size()));
            if (!isPackageFileName(name) || fs::exists(media / name, error)
                || (!previousMedia.empty() && fs::exists(previousMedia / name, error)))
                continue; // refused by the model itself, copied already, or carried over
            const fnd::String source(modelMedia.empty() ? std::string() : (modelMedia / name).string());
            if (source.isEmpty() || !isSupportedMedia(source)) {
                fnd::log("Document package: the package medium '%@' is not found; the saved package lacks it", *stored);
                copies.uncopied.push_back(*stored);
                continue;
            }
            if (!makeFolder())
                return fail(outError, error.value(), media.string(), "the media folder could not be made");
            if (copyFileVerified(source.str(), (media / name).string())) {
                copies.broughtOver.insert(name);
            } else {
                fnd::log("Document package: the package medium '%@' could not be copied; the saved package lacks it", source);
                copies.uncopied.push_back(*stored);
            }
            continue;
        }
        if (!preserve || isSchemePath(text))
            continue; // a library key
        if (!isSupportedMedia(*stored)) {
            fnd::log("Document package: '%@' is no supported media file; it is not copied", *stored);
            copies.uncopied.push_back(*stored);
            continue;
        }
        const std::string name = TPUtilities::stringWithNewUUID().str() + fs::path(stored->str()).extension().string();
        if (!copyFileVerified(stored->str(), (media / name).string())) {
            fnd::log("Document package: '%@' could not be copied into the package; its path is kept", *stored);
            copies.uncopied.push_back(*stored);
            continue;
        }
        const fnd::String packaged(std::string(kScheme) + name);
        asset->setPath(packaged);
        copies.repointed.emplace_back(asset, *stored);
        moved[stored->str()] = packaged;
    }
    return true;
}

} // namespace

bool TPDocument::readFromFileWrapper(const appkit::FileWrapper&, const fnd::String& type, fnd::Ref<fnd::Error>* outError)
{
    if (!isNativeType(type))
        return fail(outError, EINVAL, type.str(), "not a document package type");
    if (!fileURL())
        return fail(outError, ENOENT, {}, "the package's location is not known");
    return readFromPackageAtPath(fileURL()->path(), outError);
}

bool TPDocument::readFromURL(const fnd::URL& url, const fnd::String& type, fnd::Ref<fnd::Error>* outError)
{
    if (!url.isFileURL())
        return fail(outError, EINVAL, url.path().str(), "not a file location");
    if (!isNativeType(type))
        return fail(outError, EINVAL, type.str(), "not a document package type");
    if (!readFromPackageAtPath(url.path(), outError))
        return false;
    setFileURL(fnd::URL::fileURLWithPath(url.path()));
    setFileType(type);
    return true;
}

bool TPDocument::readFromPackageAtPath(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    const std::string package = path.str();
    // Everything is read and checked first; the document changes only once
    // the model has been read whole.
    fnd::Ref<fnd::Error> error;
    auto bytes = fnd::Data::dataWithContentsOfFile(fnd::String((fs::path(package) / kModelFile).string()), &error);
    if (!bytes) {
        fnd::log("Document package: the model of '%@' could not be read", path);
        return fnd::Error::fill(outError, error ? error : fnd::Error::posix(ENOENT, path));
    }
    auto montage = TCMontage::createWithData(*bytes, &error);
    if (!montage) {
        fnd::log("Document package: the model of '%@' is damaged", path);
        return fnd::Error::fill(outError, error ? error : fnd::Error::posix(EINVAL, path));
    }
    PathList video, audio;
    std::optional<std::vector<PathList>> stacks;
    const fnd::String assetsPath((fs::path(package) / kAssetsFile).string());
    if (auto assets = fnd::plist::readFile(assetsPath).asDictionary()) {
        video = pathsFrom(assets->objectForKey(fnd::Value("video")), package);
        audio = pathsFrom(assets->objectForKey(fnd::Value("audio")), package);
        if (auto list = assets->objectForKey(fnd::Value("stacks")).asArray()) {
            stacks.emplace();
            for (size_t i = 0; i < list->count(); ++i)
                stacks->push_back(pathsFrom(list->objectAtIndex(i), package));
        }
    }
    // A missing or damaged attribute table keeps the fresh document's defaults.
    const fnd::String propertiesPath((fs::path(package) / kPropertiesFile).string());
    auto properties = fnd::plist::readFile(propertiesPath, fnd::plist::Mutability::MutableContainers).asDictionary();
    if (!properties)
        fnd::log("Document package: '%@' has no readable attribute table; the defaults stand", path);

    montage->setBasePath(fnd::String((fs::path(package) / kMediaFolder).string()));
    mVideoPaths.insert(mVideoPaths.end(), video.begin(), video.end());
    mAudioPaths.insert(mAudioPaths.end(), audio.begin(), audio.end());
    if (stacks)
        mStacks = std::move(stacks);
    else
        mStacks.reset();
    if (properties)
        mAttributes = TPDeepCopy(properties.get());
    if (mMontage)
        mMontage->setAssetPathDelegate(nullptr);
    mMontage = std::move(montage);
    mMontage->setAssetPathDelegate(this);
    recreate();
    organizeRandomTransitions();
    return true;
}

bool TPDocument::writeToURL(const fnd::URL& url, const fnd::String& type, int, const fnd::URL* originalContentsURL,
    fnd::Ref<fnd::Error>* outError)
{
    if (!isNativeType(type))
        return fail(outError, EINVAL, type.str(), "not a document package type");
    if (!url.isFileURL())
        return fail(outError, EINVAL, url.path().str(), "not a file location");
    const fs::path destination(url.path().str());
    std::error_code error;
    fs::create_directories(destination, error);
    if (error || !fs::is_directory(destination))
        return fail(outError, error ? error.value() : ENOTDIR, destination.string(), "the package folder could not be made");
    // The earlier package: where the document is (a save-as carries its
    // media over, also onto another existing package, whose own entries are
    // not this document's), else the one being replaced.
    std::string previous;
    if (fileURL() && fs::is_directory(fileURL()->path().str(), error))
        previous = fileURL()->path().str();
    else if (originalContentsURL)
        previous = originalContentsURL->path().str();
    if (!previous.empty() && fs::path(previous) == destination)
        previous.clear(); // written in place: everything there stays

    reconnectAll();

    // Media copies, re-pointed back if the save fails.
    std::map<std::string, fnd::String> moved = mPackagedPaths;
    MediaCopies copies;
    auto undoRepoints = [&] {
        for (const auto& [asset, old] : copies.repointed)
            asset->setPath(old);
    };
    const fs::path previousMedia = previous.empty() ? fs::path() : fs::path(previous) / kMediaFolder;
    if (!copyMedia(*mMontage, mPreserveMedia, destination / kMediaFolder, previousMedia, moved, copies, outError)) {
        undoRepoints();
        return false;
    }

    auto data = mMontage->data();
    if (!data || !data->writeToFile(fnd::String((destination / kModelFile).string()), false, outError)) {
        undoRepoints();
        if (!data)
            return fail(outError, EINVAL, destination.string(), "the model could not be encoded");
        return false;
    }

    auto assets = fnd::Dictionary::createMutable();
    const auto base = mMontage->basePath();
    const StoredPaths map { moved, previous.empty() ? std::string() : previousMedia.string() + "/",
        base && !base->isEmpty() ? base->str() + "/" : std::string(), copies.broughtOver };
    assets->setObject(fnd::Value(arrayOf(mVideoPaths, map)), fnd::Value("video"));
    assets->setObject(fnd::Value(arrayOf(mAudioPaths, map)), fnd::Value("audio"));
    if (mStacks || mPreserveMedia) {
        auto stacks = fnd::Array::createMutable();
        for (const auto& stack : mStacks.value_or(std::vector<PathList> {}))
            stacks->addObject(fnd::Value(arrayOf(stack, map)));
        assets->setObject(fnd::Value(stacks), fnd::Value("stacks"));
    }
    if (!fnd::plist::writeFile(fnd::String((destination / kAssetsFile).string()), fnd::Value(assets), fnd::plist::Format::XML, false, outError)) {
        undoRepoints();
        return false;
    }

    // The poster goes to the thumbnail, never into the attribute table.
    auto withoutPoster = TPDeepCopy(mAttributes.get());
    withoutPoster->removeObjectForKey(fnd::Value(kTPDocumentPosterFrameAttribute));
    auto attributes = propertyListTable(*withoutPoster);
    if (auto poster = mAttributes->objectForKey(fnd::Value(kTPDocumentPosterFrameAttribute)).as<appkit::Image>()) {
        const fs::path folder = destination / kThumbnailFolder;
        fs::create_directories(folder, error);
        auto tiff = error ? nullptr : poster->TIFFRepresentation();
        if (!tiff || !tiff->writeToFile(fnd::String((folder / kThumbnailFile).string()), false))
            fnd::log("Document package: the thumbnail of '%@' could not be written", fnd::String(destination.string()));
    }
    if (!fnd::plist::writeFile(fnd::String((destination / kPropertiesFile).string()), fnd::Value(attributes), fnd::plist::Format::XML, false, outError)) {
        undoRepoints();
        return false;
    }
    // Last: what the earlier package holds and this save did not write.
    if (!previous.empty() && !carryOverEntries(previous, destination.string(), outError)) {
        undoRepoints();
        return false;
    }
    if (!copies.uncopied.empty()) {
        // The package is whole and reopens; the caller learns what it lacks.
        fnd::log("Document package: '%@' was saved without %d media file(s) that could not be copied",
            fnd::String(destination.string()), static_cast<int>(copies.uncopied.size()));
        fnd::Error::fill(outError, TPDocumentUncopiedMediaError(copies.uncopied));
    }
    mLastWrite = WrittenPackage { std::move(copies.repointed), std::exchange(mPackagedPaths, std::move(moved)),
        std::move(copies.uncopied) };
    return true;
}

void TPDocument::carryMediaFactsToCopies(
    const std::vector<std::pair<fnd::Ref<TCAsset>, fnd::String>>& repointed, const std::string& package, bool packaged)
{
    std::shared_ptr<TPSongManager> songs;
    for (const auto& [asset, original] : repointed) {
        const auto stored = asset->path();
        if (!stored || !stored->utf8().starts_with(kScheme))
            continue;
        const auto copy = resolvedPackagePath(*stored, package);
        if (!copy)
            continue;
        // The copy is byte-identical to the original: it has the original's
        // facts (the entry of the original stays while the user lists name
        // it), with its own modification date.
        if (auto facts = propertiesForMediaPath(original)) {
            auto copied = TPDeepCopy(facts.get());
            copied->removeObjectForKey(fnd::Value(kTPMetaDataLastModificationDate));
            setPropertiesForMediaPath(copied, *copy);
            if (packaged) {
                std::lock_guard guard(mLock);
                mFileProperties->setObject(fnd::Value(fnd::Ref<fnd::Object>(copied)), fnd::Value(*stored));
            }
        }
        // And the original's analysed beats, under the copy's absolute path
        // and under its "mtg://" path (the path a reopened package's song
        // names; the name is a fresh UUID, so it names this copy only).
        if (!fnd::dynamicRefCast<TCAssetAudio>(asset))
            continue;
        if (!songs)
            songs = TPSongManager::sharedManager();
        if (auto beats = songs ? songs->cachedBeatsForSongAtPath(original) : nullptr) {
            songs->storeBeats(beats, *copy);
            songs->storeBeats(beats, *stored);
        }
    }
}

bool TPDocument::saveToURL(const fnd::URL& url, const fnd::String& type, int saveOperation, fnd::Ref<fnd::Error>* outError)
{
    mLastWrite.reset();
    const bool saved = appkit::Document::saveToURL(url, type, saveOperation, outError);
    const auto written = std::exchange(mLastWrite, std::nullopt);
    const bool relocated = saved && (saveOperation == appkit::NSSaveOperation || saveOperation == appkit::NSSaveAsOperation);
    // The writer may have written elsewhere (a safe save swaps the package
    // in): the copies are known by their final place only now.
    if (saved && written)
        carryMediaFactsToCopies(written->repointed, url.path().str(), relocated);
    if (!relocated && written) {
        // The document stays where it was (a failed swap, a copy, an
        // autosave): its assets keep naming files that are there.
        for (const auto& [asset, old] : written->repointed)
            asset->setPath(old);
        mPackagedPaths = written->packagedBefore;
    }
    if (relocated)
        mMontage->setBasePath(fnd::String((fs::path(url.path().str()) / kMediaFolder).string()));
    // A save that left media out succeeded: the error information says which.
    if (saved && written && !written->uncopied.empty())
        fnd::Error::fill(outError, TPDocumentUncopiedMediaError(written->uncopied));
    return saved;
}

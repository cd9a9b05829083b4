// The exporter object: creation with the engine's preferences, progress
// reports, the temporary folder, the not-enough-space error and the hooks.

#include "TavoloExporter/Source/Exporter/TEExporter.hpp"

#include "TavoloCore/Source/Library/TCEnginePreferences.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloExporter/Source/Exporter/TEExportSoundtrackMovie.hpp"
#include "TavoloExporter/Source/Exporter/TEExporterBundle.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

FND_DEFINE_CLASS(TEExporter)

fnd::Ref<TEExporter> TEExporter::initWithMontage(fnd::Ref<TCMontage> montage)
{
    if (!montage)
        return nullptr;
    fnd::Ref<TEExporter> exporter = fnd::Ref<TEExporter>::adopt(new TEExporter());
    exporter->mMontage = std::move(montage);
    const auto preferences = TCReadEnginePreferences();
    const fnd::Value antialiasing = preferences->objectForKey(fnd::Value(kTEAntialiasingLevelKey));
    if (antialiasing.isNumber()) {
        // The level is doubled into the sample count: 4 gives 8 and the highest accepted level,
        // 64, gives 128. Zero, negative and larger levels give 0.
        const int64_t level = antialiasing.integerValue();
        exporter->mAntialiasingLevel = level > 0 && level <= 64 ? int(level * 2) : 0;
    }
    const fnd::Value contrast = preferences->objectForKey(fnd::Value(kTEContrastLevelKey));
    // A missing preference silently keeps the default of 1.0. One that is present but not a number
    // becomes NaN, so it fails the finite test and is logged like a zero or negative level.
    if (contrast.hasValue()) {
        const float level = contrast.isNumber() ? contrast.floatValue() : NAN;
        if (std::isfinite(level) && level > 0)
            exporter->mContrastLevel = level;
        else
            fnd::log("TEExporter: the contrast level preference is not a positive number; 1.0 is used\n");
    }
    // Set without the state mutex, because no other thread can know the new exporter yet.
    exporter->mRendererFactory = TEMakeMontageFrameRenderer;
    exporter->mSoundtrackBuilder = TEAudioMovieForExport;
    return exporter;
}

TEExporter::~TEExporter()
{
    cleanupExport();
}

void TEExporter::setProgressSelector(TEProgressCallback callback, fnd::Value object)
{
    std::lock_guard guard(mStateMutex);
    mProgress = std::move(callback);
    // Tests mProgress and not callback, which has just been moved from. Without a callback the
    // object is dropped, so the exporter does not hold it for nothing.
    mProgressObject = mProgress ? std::move(object) : fnd::Value();
}

std::shared_ptr<MediaManagementProtocol> TEExporter::assetManagementDelegate() const
{
    std::lock_guard guard(mStateMutex);
    return mAssetManagementDelegate;
}

void TEExporter::setAssetManagementDelegate(std::shared_ptr<MediaManagementProtocol> delegate)
{
    std::lock_guard guard(mStateMutex);
    mAssetManagementDelegate = std::move(delegate);
}

void TEExporter::setFrameRendererFactory(TEFrameRendererFactory factory)
{
    std::lock_guard guard(mStateMutex);
    // A null factory restores the default, so the member set at creation never becomes empty.
    mRendererFactory = factory ? std::move(factory) : TEFrameRendererFactory(TEMakeMontageFrameRenderer);
}

void TEExporter::setSoundtrackBuilder(TESoundtrackBuilder builder)
{
    std::lock_guard guard(mStateMutex);
    // Must be read before the move below, which may leave builder empty. It records whether the
    // caller supplied the builder, which the stored function alone would not show.
    mCustomSoundtrack = bool(builder);
    mSoundtrackBuilder = builder ? std::move(builder) : TESoundtrackBuilder(TEAudioMovieForExport);
}

void TEExporter::setFreeSpaceHook(FreeSpaceHook hook)
{
    std::lock_guard guard(mStateMutex);
    mFreeSpaceHook = std::move(hook);
}

void TEExporter::setFrameHook(std::function<void(uint64_t, double)> hook)
{
    std::lock_guard guard(mStateMutex);
    mFrameHook = std::move(hook);
}

std::optional<uint64_t> TEExporter::freeBytes(const fnd::String& folder) const
{
    // The hook is copied under the lock and called after its release. The mutex is not recursive,
    // so a hook that called one of the setters would otherwise deadlock.
    FreeSpaceHook hook;
    {
        std::lock_guard guard(mStateMutex);
        hook = mFreeSpaceHook;
    }
    // An installed hook has the last word: its empty answer is returned as it is, without asking
    // the file system.
    return hook ? hook(folder) : fnd::fs::fileSystemFreeSize(folder);
}

void TEExporter::sendProgress(float percentage, const fnd::Ref<appkit::Image>& image) const
{
    // Callback and object are copied together under one lock, so a report never pairs a new
    // callback with an old object. The call itself runs unlocked, which lets the callback replace
    // or clear itself; the change takes effect from the next report.
    TEProgressCallback callback;
    fnd::Value object;
    {
        std::lock_guard guard(mStateMutex);
        callback = mProgress;
        object = mProgressObject;
    }
    if (!callback)
        return;
    auto report = fnd::Dictionary::createMutable();
    // The object and image keys are left out when there is nothing to send, so a receiver must
    // expect them to be missing; the percentage is always there.
    if (object.hasValue())
        report->setObject(object, fnd::Value(kTEProgressObjectKey));
    report->setObject(fnd::Value(percentage), fnd::Value(kTEProgressPercentageKey));
    if (image)
        report->setObject(fnd::Value(image), fnd::Value(kTEProgressImageKey));
    callback(*report);
}

fnd::String TEExporter::temporaryDirectoryForPath(const fnd::String& path) const
{
    // Only the parent is examined, so the destination file need not exist yet. stat follows
    // symbolic links, so a link to a folder is accepted; a missing parent or a plain file gives an
    // empty string.
    const fnd::String parent = fnd::path::deletingLastPathComponent(path);
    struct stat info {};
    if (parent.isEmpty() || ::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return fnd::fs::temporaryDirectoryForPath(parent);
}

fnd::Ref<fnd::Error> TEExporter::createNotEnoughSpaceError() const
{
    const auto bundle = TEExporterBundle();
    // Without the bundle the texts are empty, but the error keeps its domain, its code and the
    // underlying ENOSPC, so callers can still recognise it.
    const auto text = [&](const char* key) {
        return bundle ? bundle->localizedStringForKey(fnd::String(key), fnd::String(), fnd::String("Localized")) : fnd::String();
    };
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(text("NotEnoughDiskSpace")), fnd::Value(fnd::NSLocalizedDescriptionKey));
    info->setObject(fnd::Value(fnd::Error::create(fnd::String(fnd::NSPOSIXErrorDomain), ENOSPC)), fnd::Value(fnd::NSUnderlyingErrorKey));
    info->setObject(fnd::Value(text("NotEnoughDiskSpaceSuggestion")), fnd::Value(fnd::NSLocalizedRecoverySuggestionErrorKey));
    return fnd::Error::create(fnd::String(kTEExporterErrorDomain), kTEExporterErrorNotEnoughSpace, info);
}

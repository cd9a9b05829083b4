/*
 * Puts each video and audio asset through a cheap file check and then a trial opening by the media
 * libraries. An asset drops out at its first failure, so a missing or empty file never reaches
 * those libraries. Both loops share one list and one set of seen paths.
 */
#include "TavoloExporter/Source/Exporter/TEAssetCheck.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readableFile(const fnd::String& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes, while a folder or an empty
    // file does not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && ::access(path.c_str(), R_OK) == 0;
}

bool readsAsImage(const fnd::String& path)
{
    const auto source = iio::ImageSource::createWithURL(path.utf8());
    if (!source || source->count() == 0)
        return false;
    const int status = source->status();
    return status == iio::kCGImageStatusComplete || status == iio::kCGImageStatusIncomplete;
}

bool readsAsMovie(const fnd::String& path)
{
    const auto movie = media::Movie::createWithFile(path);
    return movie && !movie->trackObjects().empty();
}

} // namespace

std::vector<fnd::String> TEUnreadableAssets(TCMontage& montage, MediaManagementProtocol* delegate)
{
    std::vector<fnd::String> unreadable;
    std::set<std::string> seen;
    const auto note = [&](const fnd::String& path) {
        // Assets with no path at all share one placeholder, so they appear as a single entry.
        if (seen.insert(path.str()).second)
            unreadable.push_back(path);
    };
    for (const auto& asset : montage.videoAssets()) {
        const auto working = asset->workingPath();
        if (!working || working->isEmpty()) {
            note(asset->path().value_or(fnd::String("(no path)")));
            continue;
        }
        if (!readableFile(*working)) {
            note(*working);
            continue;
        }
        const bool movie = delegate && delegate->isSupportedMovie(asset.get());
        // Without a delegate, or when it does not call the asset a movie, the image test runs
        // first and the movie test is the fallback, so a movie still passes.
        if (!(movie ? readsAsMovie(*working) : readsAsImage(*working) || readsAsMovie(*working)))
            note(*working);
    }
    for (const auto& asset : montage.audioAssets()) {
        const auto working = asset->workingPath();
        if (!working || working->isEmpty())
            note(asset->path().value_or(fnd::String("(no path)")));
        else if (!readableFile(*working) || !readsAsMovie(*working))
            note(*working);
    }
    // Sorting makes the result independent of the order in which the montage returns its assets.
    std::sort(unreadable.begin(), unreadable.end(), [](const fnd::String& a, const fnd::String& b) { return a.utf8() < b.utf8(); });
    return unreadable;
}

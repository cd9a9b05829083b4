/*
 * Classifies files as audio, image or video by an extension table or by content, and judges whole
 * lists against allowances. validateFiles runs one check per file and turns to the other only when
 * the first sets no flag; the three narrower validators just fix its allowances. The content check
 * resolves a symbolic link first, then maps type names to flags. The mutex guards only the shared
 * pointer, as the instance has no fields.
 */
#include "TavoloProducer/catalogues/validation/TPFileValidationManager.hpp"

#include "TavoloProducer/catalogues/validation/MediaContentIndex.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

FND_DEFINE_CLASS(TPFileValidationManager)

namespace {

struct ExtensionTable {
    // Sized for the longest list; shorter ones are padded with empty views, which the lookup
    // skips.
    std::array<std::string_view, 12> extensions;
    bool audio;
    bool image;
    bool video;
};

// Looked up in this order; the first table holding the extension decides.
constexpr std::array<ExtensionTable, 4> kExtensionTables = { {
    { { "jpg", "jpeg", "gif", "tif", "tiff", "pdf", "tga", "png", "bmp", "sgi", "pct", "psd" },
        false, true, false },
    { { "mov", "qt", "mp4", "mpg", "mpeg", "m4v", "dv", "avi", "3g2", "3gp" }, true, false, true },
    { { "mp3", "m4a", "m4p", "aac", "aif", "aifc", "aiff", "wav" }, true, false, false },
    { { "qtz" }, false, false, true },
} };

constexpr std::string_view kAudioType = "public.audio";
constexpr std::string_view kImageType = "public.image";
constexpr std::string_view kMovieType = "public.movie";

std::mutex gSharedMutex;
fnd::Ref<TPFileValidationManager> gShared;

// Three flags with scratch storage standing in for missing out pointers.
struct Flags {
    // Missing pointers are redirected into this object's own scratch, so writers need no null
    // checks. A copy would still point into the original's scratch.
    Flags(bool* audio, bool* image, bool* video)
        : audio(audio ? audio : &scratch[0])
        , image(image ? image : &scratch[1])
        , video(video ? video : &scratch[2])
    {
    }
    void clear() { *audio = *image = *video = false; }
    bool any() const { return *audio || *image || *video; }
    bool scratch[3] = {};
    bool* audio;
    bool* image;
    bool* video;
};

} // namespace

fnd::Ref<TPFileValidationManager> TPFileValidationManager::sharedManager()
{
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = fnd::Ref<TPFileValidationManager>::adopt(new TPFileValidationManager());
    return gShared;
}

void TPFileValidationManager::releaseSharedManager()
{
    // Declared outside the locked block so that the reference is dropped, and the manager possibly
    // destroyed, after the mutex is released.
    fnd::Ref<TPFileValidationManager> released;
    {
        std::lock_guard lock(gSharedMutex);
        released = std::move(gShared);
    }
}

bool TPFileValidationManager::validateFiles(const std::vector<fnd::String>& paths, bool allowAudio,
    bool allowImages, bool allowMovies, bool extensionsOnly) const
{
    if (paths.empty())
        return false;
    for (const fnd::String& path : paths) {
        bool audio = false;
        bool image = false;
        bool video = false;
        // extensionsOnly chooses which check goes first; the content check still runs when the
        // extension gives no answer.
        if (extensionsOnly) {
            checkFileExtension(path, &audio, &image, &video);
            if (!audio && !image && !video)
                checkSpotlightFileType(path, &audio, &image, &video);
        } else {
            checkSpotlightFileType(path, &audio, &image, &video);
            if (!audio && !image && !video)
                checkFileExtension(path, &audio, &image, &video);
        }
        // A file that neither check recognises fails the whole list, whatever is allowed.
        if (!audio && !image && !video)
            return false;
        // A movie passes as audio when audio is allowed, and its sound does
        // not make it refused when movies are allowed.
        if (!allowAudio && audio && !(allowMovies && video))
            return false;
        if (!allowImages && image)
            return false;
        // Video is refused only if audio is disallowed too, so a movie passes an audio-only
        // request.
        if (!allowMovies && video && !allowAudio)
            return false;
    }
    return true;
}

bool TPFileValidationManager::validateFilesForAudio(
    const std::vector<fnd::String>& paths, bool extensionsOnly) const
{
    return validateFiles(paths, true, false, false, extensionsOnly);
}

bool TPFileValidationManager::validateFilesForImages(
    const std::vector<fnd::String>& paths, bool extensionsOnly) const
{
    return validateFiles(paths, false, true, false, extensionsOnly);
}

bool TPFileValidationManager::validateFilesForMovies(
    const std::vector<fnd::String>& paths, bool extensionsOnly) const
{
    return validateFiles(paths, false, false, true, extensionsOnly);
}

void TPFileValidationManager::checkFileExtension(
    const fnd::String& path, bool* isAudio, bool* isImage, bool* isVideo) const
{
    if (path.isEmpty())
        return;
    bool isDirectory = false;
    // Returns before the flags are cleared, so the caller's values survive; validateFiles
    // therefore starts its own at false.
    if (!fnd::FileManager::defaultManager().fileExistsAtPath(path, &isDirectory) || isDirectory)
        return;
    Flags flags(isAudio, isImage, isVideo);
    flags.clear();
    // Lowercasing lets "CLIP.MOV" match "mov", which sets audio and video from the second table.
    const std::string extension
        = fnd::path::pathExtension(fnd::path::lastPathComponent(path)).lowercaseString().str();
    if (extension.empty())
        return;
    for (const ExtensionTable& table : kExtensionTables) {
        for (std::string_view candidate : table.extensions) {
            if (!candidate.empty() && candidate == extension) {
                *flags.audio = table.audio;
                *flags.image = table.image;
                *flags.video = table.video;
                return;
            }
        }
    }
}

void TPFileValidationManager::checkSpotlightFileType(
    const fnd::String& path, bool* isAudio, bool* isImage, bool* isVideo) const
{
    // The link is resolved first so that the file it points to is the one classified.
    const fnd::String resolved = resolveAliasPath(path);
    Flags flags(isAudio, isImage, isVideo);
    flags.clear();
    if (resolved.isEmpty())
        return;
    const auto tree = tp::contentTypeTree(resolved);
    if (!tree)
        return;
    // The movie tree does not list the audio type, so a movie sets only the video flag here,
    // unlike the extension table.
    for (const fnd::String& type : *tree) {
        if (type == kAudioType)
            *flags.audio = true;
        else if (type == kImageType)
            *flags.image = true;
        else if (type == kMovieType)
            *flags.video = true;
    }
}

fnd::String TPFileValidationManager::resolveAliasPath(const fnd::String& path, bool* isAlias) const
{
    if (isAlias)
        *isAlias = false;
    if (path.isEmpty())
        return path;
    struct stat info { };
    // lstat examines the link itself where stat would follow it. Only the last path component
    // counts: a plain file inside a linked folder is returned unchanged.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free. It fails on dangling links and loops.
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return path;
    if (isAlias)
        *isAlias = true;
    return fnd::String(resolved.get());
}

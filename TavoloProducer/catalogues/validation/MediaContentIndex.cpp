/*
 * Works out a file's content types by probing its bytes, with the image reader first and the movie
 * reader second. The first reader to find usable content picks one of three fixed type lists.
 */
#include "TavoloProducer/catalogues/validation/MediaContentIndex.hpp"

#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"

#include <sys/stat.h>

namespace tp {
namespace {

// PDF sources are recognised by imageio but are documents, not images.
constexpr std::string_view kPDFType = "com.adobe.pdf";

std::vector<fnd::String> imageTree(const std::string& type)
{
    return { fnd::String(type), "public.image", "public.data", "public.item", "public.content" };
}

std::vector<fnd::String> movieTree()
{
    return { "public.movie", "public.audiovisual-content", "public.data", "public.item",
        "public.content" };
}

std::vector<fnd::String> audioTree()
{
    return { "public.audio", "public.audiovisual-content", "public.data", "public.item",
        "public.content" };
}

} // namespace

std::optional<std::vector<fnd::String>> contentTypeTree(const fnd::String& path)
{
    struct stat info { };
    // stat follows symbolic links, so a link to a regular file is accepted; folders, devices and
    // empty files stop here.
    if (path.isEmpty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size == 0)
        return std::nullopt;

    if (auto source = iio::ImageSource::createWithURL(path.utf8())) {
        const std::string type = source->type();
        // A PDF or a source with no pictures is not rejected yet but goes on to the movie probe.
        if (!type.empty() && type != kPDFType && source->count() > 0)
            return imageTree(type);
    }
    if (auto movie = media::Movie::createWithFile(path)) {
        // Video is tested first, so a movie with sound gets the movie tree.
        if (movie->hasVideo())
            return movieTree();
        if (movie->hasAudio())
            return audioTree();
    }
    return std::nullopt;
}

} // namespace tp

// Fuzzes the atom-container parser: whatever it accepts must write back to
// the same bytes, survive walking, edits and a second parse, and serve as
// export settings, a media's input map and a tween sample.

#include "media/AtomContainer.hpp"
#include "media/ExportSettings.hpp"
#include "media/Media.hpp"
#include "media/Movie.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void walk(const media::AtomContainer& c, media::AtomRef atom, int depth)
{
    if (depth > media::AtomContainer::kMaxDepth + 1)
        std::abort();
    for (media::AtomRef child : c.children(atom)) {
        const auto type = c.typeOf(child);
        const auto id = c.idOf(child);
        if (!type || !id || c.findChildByID(atom, *type, *id) != child)
            std::abort();
        (void)c.atomData(child);
        walk(c, child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    auto c = media::AtomContainer::createWithBytes(bytes);
    if (c) {
        if (c->bytes() != std::vector<uint8_t>(data, data + size))
            std::abort();
        walk(*c, media::kRootAtom, 0);
        // Edits keep the container well formed.
        const auto children = c->children(media::kRootAtom);
        if (!children.empty())
            c->removeAtom(children.front());
        c->insertChild(media::kRootAtom, media::fourCC("twen"), 0, 1, bytes.first(std::min<size_t>(size, 8)));
        auto again = media::AtomContainer::createWithBytes(c->bytes());
        if (!again || again->bytes() != c->bytes())
            std::abort();
    }
    // As export settings: what parses writes bytes that parse to the same.
    if (auto settings = media::ExportSettings::fromBytes(bytes)) {
        if (!c)
            std::abort();
        auto again = media::ExportSettings::fromBytes(settings->toBytes());
        if (!again || again->toBytes() != settings->toBytes())
            std::abort();
    }
    // As an input map and a tween sample of a movie.
    auto movie = media::Movie::createEditable(600);
    auto track = movie->newTrack(0, 0, 0);
    auto media = track->newMedia("twen", 600, "hndl", {});
    const int32_t status = media->setInputMap(bytes);
    if ((status == 0) != bool(c))
        std::abort();
    media->beginEdits();
    media->addSample(bytes, 600, {});
    media->endEdits();
    track->insertMedia(0, 0, 600);
    (void)movie->duration();
    return 0;
}

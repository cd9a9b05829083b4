// libFuzzer target over the movie frame server's replies, as the image
// manager takes them: the bytes are read as a property list; a dictionary
// is checked as a frame reply (an "affineTransform" given as six numbers
// becomes a transform, as the wire's tagged form does); an accepted reply
// is counted into a server movie's mappings over a fake mapping of the
// claimed size, its pixels are copied and turned into an image, and the
// mapping is released once per image. Nothing may read past the mapping,
// and every count must come back to no mapping at all.

#include "TavoloRenderer/Source/engine/images/TRMovieFrames.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/Array.hpp"
#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Bytes of the claimed size, as a mapping of the server's buffer would be.
class FakeMapping final : public TRMappedFrameBuffer {
public:
    explicit FakeMapping(size_t size) : mBytes(size, 0x5A) { }
    const uint8_t* bytes() const override { return mBytes.data(); }
    size_t size() const override { return mBytes.size(); }

private:
    std::vector<uint8_t> mBytes;
};

constexpr size_t kLargestFake = size_t(64) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fnd::Value value = fnd::plist::read(data, size, fnd::plist::Mutability::MutableContainers);
    fnd::Ref<fnd::Dictionary> reply = value.asDictionary();
    if (!reply)
        return 0;
    if (fnd::Ref<fnd::Array> numbers = reply->objectForKey(fnd::Value("affineTransform")).asArray()) {
        if (numbers->count() == 6) {
            double m[6];
            for (size_t i = 0; i < 6; ++i)
                m[i] = numbers->objectAtIndex(i).doubleValue();
            reply->setObject(fnd::Value(fnd::AffineTransform::transformWithStruct({ m[0], m[1], m[2], m[3], m[4], m[5] })),
                fnd::Value("affineTransform"));
        }
    }
    std::string why;
    std::optional<TRFrameReply> frame = TRCheckFrameReply(*reply, &why);
    if (!frame)
        return 0;
    if (frame->rowBytes * size_t(frame->height) > kLargestFake)
        return 0; // checked, but too large to fake here
    TRServerMovie movie;
    std::vector<fnd::Ref<qc::Image>> images;
    // Two frames in the same buffer, the second reply claiming a little more.
    for (int round = 0; round < 2; ++round) {
        const TRMappedFrameBuffer* mapped = movie.retainMapping(*frame, [&] {
            return std::make_unique<FakeMapping>(std::min(frame->size, kLargestFake));
        });
        if (!mapped)
            continue;
        std::optional<TRFrameTurn> turn = frame->affineTransform ? TRFrameTurn::ofTransform(*frame->affineTransform) : std::nullopt;
        std::string name = frame->name;
        fnd::Ref<qc::Image> image = TRMovieFrameImageCopy(mapped->bytes(), frame->rowBytes, frame->width, frame->height,
            TRFramePixels::XRGB8, turn.value_or(TRFrameTurn {}), [&movie, name] {
                std::unique_ptr<TRMappedFrameBuffer> unmapped;
                if (!movie.releaseMapping(name, &unmapped))
                    std::abort(); // every image's release finds its entry
            });
        if (image)
            images.push_back(image);
        frame->size += 1;
    }
    images.clear();
    if (!movie.mappings.empty())
        std::abort(); // the last image lets the mapping go
    return 0;
}

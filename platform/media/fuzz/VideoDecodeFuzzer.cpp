// Fuzzes video decoding: the bytes as a movie file (through a temporary
// file), its first video track's sample table, and frames decoded at a few
// display times (in order, repeated, backwards, past the end) into a
// visual context whose test allocator checks every buffer comes back,
// with frames turned by the display matrix and put into another colour
// space for some inputs.
// Seed with small movies, e.g. those the video decode tests make.

#include "media/Movie.hpp"
#include "media/VideoDecode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

namespace {

struct CheckingAllocator : media::FrameAllocator {
    std::set<void*> live;
    void* allocate(size_t bytes) override
    {
        if (bytes > (size_t(1) << 28))
            return nullptr;
        void* p = std::malloc(bytes ? bytes : 1);
        live.insert(p);
        return p;
    }
    void release(void* base) override
    {
        if (!live.erase(base))
            std::abort();
        std::free(base);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/videoDecodeFuzz" + std::to_string(::getpid()) + ".mov";
    }();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    auto movie = media::Movie::createWithFile(fnd::String(path), nullptr);
    if (!movie)
        return 0;
    CheckingAllocator allocator;
    for (const auto& track : movie->trackObjects()) {
        if (!track->hasVisualCharacteristic())
            continue;
        media::VisualContextOptions options;
        options.allocator = &allocator;
        options.layout = size % 2 ? media::PixelLayout::XRGB8 : media::PixelLayout::BGRA8;
        options.orient = size % 3 == 0;
        if (size % 5 == 0)
            options.colorSpace = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGBLinear);
        auto context = media::VisualContext::create(options);
        auto session = media::DecompressionSession::create(*track, context, nullptr);
        if (!session)
            break;
        const auto& samples = session->samples();
        const int64_t last = samples.empty() ? 0 : samples.back().displayTime;
        for (int64_t t : { int64_t(0), last / 2, last / 2, last / 2 + 1, int64_t(0), last + 1000 })
            session->showDisplayTime(t, nullptr);
        (void)context->copyImage();
        (void)session->transform();
        break;
    }
    if (!allocator.live.empty())
        std::abort(); // every frame went back
    return 0;
}

// CMedian::MedianInterleaved: rank filters of interleaved channels. Square
// windows of radius 1 and 2 run the selection networks on the interleaved
// samples through the tile engine (no copy of the image); any other window is
// split into planes, filtered by Median and interleaved again.

#include "ostrite/repair/median/CMedian.hpp"

#include "ostrite/repair/median/CKernelSmall.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include <algorithm>
#include <cstring>

namespace {

using median_detail::SmallKind;

// Each channel into a plane, filtered into its own destination plane; the
// destination is written only once every channel has been filtered, so a
// failure leaves it untouched.
template <class Nav>
uint32_t filterPlanes(const CMedian::CParms& parms, const CGrNavigator& src, const CGrNavigator& dst,
                      uint32_t sampleBytes, uint32_t channels)
{
    // One source plane serves the channels in turn, while every channel keeps its own destination
    // plane until the second loop; the work area is therefore 1 + channels planes.
    CGrNavigator srcPlane(parms.memEnv, src.width, src.height, sampleBytes, 1, false, 32);
    CGrNavigator dstPlanes(parms.memEnv, dst.width, dst.height, sampleBytes, channels, false, 32);
    if (!srcPlane.valid || !dstPlanes.valid)
        return kStatusMemory;
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t y = 0; y < src.height; ++y) {
            // Samples are moved by memcpy at byte offsets, so one loop serves 8-bit, 16-bit and
            // float data: channel 2 of a 16-bit pixel starts at byte 4.
            const uint8_t* in = src.Row(int32_t(y)) + c * sampleBytes;
            uint8_t* out = srcPlane.Row(int32_t(y));
            for (uint32_t x = 0; x < src.width; ++x)
                std::memcpy(out + x * sampleBytes, in + size_t(x) * src.pixelBytes, sampleBytes);
        }
        CGrNavigator dstPlane(dstPlanes, c, nullptr);
        // src arrives already cut to the destination plus its border, and Nav has the depth the
        // caller chose with, so Median picks the same kernel for each channel.
        if (uint32_t status = CMedian::Median(parms, Nav(srcPlane), Nav(dstPlane), nullptr))
            return status;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        CGrNavigator dstPlane(dstPlanes, c, nullptr);
        for (uint32_t y = 0; y < dst.height; ++y) {
            const uint8_t* in = dstPlane.Row(int32_t(y));
            uint8_t* out = dst.Row(int32_t(y)) + c * sampleBytes;
            for (uint32_t x = 0; x < dst.width; ++x)
                std::memcpy(out + size_t(x) * dst.pixelBytes, in + x * sampleBytes, sampleBytes);
        }
    }
    return 0;
}

} // namespace

// The checks repeat those of Median on whole pixels, so bad input is refused before anything is
// allocated. After them a call takes one of four routes: a plain copy, CKernelSmall on the
// interleaved samples, Median directly for one channel, or filterPlanes.
uint32_t CMedian::MedianInterleaved(const CParms& parms, const CGrNavigator& src, const CGrNavigator& dst,
                                    unsigned depthBits, uint32_t channels)
{
    if (depthBits != 8 && depthBits != 16 && depthBits != 32)
        return kStatusBadInput;
    if (channels < 1 || channels > 4)
        return kStatusBadInput;
    const uint32_t sampleBytes = depthBits / 8;
    const Choice choice = ChooseKernel(parms, depthBits);
    if (choice == Choice::Refused)
        return kStatusBadInput;
    if (!src.valid || !dst.valid || src.base == nullptr || dst.base == nullptr)
        return kStatusBadInput;
    // Three channels of 16 bits, for instance, need exactly 6 bytes a pixel; padding inside a
    // pixel is not accepted.
    if (src.pixelBytes != channels * sampleBytes || dst.pixelBytes != channels * sampleBytes)
        return kStatusBadInput;
    const uint32_t r = choice == Choice::Copy ? 0 : uint32_t(parms.radius);
    if (uint64_t(src.width) < uint64_t(dst.width) + 2 * r || uint64_t(src.height) < uint64_t(dst.height) + 2 * r)
        return kStatusBadInput;
    if (dst.width == 0 || dst.height == 0)
        return 0;
    // Copying needs no split, as whole pixels move together, and no memory environment.
    if (choice == Choice::Copy) {
        for (uint32_t y = 0; y < dst.height; ++y)
            std::memmove(dst.Row(int32_t(y)), src.Row(int32_t(y)), size_t(dst.width) * dst.pixelBytes);
        return 0;
    }
    if (parms.memEnv == nullptr || !parms.memEnv->Valid())
        return kStatusBadInput;
    CRectT<int> srcRect(0, 0, int(dst.width + 2 * r), int(dst.height + 2 * r));
    CGrNavigator srcView(src, &srcRect);
    // These parameters serve only the Serves test and the small kernel; on the other routes Median
    // builds its own from parms.
    CxParms x;
    if (uint32_t status = x.Construct(parms))
        return status;
    if (CKernelSmall::Serves(x)) {
        const SmallKind kind = depthBits == 8 ? SmallKind::U8 : depthBits == 16 ? SmallKind::U16 : SmallKind::F32;
        // The kind gives the sample size and dst.pixelBytes the pixel size, from which the channel
        // count follows: F32 with 12 bytes means three channels.
        CKernelSmall kernel(&x, kind, dst.pixelBytes);
        kernel.SetProcessorCount(ProcessorCount());
        const uint32_t status = kernel.Process(srcView, dst, nullptr);
        err_ = status;
        return status;
    }
    // A single channel is already a plane, so the views go to Median without the copies
    // filterPlanes would make.
    if (channels == 1) {
        if (depthBits == 8)
            return Median(parms, Nav8(srcView), Nav8(dst), nullptr);
        if (depthBits == 16)
            return Median(parms, Nav16(srcView), Nav16(dst), nullptr);
        return Median(parms, NavF(srcView), NavF(dst), nullptr);
    }
    if (depthBits == 8)
        return filterPlanes<Nav8>(parms, srcView, dst, sampleBytes, channels);
    if (depthBits == 16)
        return filterPlanes<Nav16>(parms, srcView, dst, sampleBytes, channels);
    return filterPlanes<NavF>(parms, srcView, dst, sampleBytes, channels);
}

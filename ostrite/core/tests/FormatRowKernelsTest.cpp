// The format readers' channel-reordering row kernels against a plain
// per-pixel reference, at widths that run the vector body (for every lane
// count up to 512-bit vectors of bytes) and the scalar tail.

#include "ostrite/core/formats/detail/DGFormatRowKernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int kOpaque = -1;
constexpr size_t kWidths[] = { 1, 37, 200 };

// Output channel k of a pixel takes source channel map[k], or the largest value.
template <typename T>
std::vector<T> referenceRow(const std::vector<T>& src, size_t in, const std::vector<int>& map, size_t pixels)
{
    std::vector<T> out(pixels * map.size());
    for (size_t i = 0; i < pixels; ++i)
        for (size_t k = 0; k < map.size(); ++k)
            out[i * map.size() + k] = map[k] == kOpaque ? T(~T(0)) : src[i * in + size_t(map[k])];
    return out;
}

template <typename T>
std::vector<T> patternRow(size_t count)
{
    std::vector<T> row(count);
    for (size_t i = 0; i < count; ++i)
        row[i] = T(i * 7919u + 13u); // every lane differs from its neighbours
    return row;
}

template <typename T>
struct ReorderCase {
    const char* name;
    void (*kernel)(const T*, T*, size_t);
    size_t in;
    std::vector<int> map;
};

template <typename T>
void checkReorderCases(const std::vector<ReorderCase<T>>& cases)
{
    for (const ReorderCase<T>& c : cases)
        for (size_t width : kWidths) {
            const std::vector<T> src = patternRow<T>(width * c.in);
            std::vector<T> dst(width * c.map.size() + 3, T(0x5A)); // the slack must stay untouched
            c.kernel(src.data(), dst.data(), width);
            const std::vector<T> want = referenceRow(src, c.in, c.map, width);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << c.name << " width " << width;
            for (size_t i = want.size(); i < dst.size(); ++i)
                EXPECT_EQ(dst[i], T(0x5A)) << c.name << " wrote past the row at width " << width;
        }
}

} // namespace

TEST(FormatRowKernels, EightBitReorderingsMatchTheReference)
{
    using namespace dgformats;
    checkReorderCases<uint8_t>({
        { "RGB8 to ARGB8", rowRGB8ToARGB8, 3, { kOpaque, 0, 1, 2 } },
        { "RGBA8 to ARGB8", rowRGBA8ToARGB8, 4, { kOpaque, 0, 1, 2 } },
        { "I8 to ARGB8", rowI8ToARGB8, 1, { kOpaque, 0, 0, 0 } },
        { "AI8 to ARGB8", rowAI8ToARGB8, 2, { kOpaque, 1, 1, 1 } },
        { "ARGB8 to RGB8", rowARGB8ToRGB8, 4, { 1, 2, 3 } },
        { "RGBA8 to RGB8", rowRGBA8ToRGB8, 4, { 0, 1, 2 } },
    });
}

TEST(FormatRowKernels, SixteenBitReorderingsMatchTheReference)
{
    using namespace dgformats;
    checkReorderCases<uint16_t>({
        { "RGBA16 to RGB16", rowRGBA16ToRGB16, 4, { 0, 1, 2 } },
        { "RGB16 to RGBA16", rowRGB16ToRGBA16, 3, { 0, 1, 2, kOpaque } },
        { "I16 to RGBA16", rowI16ToRGBA16, 1, { 0, 0, 0, kOpaque } },
        { "AI16 to RGBA16", rowAI16ToRGBA16, 2, { 1, 1, 1, kOpaque } },
        { "I16 to RGB16", rowI16ToRGB16, 1, { 0, 0, 0 } },
    });
}

// In place, only the first byte of each pixel changes.
TEST(FormatRowKernels, MakingTheFirstByteOpaqueInPlaceKeepsTheOthers)
{
    for (size_t width : kWidths) {
        std::vector<uint8_t> row = patternRow<uint8_t>(width * 4);
        const std::vector<uint8_t> before = row;
        dgformats::rowMakeFirstByteOpaque(row.data(), width);
        for (size_t i = 0; i < row.size(); ++i)
            EXPECT_EQ(row[i], i % 4 == 0 ? 255 : before[i]) << "width " << width << " byte " << i;
    }
}

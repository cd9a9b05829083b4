// Second-generation repair: the repair around the centre of a window with
// no candidate, the dropping of small and of long thin chunks, growing and
// shrinking the chosen chunk, the early return for a large negative grow,
// the 16-bit entry's write-back of repaired pixels and zeros, and work
// buffers that cannot be had.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/filters/tests/RedEyeTestSupport.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using redeyetest::NoMemoryEnv;
using redeyetest::Rgb16;
using redeyetest::Window;

namespace {

using Colour = std::array<float, 3>;

const Colour kSecondGrey = { 0.5f, 0.5f, 0.5f };
const Colour kSecondRed = { 0.8f, 0.1f, 0.1f };

/// An RGBA-float window, alpha 0, as KMFixRedEye2 takes it.
struct FloatWindow {
    int width, height;
    std::vector<float> pixels;

    FloatWindow(int w, int h, Colour fill)
        : width(w)
        , height(h)
        , pixels(size_t(w) * h * 4)
    {
        box(0, 0, w - 1, h - 1, fill);
    }
    float* at(int x, int y) { return &pixels[(size_t(y) * width + x) * 4]; }
    void box(int x0, int y0, int x1, int y1, Colour c)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                float* p = at(x, y);
                p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 0;
            }
    }
    void run(double grow) { KMFixRedEye2(pixels.data(), width, height, grow); }
    bool repaired(int x, int y) { return at(x, y)[3] == 1.0f; }
};

/// Red after a repair of coverage a.
float mixedRed(Colour c, float a)
{
    return (1 - a) * c[0] + a * (0.05f * c[0] + 0.6f * c[1] + 0.3f * c[2]);
}

/// The pixels that a repair set alpha on, as a picture: '#' repaired, '.' not.
std::string repairMask(FloatWindow& w)
{
    std::string s;
    for (int y = 0; y < w.height; ++y) {
        for (int x = 0; x < w.width; ++x)
            s += w.repaired(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

} // namespace

TEST(RedEyeSecondGeneration, WithoutCandidatesRepairsAroundTheCentre)
{
    const Colour warm = { 0.5f, 0.4f, 0.3f };
    FloatWindow w(9, 9, warm);
    w.run(0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            int d = std::max(std::abs(x - 4), std::abs(y - 4));
            float a = d == 0 ? 1.0f : d <= 2 ? 0.04f : 0.0f;
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            EXPECT_EQ(w.repaired(x, y), a > 0);
            EXPECT_EQ(w.at(x, y)[0], a > 0 ? mixedRed(warm, a) : warm[0]);
            EXPECT_EQ(w.at(x, y)[1], warm[1]);
            EXPECT_EQ(w.at(x, y)[2], warm[2]);
        }
}

TEST(RedEyeSecondGeneration, SmallAndThinChunksAreDropped)
{
    // 41 × 41 windows on grey; lines of n pixels count n entries. Without the
    // filters the chunk at the centre would win on its centre distance.
    struct Chunk {
        int x0, y0, x1, y1;
    };
    struct Case {
        const char* name;
        Chunk first; ///< scanned first: the lower chunk number
        Chunk second;
        int winner; ///< 0 first, 1 second
    } cases[] = {
        { "size 9 dropped beside size 12", { 14, 8, 25, 8 }, { 16, 20, 24, 20 }, 0 },
        { "size 10 stays beside size 12", { 14, 8, 25, 8 }, { 16, 20, 25, 20 }, 1 },
        { "line of aspect 12 dropped beside a square", { 15, 20, 26, 20 }, { 18, 30, 21, 33 }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatWindow w(41, 41, kSecondGrey);
        w.box(c.first.x0, c.first.y0, c.first.x1, c.first.y1, kSecondRed);
        w.box(c.second.x0, c.second.y0, c.second.x1, c.second.y1, kSecondRed);
        w.run(0);
        const Chunk& won = c.winner == 0 ? c.first : c.second;
        const Chunk& lost = c.winner == 0 ? c.second : c.first;
        for (int y = won.y0; y <= won.y1; ++y)
            for (int x = won.x0; x <= won.x1; ++x) {
                EXPECT_TRUE(w.repaired(x, y)) << x << ", " << y;
                EXPECT_EQ(w.at(x, y)[0], mixedRed(kSecondRed, 1.0f));
            }
        for (int y = lost.y0; y <= lost.y1; ++y)
            for (int x = lost.x0; x <= lost.x1; ++x)
                EXPECT_FALSE(w.repaired(x, y)) << x << ", " << y;
    }
}

TEST(RedEyeSecondGeneration, GrowDilatesAndErodesTheChunk)
{
    struct Case {
        double grow;
        int half; ///< the fully covered square is (2·half + 1) wide around (20, 20)
    } cases[]
        = { { 0, 2 }, { 0.9, 2 }, { -0.9, 2 }, { 2.7, 4 }, { 1.0, 3 }, { -1.5, 1 }, { -2.0, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grow);
        FloatWindow w(41, 41, kSecondGrey);
        w.box(18, 18, 22, 22, kSecondRed);
        w.run(c.grow);
        for (int y = 14; y <= 26; ++y)
            for (int x = 14; x <= 26; ++x) {
                int d = std::max(std::abs(x - 20), std::abs(y - 20));
                Colour before = d <= 2 ? kSecondRed : kSecondGrey;
                float red = w.at(x, y)[0];
                if (d <= c.half)
                    EXPECT_EQ(red, mixedRed(before, 1.0f)) << x << ", " << y;
                else if (d <= c.half + 2)
                    EXPECT_TRUE(w.repaired(x, y) && red != mixedRed(before, 1.0f))
                        << x << ", " << y;
                else
                    EXPECT_FALSE(w.repaired(x, y)) << x << ", " << y;
            }
    }
}

TEST(RedEyeSecondGeneration, TooLargeShrinkReturnsAtOnce)
{
    FloatWindow w(41, 41, kSecondGrey);
    w.box(18, 18, 22, 22, kSecondRed);
    std::vector<float> before = w.pixels;
    w.run(-41);
    EXPECT_EQ(w.pixels, before);

    // The 16-bit entry then holds zeros only: nothing was repaired.
    Window window(41, 41, { 32768, 32768, 32768 });
    window.box(18, 18, 22, 22, { 52428, 6554, 6554 });
    redeyeImageRef ref = window.record();
    fixRedeyeNearPoint2(&ref, -41);
    EXPECT_EQ(window.components(), std::vector<uint16_t>(41 * 41 * 4, 0));
}

TEST(RedEyeSecondGeneration, SixteenBitEntryKeepsOnlyRepairedPixels)
{
    for (double grow : { 0.0, 1.5 }) {
        SCOPED_TRACE(grow);
        Window window(31, 25, { 32768, 30000, 28000 }, 50000);
        window.disc(15, 12, 4, { 56000, 9000, 7000 });
        window.disc(3, 3, 1, { 60000, 2000, 2000 });
        // The same window as floats, repaired by the float entry.
        FloatWindow copy(31, 25, kSecondGrey);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 31; ++x)
                for (int c = 0; c < 3; ++c)
                    copy.at(x, y)[c] = float(window.at(x, y)[c]) * redeye::detail::kUnit;
        copy.run(grow);
        ASSERT_NE(repairMask(copy).find('#'), std::string::npos);

        redeyeImageRef ref = window.record();
        fixRedeyeNearPoint2(&ref, grow);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 31; ++x) {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                const uint16_t* p = window.at(x, y);
                if (copy.repaired(x, y)) {
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(p[c], uint16_t(std::floor(double(copy.at(x, y)[c]) * 65535.0)));
                    EXPECT_EQ(p[3], 50000);
                } else {
                    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
                }
            }
    }
}

TEST(RedEyeSecondGeneration, RepeatsExactlyWithTiedChunks)
{
    // Four identical chunks at the same distance from the centre tie on every
    // criterion: the lowest chunk number (first in the scan) wins each time.
    std::string first;
    for (int run = 0; run < 3; ++run) {
        FloatWindow w(41, 41, kSecondGrey);
        for (auto [x, y] : { std::pair { 12, 12 }, { 26, 12 }, { 12, 26 }, { 26, 26 } })
            w.box(x, y, x + 2, y + 2, kSecondRed);
        w.run(0);
        std::string mask = repairMask(w);
        EXPECT_TRUE(w.repaired(13, 13));
        EXPECT_FALSE(w.repaired(27, 13));
        if (run == 0)
            first = mask;
        EXPECT_EQ(mask, first);
    }
}

TEST(RedEyeSecondGeneration, BuffersThatCannotBeHadLeaveTheWindow)
{
    NoMemoryEnv env;
    Window window(31, 25, { 32768, 30000, 28000 });
    window.disc(15, 12, 4, { 56000, 9000, 7000 });
    Window before = window;
    redeyeImageRef ref = window.record();
    redeye::detail::fixRedeyeNearPoint2In(env, &ref, 0);
    EXPECT_EQ(window.components(), before.components());

    FloatWindow w(41, 41, kSecondGrey);
    w.box(18, 18, 22, 22, kSecondRed);
    std::vector<float> pixels = w.pixels;
    EXPECT_FALSE(redeye::detail::kmFixRedEye2In(env, w.pixels.data(), 41, 41, 0));
    EXPECT_EQ(w.pixels, pixels);
}

#pragma once
// A plain reference rank filter for the median tests: every output sorts its
// own window. Square, circular (the parameters' indents) and compound windows
// (the level discs, ranks and centre weights of the working parameters).

#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace median_test {

template <typename T>
struct Image {
    int width = 0;
    int height = 0;
    std::vector<T> pixels;

    Image() = default;
    Image(int w, int h, T fill = T()) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    T& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const T& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    /// A navigator over the pixels (the image must outlive it).
    CGrNavigatorT<T, 1ul> nav()
    {
        return CGrNavigatorT<T, 1ul>(pixels.data(), int32_t(width * sizeof(T)), uint32_t(sizeof(T)),
                                     uint32_t(width), uint32_t(height));
    }
};

/// Random samples: full range, or only `levels` distinct values (many ties).
template <typename T>
Image<T> randomImage(int w, int h, uint32_t seed, int levels = 0)
{
    Image<T> img(w, h);
    std::mt19937 rng(seed);
    for (auto& p : img.pixels) {
        if constexpr (std::is_same_v<T, float>) {
            int v = levels ? int(rng() % uint32_t(levels)) : int(rng() % 20001) - 10000;
            p = levels ? float(v) * 0.25f : float(v) / 9999.0f;
            if (rng() % 97 == 0)
                p = (rng() & 1) ? -0.0f : 0.0f;
        } else {
            uint32_t top = levels ? uint32_t(levels) : uint32_t(std::numeric_limits<T>::max()) + 1;
            p = T(rng() % top);
        }
    }
    return img;
}

/// Reference rank filter over a destination of w × h (source w + 2r wide).
template <typename T>
Image<T> referenceRank(const CMedian::CxParms& x, const Image<T>& src, int w, int h, bool middleRank = false)
{
    const int r = int(x.radius);
    Image<T> out(w, h);
    std::vector<T> win;
    for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
            win.clear();
            for (int i = 0; i <= 2 * r; ++i)
                for (int j = x.indent[i]; j <= 2 * r - int(x.indent[i]); ++j)
                    win.push_back(src.at(xx + j, y + i));
            size_t k = middleRank ? win.size() / 2 : x.rankIndex;
            auto less = [](T a, T b) {
                if constexpr (std::is_same_v<T, float>)
                    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
                return a < b;
            };
            std::nth_element(win.begin(), win.begin() + k, win.end(), less);
            out.at(xx, y) = win[k];
        }
    return out;
}

/// Reference of the compound mode: each place's window is its level's disc.
/// blend: apply the level's centre weight (8-bit and 16-bit circular kernels).
template <typename T>
Image<T> referenceCompound(const CMedian::CxParms& x, const Image<T>& src, const Image<uint8_t>& mask, bool blend)
{
    const int r = int(x.radius);
    const int w = mask.width, h = mask.height;
    Image<T> out(w, h);
    std::vector<T> win;
    const uint8_t* table = x.Indent();
    for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
            int L = mask.at(xx, y);
            T c = src.at(xx + r, y + r);
            if (L == 0) {
                out.at(xx, y) = c;
                continue;
            }
            win.clear();
            const uint8_t* row = table + L * 128;
            for (int d = -int(x.levelRadius[L]); d <= int(x.levelRadius[L]); ++d) {
                int w1 = row[d < 0 ? -d : d];
                for (int j = -(w1 - 1); w1 && j <= w1 - 1; ++j)
                    win.push_back(src.at(xx + r + j, y + r + d));
            }
            size_t k = x.levelRank[L];
            std::nth_element(win.begin(), win.begin() + k, win.end());
            int m = int(win[k]);
            int beta = x.levelBlend[L];
            out.at(xx, y) = T(blend && beta ? m + ((beta * (int(c) - m)) >> 8) : m);
        }
    return out;
}

/// Parameters of a median of `radius` over `env`, square unless `circular`.
inline CMedian::CParms parmsWith(CMemEnv* env, float radius, bool circular = false)
{
    CMedian::CParms p;
    p.memEnv = env;
    p.radius = radius;
    p.circular = circular;
    return p;
}

} // namespace median_test

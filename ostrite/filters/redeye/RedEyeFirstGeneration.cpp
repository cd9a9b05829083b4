// First-generation repair: find the red centre, measure the skin around it,
// repair the pixels that the five red rules pick inside the inscribed
// ellipse, then clean up the repair's edge row by row.
// Coordinates x, y are relative to the window centre (width/2, height/2);
// unless said otherwise loops cover rows -height/2 .. height/2 - 1 and
// columns likewise. The two byte maps are (2·(width/2) + 1) × (2·(height/2) + 1),
// indexed by (x + width/2, y + height/2).

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/repair/CGrNavigator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace redeye::detail {

namespace {

// Skin map flags.
constexpr uint8_t kSkinFlag = 1;
// The flags are added up in the skin map, and cleanUp reads the sums: 2 or 3 is a repaired pixel
// without the glint flag, and 4 or more includes that flag. Adding works because repair visits a
// pixel at most once after measureSkin has reset the map to 0 or 1.
constexpr uint8_t kRepairedFlag = 2;
constexpr uint8_t kGlintFlag = 4;

bool isBrightSkin(const Rgb& c) { return c.r > 0.764706 && c.g > 0.392157 && c.g > c.b + 0.117647; }

/// Running sums of one quantity: mean and deviation.
struct Moments {
    double sum = 0;
    double squares = 0;
    void add(double v)
    {
        sum += v;
        squares += v * v;
    }
    double mean(double n) const { return sum / n; }
    double deviation(double n) const
    {
        double m = mean(n);
        // For nearly equal values rounding can push the difference slightly below zero, where the
        // square root would be NaN. The count must not be 0.
        return std::sqrt(std::max(0.0, squares / n - m * m));
    }
};

/// Colour statistics of the skin pixels: chromaticities u = r/s, v = g/s and sum s.
struct SkinStatistics {
    bool known = false; ///< false without any skin pixel: the test never passes
    double meanU = 0, meanV = 0, meanS = 0;
    double devV = 0, devS = 0;
    double spread = 0; ///< 0.9 × (σu + σv)
};

// The small addend keeps black finite: it gives 0 instead of 0/0.
double chromaticityU(const Rgb& c, double s) { return c.r / (s + 3.92157e-7); }
double chromaticityV(const Rgb& c, double s) { return c.g / (s + 3.92157e-7); }

bool passesStatisticalTest(const SkinStatistics& st, const Rgb& c)
{
    if (!st.known)
        return false;
    double s = double(c.r) + c.g + c.b;
    double u = chromaticityU(c, s), v = chromaticityV(c, s);
    // z grows as a colour has more red and less green than the mean skin. A u higher by 0.1 and a
    // v lower by 0.05 give about 0.11, which passes the 4σ test at a spread of 0.02 if the pixel
    // is bright enough.
    double z = 0.88 * (u - st.meanU) - 0.47 * (v - st.meanV);
    double sigma = st.spread;
    bool flag = z > 4 * sigma && s > st.meanS - st.devS;
    // A much weaker shift is enough for a pixel clearly brighter than the skin.
    if (z > 0.4 * sigma && s > st.meanS + 0.509804 && s > st.meanS + 2 * st.devS)
        flag = true;
    return flag
        || (z > 3.55 * sigma && s > 0.392157 && st.devV > 0.326 * (u - 0.43) + 0.945 * (v - 0.27));
}

// Holds one repair of one window. run calls the steps in a fixed order, each leaving members for
// the next: the centre, then the radius and skin level, then the colour statistics, then the
// repaired pixels and their flags. The counters are never reset, so an object serves a single run.
// The two maps are borrowed and must outlive it.
class FirstGeneration {
public:
    // The maps have odd sides, so an even window leaves their last column and row without a pixel:
    // a width of 6 gives hw_ 3 and 7 map columns.
    FirstGeneration(const redeyeImageRef& image, uint8_t* skin, uint8_t* repaired)
        : w_(image)
        , hw_(image.width / 2)
        , hh_(image.height / 2)
        , mapWidth_(2 * hw_ + 1)
        , mapHeight_(2 * hh_ + 1)
        , skin_(skin)
        , repaired_(repaired)
    {
    }

    void run(double redBias, double greenBias, bool force);

private:
    uint16_t* pixel(intptr_t x, intptr_t y) const { return w_.at(x + hw_, y + hh_); }
    uint8_t& skinAt(intptr_t x, intptr_t y) const { return skin_[(y + hh_) * mapWidth_ + x + hw_]; }
    uint8_t& repairedAt(intptr_t x, intptr_t y) const
    {
        return repaired_[(y + hh_) * mapWidth_ + x + hw_];
    }
    template <class Visit> void forEach(Visit visit) const
    {
        // With an odd size the last row or column is not visited: a width of 5 covers x from -2 to
        // 1. countRed has its own loops, which do include it.
        for (intptr_t y = -hh_; y < hh_; ++y)
            for (intptr_t x = -hw_; x < hw_; ++x)
                visit(x, y);
    }
    int64_t distance2(intptr_t x, intptr_t y) const
    {
        int64_t dx = x - cx_, dy = y - cy_;
        return dx * dx + dy * dy;
    }
    bool insideEllipse(intptr_t x, intptr_t y) const
    {
        using Wide = unsigned __int128;
        Wide w2 = Wide(w_.width) * Wide(w_.width), h2 = Wide(w_.height) * Wide(w_.height);
        Wide x2 = Wide(x * x), y2 = Wide(y * y);
        // The ellipse equation is multiplied out to stay in whole numbers, which needs 128 bits
        // because w²h² can come near 2^124. A pixel on the edge is inside: in a 10 × 10 window (3,
        // 4) gives 10000 <= 10000.
        return 4 * (h2 * x2 + w2 * y2) <= w2 * h2;
    }
    bool countRed();
    void measureSkin();
    void gatherStatistics();
    void repair(double redBias, double greenBias);
    void repairPixel(intptr_t x, intptr_t y, const Rgb& c, double delta);
    void cleanUp();
    /// Mean of the four edge neighbours' colours, read inside the window.
    Rgb edgeNeighbourMean(intptr_t x, intptr_t y) const;

    Window16 w_;
    intptr_t hw_, hh_;
    intptr_t mapWidth_, mapHeight_;
    uint8_t* skin_;
    uint8_t* repaired_;

    // Red count.
    int64_t redCount_ = 0, brightSkinCount_ = 0;
    int64_t sumX_ = 0, sumY_ = 0, farthestRed_ = 0;
    intptr_t cx_ = 0, cy_ = 0;
    // Skin measure.
    double core2_ = 0;
    double ratioG_ = 0.5, ratioB_ = 0.5;
    int64_t farSkin_ = 0, plainSkin_ = 0;
    double farSkinSum_ = 0, plainSkinSum_ = 0;
    int64_t nearestSkin_ = 10000;
    double reach2_ = 0; ///< the repair's radius, squared
    int64_t radius_ = 0;
    double skinLevel_ = 0;
    // Statistics.
    int64_t brightRing_ = 0;
    SkinStatistics stats_;
};

void FirstGeneration::run(double redBias, double greenBias, bool force)
{
    // With force the repair goes on even when nothing red was found.
    if (!countRed() && !force)
        return;
    // A centre without red pixels is undefined: the window centre stands in.
    if (redCount_ > 0) {
        cx_ = intptr_t(std::trunc(double(sumX_ / redCount_) + 0.5));
        cy_ = intptr_t(std::trunc(double(sumY_ / redCount_) + 0.5));
    }
    double n = double(redCount_);
    // n / 3.1416 is the squared radius of a disc of n pixels, and 0.5625 takes three quarters of
    // that radius. The lower bound is a quarter of the width squared, at most 50: in a window 40
    // wide, 100 red pixels give 50 and 400 give about 71.6.
    core2_ = std::max(
        0.5625 * n / 3.1416, std::min(double(w_.width) * double(w_.width) * 0.0625, 50.0));
    measureSkin();
    gatherStatistics();
    repair(redBias, greenBias);
    cleanUp();
}

bool FirstGeneration::countRed()
{
    // Red is sought within 0.4 of the height around the window centre, so a height of 50 gives a
    // radius of 20.
    double limit = double(w_.height) / 2.5;
    limit *= limit;
    for (intptr_t y = -hh_; y < w_.height - hh_; ++y) {
        for (intptr_t x = -hw_; x < w_.width - hw_; ++x) {
            // The maps are cleared before the distance test, so pixels outside the circle are
            // reset as well.
            skinAt(x, y) = 0;
            repairedAt(x, y) = 0;
            int64_t d = int64_t(x) * x + int64_t(y) * y;
            if (double(d) > limit)
                continue;
            Rgb c = readRgb(pixel(x, y));
            // The sum test keeps out near-black pixels, whose chromaticity may look red although
            // the colour cannot be seen.
            if (double(c.r) + c.g + c.b > 0.313725 && pixel_is_red(1, c.r, c.g, c.b)) {
                ++redCount_;
                sumX_ += x;
                sumY_ += y;
                farthestRed_ = std::max(farthestRed_, d);
            }
            if (isBrightSkin(c))
                ++brightSkinCount_;
        }
    }
    // A lone red pixel is not enough, but one bright skin pixel is. run can therefore continue
    // with redCount_ at 0.
    return redCount_ > 1 || brightSkinCount_ > 0;
}

void FirstGeneration::measureSkin()
{
    forEach([&](intptr_t x, intptr_t y) {
        skinAt(x, y) = 0;
        Rgb c = readRgb(pixel(x, y));
        // The highest ratios are taken over all visited pixels, before the skin test. The addends
        // keep them finite and damp them for dark pixels.
        ratioG_ = std::max(ratioG_, c.r / (c.g + 0.0784314));
        ratioB_ = std::max(ratioB_, c.r / (c.b + 0.0588235));
        if (!isSkin(c))
            return;
        skinAt(x, y) = kSkinFlag;
        int64_t d = distance2(x, y);
        // Skin inside the core keeps its flag, and so enters the statistics later, but does not
        // count towards the repair's reach or the skin level.
        if (double(d) <= core2_)
            return;
        double s = double(c.r) + c.g + c.b;
        ++farSkin_;
        nearestSkin_ = std::min(nearestSkin_, d);
        farSkinSum_ += s;
        if (!isReddish(c)) {
            plainSkinSum_ += s;
            ++plainSkin_;
        }
    });
    // With hardly any skin outside, the core shrinks, which widens the ring that gatherStatistics
    // examines next.
    if (farSkin_ < 3)
        core2_ *= 0.7;
    // With 400 far skin pixels, the farthest red at 150 and the nearest skin at 60, 5·√400 = 100
    // is below 150 and above 60, so reach2_ is 100 and radius_ becomes 9. Without far skin the
    // initial 10000 decides, and the radius is 99.
    reach2_ = std::max(
        std::min(5 * std::sqrt(double(farSkin_)), double(farthestRed_)), double(nearestSkin_));
    radius_ = int64_t(std::trunc(std::sqrt(reach2_) - 0.5));
    // The level is a mean per component, hence the 3. Skin that is not reddish is preferred, then
    // any far skin, each only with more than five samples; otherwise a fixed level is used.
    if (plainSkin_ > 5)
        skinLevel_ = plainSkinSum_ / (3.0 * double(plainSkin_));
    else if (farSkin_ > 5)
        skinLevel_ = farSkinSum_ / (3.0 * double(farSkin_));
    else
        skinLevel_ = 0.470588;
}

void FirstGeneration::gatherStatistics()
{
    Moments u, v, s;
    int64_t count = 0;
    forEach([&](intptr_t x, intptr_t y) {
        Rgb c = readRgb(pixel(x, y));
        double d = double(distance2(x, y));
        // Counts bright, yellowish pixels between the core and the reach, whether or not they are
        // skin; repair chooses its factors by this number.
        if (d > core2_ && d < reach2_ && c.r > 1.3 * skinLevel_ && c.g > 0.392157
            && c.g > c.b + 0.117647)
            ++brightRing_;
        if (!(skinAt(x, y) & kSkinFlag))
            return;
        double sum = double(c.r) + c.g + c.b;
        u.add(chromaticityU(c, sum));
        v.add(chromaticityV(c, sum));
        s.add(sum);
        ++count;
    });
    if (count > 0) {
        double n = double(count);
        stats_.known = true;
        stats_.meanU = u.mean(n);
        stats_.meanV = v.mean(n);
        stats_.meanS = s.mean(n);
        stats_.devV = v.deviation(n);
        stats_.devS = s.deviation(n);
        stats_.spread = 0.9 * (u.deviation(n) + stats_.devV);
    }
    // Lowering the maxima by 5% turns them into thresholds that the reddest pixels can exceed: a
    // highest ratio of 4.0 becomes 3.8.
    ratioG_ *= 0.95;
    ratioB_ *= 0.95;
}

void FirstGeneration::repair(double redBias, double greenBias)
{
    bool ring = brightRing_ > 4;
    // The factors scale the skin level for the last rule. At a level of 0.5 with zero biases, a
    // pixel needs red above 0.575 and green below 0.25; with a bright ring, red above 0.5 and
    // green below 0.7.
    double redFactor = redBias + (ring ? 1.0 : 1.15);
    double greenFactor = greenBias + (ring ? 1.4 : 0.5);
    double rho = double(radius_);
    forEach([&](intptr_t x, intptr_t y) {
        if (!insideEllipse(x, y))
            return;
        Rgb c = readRgb(pixel(x, y));
        double delta = std::sqrt(double(distance2(x, y)));
        // Each rule has its own reach: for a radius of 10 these are 10, 15.5, 10.5, 10.5 and 10.
        // Only the pixel itself and its flag are read, so repairing in place during the scan
        // cannot change the decision for a later pixel.
        bool red = (delta < rho
                       && (c.r / (c.g + 0.0784314) > ratioG_ || c.r / (c.b + 0.0588235) > ratioB_))
            || (delta <= 1.55 * rho && pixel_is_red(2, c.r, c.g, c.b))
            || (delta <= 1.05 * rho && pixel_is_red(1, c.r, c.g, c.b) && skinAt(x, y) == 0)
            || (delta < 1.05 * rho && passesStatisticalTest(stats_, c))
            || (delta <= rho && c.r > redFactor * skinLevel_ && greenFactor * skinLevel_ > c.g
                && pixel_is_red(0, c.r, c.g, c.b));
        if (red)
            repairPixel(x, y, c, delta);
    });
}

void FirstGeneration::repairPixel(intptr_t x, intptr_t y, const Rgb& c, double delta)
{
    // The new colour comes from green and blue alone, each kept from exceeding the other by much.
    // (0.8, 0.3, 0.4) gives green 0.3 and blue about 0.339, and red becomes their mean, about
    // 0.32.
    double green = std::min(c.b + 0.027451, double(c.g));
    double blue = std::min(green + 0.0392157, double(c.b));
    double level = std::max(0.0784314, std::max(green, blue));
    double halfRadius = double(radius_ / 2);
    // A bright glint near the centre keeps its brightness.
    bool glint = std::trunc(double(c.r) + c.g + c.b) >= 2 && delta < halfRadius;
    double scale = 1.0;
    // Only the inner half is darkened, and only where it is not already dark. With a radius of 9,
    // halfRadius is 4 and the split lies at 3.6: a distance of 3 is scaled by 0.81, one of √13,
    // about 3.61, by 0.9.
    if (delta < halfRadius && level > 0.5 * skinLevel_ && green < 0.862745) {
        if (glint)
            skinAt(x, y) += kGlintFlag;
        else
            scale = delta <= 0.4 * double(radius_) ? 0.81 : 0.9;
    }
    // A glint stays out of this map, so it adds nothing to its neighbours' counts in cleanUp.
    if (!glint)
        repairedAt(x, y) = 1;
    writeRgb(pixel(x, y), scale * (green + blue) / 2, scale * green, scale * blue);
    skinAt(x, y) += kRepairedFlag;
}

Rgb FirstGeneration::edgeNeighbourMean(intptr_t x, intptr_t y) const
{
    intptr_t wx = x + hw_, wy = y + hh_;
    // At the window's edge the missing neighbour is replaced by the pixel itself, which then
    // counts in its own mean.
    intptr_t left = std::max<intptr_t>(wx - 1, 0), right = std::min(wx + 1, w_.width - 1);
    intptr_t up = std::max<intptr_t>(wy - 1, 0), down = std::min(wy + 1, w_.height - 1);
    Rgb n[4] = { readRgb(w_.at(right, wy)), readRgb(w_.at(wx, up)), readRgb(w_.at(left, wy)),
        readRgb(w_.at(wx, down)) };
    return { (n[0].r + n[1].r + n[2].r + n[3].r) / 4, (n[0].g + n[1].g + n[2].g + n[3].g) / 4,
        (n[0].b + n[1].b + n[2].b + n[3].b) / 4 };
}

// Each row goes through all three passes before the next begins, so a neighbour mean sees the row
// above finished and the row below not yet cleaned. Only pixels change here; both maps stay as
// repair left them.
void FirstGeneration::cleanUp()
{
    int64_t inner2 = radius_ * radius_ / 9;
    auto repairedOnly = [](uint8_t e) { return e == 2 || e == 3; };
    for (intptr_t y = -hh_; y < hh_; ++y) {
        for (int pass = 0; pass < 3; ++pass) {
            bool done = false;
            for (intptr_t x = -hw_; x < hw_; ++x) {
                uint8_t e = skinAt(x, y);
                // A count of 3 needs, for example, one edge and one corner neighbour repaired.
                // Pixels with the glint flag are left out, and in the last pass only the neighbour
                // rule below applies.
                bool candidate = pass != 2
                    && countRedNeighbors(
                           repaired_, int(mapWidth_), int(mapHeight_), int(y + hh_), int(x + hw_))
                        >= 3
                    && e <= 3;
                bool right = x < hw_ - 1 && repairedOnly(skinAt(x + 1, y)) && e < 4;
                // done is set only in the first pass, when the pixel to the left has just been
                // rewritten; that neighbour then no longer qualifies this one.
                bool left = !done && x > -hw_ && repairedOnly(skinAt(x - 1, y)) && e < 4;
                if (!(((right || left) && e < 2) || candidate)) {
                    done = false;
                    continue;
                }
                uint16_t* p = pixel(x, y);
                Rgb c = readRgb(p);
                double red = (double(c.g) + c.b) / 2;
                // The first pass takes red from the mean of green and blue and lowers green to the
                // smaller of them: (0.7, 0.3, 0.2) becomes (0.25, 0.2, 0.2).
                if (pass == 0) {
                    double gb = c.g > c.b ? c.b : c.g;
                    writeRgb(p, red, gb, c.b);
                    done = true;
                    continue;
                }
                double total = double(c.r) + c.g + c.b;
                // The later passes turn nearly white pixels grey at the same sum, so a sum of 2.4
                // gives 0.8 each. Beyond a third of the radius they take the neighbours' mean, and
                // nearer in only red is replaced.
                if (total > 2.35294) {
                    writeRgb(p, total / 3, total / 3, total / 3);
                } else if (int64_t(x) * x + int64_t(y) * y > inner2) {
                    Rgb mean = edgeNeighbourMean(x, y);
                    writeRgb(p, mean.r, mean.g, mean.b);
                } else {
                    writeRgb(p, red, c.g, c.b);
                }
            }
        }
    }
}

} // namespace

void fixRedeyeNearPointIn(CMemEnv& env, const redeyeImageRef* image, DGFloat redBias,
    DGFloat greenBias, int force) noexcept
{
    // An unusable window, or one without four components a pixel, is left untouched and nothing is
    // reported.
    if (!isUsableWindow(image) || image->pixelStride != 4)
        return;
    uint32_t mapWidth = uint32_t(2 * (image->width / 2) + 1);
    uint32_t mapHeight = uint32_t(2 * (image->height / 2) + 1);
    // FirstGeneration steps through a map by exactly mapWidth bytes a row, so the maps must have
    // no padding between rows.
    CGrNavigatorT<uint8_t> skin(&env, mapWidth, mapHeight, 1, 1, true, 1);
    CGrNavigatorT<uint8_t> repaired(&env, mapWidth, mapHeight, 1, 1, true, 1);
    // If either map could not be made, the function returns before any pixel has been changed.
    if (!skin.Valid() || !repaired.Valid())
        return;
    FirstGeneration(*image, skin.RowT(0), repaired.RowT(0)).run(redBias, greenBias, force != 0);
}

} // namespace redeye::detail

extern "C" void fixRedeyeNearPoint(
    const redeyeImageRef* image, DGFloat redBias, DGFloat, DGFloat greenBias, int force)
{
    // The environment lives for the whole call and so outlasts the two maps made from it.
    CMemEnv env;
    redeye::detail::fixRedeyeNearPointIn(env, image, redBias, greenBias, force);
}

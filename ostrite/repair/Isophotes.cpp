// Isophote search, pairing, curves and drawing.

#include "ostrite/repair/Isophotes.hpp"

#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// Extends edges of brightness into the zero-mask area of an image. RepairEdges_ drives the work:
// it gets an 8-bit brightness view, lets FindIsophotes collect contour points along the mask's
// border, has ConnectIsophotes pair them, and calls DrawConnection for each pair. The pairs share
// one array of isophotes, reordered as pairing goes on, and one array of connections, against
// which new curves are tested for crossings. Drawing sets mask pixels to nonzero, so the order of
// connections decides which one fills a pixel that two could reach.
template <>
float C2VectorT<float>::Length() const
{
    return std::sqrt(x * x + y * y);
}

C2Vec CBezier::At(float t) const
{
    const float s = 1 - t;
    const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    return { a * P0.x + b * P1.x + c * P2.x + d * P3.x, a * P0.y + b * P1.y + c * P2.y + d * P3.y };
}

// Solves a0 + t·A = b0 + s·B by cross products. For (0,0)–(2,2) and (0,2)–(2,0), den is -8 and
// both s and t come to 0.5, a crossing. Segments that only touch at an end give 0 or 1 and do not
// count.
bool LinesCross(C2Vec a0, C2Vec a1, C2Vec b0, C2Vec b1)
{
    const C2Vec A = a1 - a0, B = b1 - b0;
    const float den = B.y * A.x - A.y * B.x;
    // Near-parallel segments have no stable solution and count as not crossing. The limit is
    // absolute, so a pair of very short segments can fall under it too.
    if (std::fabs(den) < 0.0001f)
        return false;
    const float s = (A.x * (a0.y - b0.y) + A.y * (b0.x - a0.x)) / den;
    const float t = (B.x * (a0.y - b0.y) + B.y * (b0.x - a0.x)) / den;
    return std::max(std::fabs(s - 0.5f), std::fabs(t - 0.5f)) < 0.5f;
}

bool CBezier::Intersect(const CBezier& o, float tolerance) const
{
    // Crossing chords settle it at once, without sampling either curve.
    if (LinesCross(P0, P3, o.P0, o.P3))
        return true;
    // A Bezier curve stays inside the hull of its control points, so this box is sure to contain
    // it, though it may be larger than the curve.
    auto box = [](const CBezier& b, float& l, float& t, float& r, float& bt) {
        l = std::min({ b.P0.x, b.P1.x, b.P2.x, b.P3.x });
        r = std::max({ b.P0.x, b.P1.x, b.P2.x, b.P3.x });
        t = std::min({ b.P0.y, b.P1.y, b.P2.y, b.P3.y });
        bt = std::max({ b.P0.y, b.P1.y, b.P2.y, b.P3.y });
    };
    float l1, t1, r1, b1, l2, t2, r2, b2;
    box(*this, l1, t1, r1, b1);
    box(o, l2, t2, r2, b2);
    // The tolerance only widens this early rejection: boxes less than that far apart still go on
    // to the sampled test, which itself demands a real crossing of segments.
    if (!(std::max(l1, l2) < std::min(r1, r2) + tolerance && std::max(t1, t2) < std::min(b1, b2) + tolerance))
        return false;
    C2Vec p[17], q[17];
    for (int i = 0; i <= 16; ++i) {
        p[i] = At(float(i) / 16);
        q[i] = o.At(float(i) / 16);
    }
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            if (LinesCross(p[i], p[i + 1], q[j], q[j + 1]))
                return true;
    return false;
}

namespace {

// d1 points into the hole from the start, d2 back into it from the end.
void orientedTangents(const CConnection& c, C2Vec& d1, C2Vec& d2)
{
    // An isophote's stored direction depends on which side is bright, not on where its partner
    // lies, so the chord from first to second decides the sign here.
    const C2Vec L = c.second.pos - c.first.pos;
    d1 = c.first.dir;
    if (L.Dot(d1) < 0)
        d1 = d1 * -1.0f;
    d2 = c.second.dir;
    if (L.Dot(d2) > 0)
        d2 = d2 * -1.0f;
}

} // namespace

CBezier CConnection::Bezier() const
{
    C2Vec d1, d2;
    orientedTangents(*this, d1, d2);
    const C2Vec L = second.pos - first.pos;
    // Handle length grows with the bend: at angle 0 it is about a third of the chord, at 1.178
    // radians about 0.47 of it. For a 30-pixel chord that is roughly 10 and 14 pixels.
    const float h = (angle * angle * 0.1f + 0.333f) * L.Length();
    CBezier b;
    b.P0 = first.pos;
    b.P3 = second.pos;
    b.P1 = first.pos + d1 * h;
    b.P2 = second.pos + d2 * h;
    return b;
}

// Returns 0 both when nothing is found and when the search cannot run. The result of the median
// call goes to err_, which is overwritten on success as well.
uint32_t CIsophotes::FindIsophotes(const CInwardBlur::CParms& parms, const CNav8& bright, const CNav8& mask,
                                   CIsophote* iso, uint32_t capacity)
{
    const uint32_t m = std::max({ parms.left, parms.top, parms.right, parms.bottom });
    if (m < 8)
        return 0;
    // The median radius follows the largest margin: 8 gives 3, and 13 or more gives 8.
    const int r = int(std::min<uint32_t>(m - 5, 8));
    const int W = int(bright.width), H = int(bright.height);
    if (std::min(W, H) < 4 * r)
        return 0;
    // The median image lacks a border of r pixels on each side, so its pixel (x - r, y - r)
    // belongs to pixel (x, y) of the brightness image.
    CGrNavigator medGrid(parms.memEnv, uint32_t(W - 2 * r), uint32_t(H - 2 * r), 1, 1, true, 32);
    if (!medGrid.valid)
        return 0;
    const CNav8 med(medGrid);
    CMedian::CParms mp;
    mp.memEnv = parms.memEnv;
    mp.radius = float(r);
    const uint32_t status = CMedian::Median(mp, bright, med, nullptr);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return 0;

    uint32_t count = 0;
    // The extra 4 keeps the 9 × 9 window read by win inside the median image: the last row, H - r
    // - 5, reaches its row H - 2r - 1.
    for (int y = r + 4; y < H - r - 4; ++y) {
        for (int x = r + 4; x < W - r - 4; ++x) {
            const uint8_t c = mask.Row(y)[x], l = mask.Row(y)[x - 1], rt = mask.Row(y)[x + 1];
            const uint8_t u = mask.Row(y - 1)[x], d = mask.Row(y + 1)[x];
            // Keeps known pixels with at least one unknown direct neighbour. Pixels unknown on
            // both sides of an axis, or known on neither, are dropped, so spurs one pixel thin
            // start no contour.
            if (c == 0 || (l != 0 && rt != 0 && u != 0 && d != 0) || (l == 0 && rt == 0) || (u == 0 && d == 0))
                continue;
            auto win = [&](int i, int j) { return int(med.Row(y - r + j)[x - r + i]); };
            const int tl = win(-2, -2), tr = win(2, -2), bl = win(-2, 2), br = win(2, 2);
            // Uses the stronger of the two diagonal differences, squared. A difference of 15 gives
            // 225 and is rejected below, 16 gives 256 and passes.
            const int D = std::max((tr - bl) * (tr - bl), (tl - br) * (tl - br));
            if (D <= 255)
                continue;
            const int lo = std::min({ tl, tr, bl, br }), hi = std::max({ tl, tr, bl, br });
            if (hi - lo <= 15)
                continue;
            // The contour followed is the level midway between the darkest and brightest corner.
            const int L = (lo + hi) >> 1;
            float Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0;
            int n = 0, hcount = 0, vcount = 0;
            auto add = [&](float px, float py) {
                Sx += px;
                Sy += py;
                Sxx += px * px;
                Syy += py * py;
                Sxy += px * py;
                ++n;
            };
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i < 4; ++i) {
                    const int a = win(i, j), b = win(i + 1, j);
                    // The level must lie between the two samples, ends included; a != b guards the
                    // division. With a = 100, b = 140 and L = 110 the point lies a quarter of the
                    // way from i to i + 1.
                    if ((a - L) * (b - L) <= 0 && a != b) {
                        add(float(i) + float(L - a) / float(b - a), float(j));
                        // Votes on whether brightness rises to the right; vcount does the same
                        // downwards. The signs later orient the tangent.
                        hcount += b > a ? 1 : -1;
                    }
                }
            for (int i = -4; i <= 4; ++i)
                for (int j = -4; j < 4; ++j) {
                    const int a = win(i, j), b = win(i, j + 1);
                    if ((a - L) * (b - L) <= 0 && a != b) {
                        add(float(i), float(j) + float(L - a) / float(b - a));
                        vcount += b > a ? 1 : -1;
                    }
                }
            const float fn = float(n);
            // These are the variances and covariance times n squared, which leaves their ratios,
            // the slopes, unchanged.
            const float varX = fn * Sxx - Sx * Sx, varY = fn * Syy - Sy * Sy, cov = fn * Sxy - Sx * Sy;
            // If neither axis shows spread, all points coincide and no line can be fitted. Past
            // this check the larger variance is positive, and that is the one divided by.
            if (n < 2 || (varX <= 0 && varY <= 0))
                continue;
            CIsophote found;
            // The line is fitted along the axis of larger spread, so the slope stays moderate even
            // for upright or level contours. The position is the fitted line's crossing with the
            // pixel's own row or column.
            if (varX <= varY) {
                const float s = cov / varY;
                found.pos = { float(x) + (Sx - s * Sy) / fn, float(y) };
                const float len = std::sqrt(s * s + 1);
                found.dir = { s / len, 1 / len };
                if (hcount < 0)
                    found.dir = found.dir * -1.0f;
            } else {
                const float s = cov / varX;
                found.pos = { float(x), float(y) + (Sy - s * Sx) / fn };
                const float len = std::sqrt(s * s + 1);
                found.dir = { 1 / len, s / len };
                if (vcount > 0)
                    found.dir = found.dir * -1.0f;
            }
            // Equals the square root of the diagonal difference divided by 16: a difference of 16
            // gives 0.25, 255 gives just under 1.
            found.strength = float(std::pow(double(D), 0.25) * 0.0625);
            found.low = float(lo) / 255;
            found.high = float(hi) / 255;
            bool merged = false;
            for (uint32_t k = 0; k < count; ++k) {
                // Neighbouring border pixels tend to meet the same contour, so one isophote is
                // kept per neighbourhood. The stronger one wins, and on a tie the earlier one
                // stays.
                if (std::fabs(float(x) - iso[k].pos.x) <= 16 && std::fabs(float(y) - iso[k].pos.y) <= 16) {
                    if (iso[k].strength < found.strength)
                        iso[k] = found;
                    merged = true;
                    break;
                }
            }
            if (merged)
                continue;
            // An edge with as many isophotes as the slots hold is too busy to
            // continue: none are returned.
            if (count + 1 >= capacity)
                return 0;
            iso[count++] = found;
        }
    }
    return count;
}

// Each level of the recursion takes the best remaining pair, moves it to slots 2 × depth and 2 ×
// depth + 1, and searches only what lies behind. It ends when fewer than two isophotes are left,
// no pair qualifies, or the connection array is full.
uint32_t CIsophotes::ConnectIsophotes(CIsophote* iso, uint32_t count, CConnection* conns, uint32_t depth)
{
    const uint32_t k = 2 * depth;
    if (k + 2 > count || depth >= kConnections)
        return 0;
    CConnection best;
    // A pair must score above this floor to be joined at all.
    float bestScore = 0.1f;
    uint32_t bi = 0, bj = 0;
    bool taken = false;
    for (uint32_t i = k; i + 1 < count; ++i) {
        for (uint32_t j = i + 1; j < count; ++j) {
            const C2Vec diff = iso[j].pos - iso[i].pos;
            const float len = diff.Length();
            if (!(len > 0))
                continue;
            const C2Vec u = diff * (1 / len);
            const C2Vec di = iso[i].dir, dj = iso[j].dir;
            const float a = di.Dot(u), b = dj.Dot(u);
            // Directions are oriented by the bright side, so opposite signs along the chord would
            // mean bright and dark swap sides between the ends.
            if (a * b < 0)
                continue;
            const float ci = di.y * u.x - di.x * u.y;
            const float cj = u.x * dj.y - dj.x * u.y;
            // Equal signs mean both tangents lean to the same side of the chord, which gives an
            // S-shaped curve. Only a slight one is allowed: the two sines may add up to 0.4.
            if (ci * cj > 0 && std::fabs(ci + cj) > 0.4f)
                continue;
            // Takes the larger of the two angles between tangent and chord. The cap at 1 keeps
            // rounding from pushing acos out of its domain.
            const float angle = std::acos(std::min(std::min(std::fabs(a), std::fabs(b)), 1.0f));
            const float w = angle < 1.1780963f ? 0.4f / (angle + 0.4f) : 0.0f;
            // The weaker strength counts, reduced by bending and by unlike levels. Strengths 0.5
            // and 0.8, angle 0.4 and a low difference of 0.2 give 0.5 × 0.5 / 2 = 0.125, just
            // above the floor.
            const float score = w * std::min(iso[i].strength, iso[j].strength)
                / (5 * std::fabs(iso[i].low - iso[j].low) + 1) / (5 * std::fabs(iso[i].high - iso[j].high) + 1);
            if (!(score > bestScore))
                continue;
            CConnection cand;
            cand.first = iso[i];
            cand.second = iso[j];
            cand.score = score;
            cand.angle = angle;
            // The curve test is the costly part, so it runs only for pairs that already beat the
            // best score.
            const CBezier curve = cand.Bezier();
            bool crosses = false;
            for (uint32_t e = 0; e < depth && !crosses; ++e)
                crosses = curve.Intersect(conns[e].Bezier(), 4.0f);
            if (crosses)
                continue;
            best = cand;
            bestScore = score;
            bi = i;
            bj = j;
            taken = true;
        }
    }
    if (!taken)
        return 0;
    std::swap(iso[bi], iso[k]);
    // Isophote j may have been the one moved out of slot k.
    if (bj == k)
        bj = bi;
    std::swap(iso[bj], iso[k + 1]);
    conns[depth] = best;
    return 1 + ConnectIsophotes(iso, count, conns, depth + 1);
}

namespace {

template <typename W>
using Colour = std::conditional_t<std::is_same_v<W, ARGBF>, ARGBF, float>;

template <typename W>
Colour<W> toColour(W v)
{
    return Colour<W>(v) + Colour<W>();
}

// For uint16_t the value is cut to 0–65535 and truncated, with NaN becoming 0; other types pass
// through unclamped.
template <typename W>
W fromColour(Colour<W> c)
{
    if constexpr (std::is_same_v<W, uint16_t>) {
        if (!(c > 0))
            return 0;
        return c >= 65535.0f ? 65535 : W(c);
    } else {
        return c;
    }
}

// Distance s across the line to bin and fraction (bin b stands for b − 4).
inline void binOf(float s, int& bin, float& f)
{
    // Works in 1/256 pixel steps: s = 1.5 gives 384 + 1024 = 1408, so bin 5 and fraction 0.5.
    // Clamping comes before the conversion because an out-of-range float has no defined int value.
    // NaN lands on the centre bin.
    float scaled = s * 256;
    int q = !(scaled == scaled) ? 1024 : int(std::clamp(scaled, -4096.0f, 4096.0f)) + 1024;
    // The top value 2047 gives bin 7, so callers may read bin + 1 in a nine-entry array.
    q = std::clamp(q, 0, 2047);
    bin = q >> 8;
    f = float(q & 255) / 256;
}

} // namespace

template <typename W>
void CIsophotes::ReadEdgeColors_(const CGrNavigator& window, W* profile, C2Vec p, C2Vec n)
{
    float weight[9] = {};
    Colour<W> colour[9] = {};
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            const float s = (float(i) - p.x) * n.x + (float(j) - p.y) * n.y;
            int bin;
            float f;
            binOf(s, bin, f);
            const Colour<W> px = toColour<W>(GetPx<W>(window, i, j));
            // Each pixel is shared between its two nearest bins in proportion to closeness;
            // dividing by the summed weight later makes a mean.
            weight[bin] += 1 - f;
            weight[bin + 1] += f;
            colour[bin] += (1 - f) * px;
            colour[bin + 1] += f * px;
        }
    // Bins that no pixel reached take the nearest reached bin's colour.
    int firstReached = -1;
    for (int b = 0; b < 9; ++b)
        if (weight[b] > 0) {
            colour[b] = colour[b] / weight[b];
            if (firstReached < 0)
                firstReached = b;
        }
    // Ascending order matters: a gap copies the bin before it, which has been filled by then.
    for (int b = 0; b < 9; ++b)
        if (!(weight[b] > 0))
            colour[b] = b < firstReached ? colour[firstReached] : colour[b - 1];
    // Distances beyond 4 pixels, as in the window's corners, are clamped into the outermost bins,
    // so those take their inner neighbours' colours instead.
    colour[0] = colour[1];
    colour[8] = colour[7];
    for (int b = 0; b < 9; ++b)
        profile[b] = fromColour<W>(colour[b]);
}

template <typename W>
void CIsophotes::DrawConnection(const CGrNavigator& buf, const CNav8& mask, const CConnection& c)
{
    const int Wd = int(buf.width), H = int(buf.height);
    if (Wd < 9 || H < 9)
        return;
    C2Vec d1, d2;
    orientedTangents(c, d1, d2);
    const C2Vec L = c.second.pos - c.first.pos;
    // Near the border the window is shifted rather than cut, so the position need not be its
    // centre and is passed relative to the corner. The size check above keeps the clamp bounds in
    // order.
    auto windowAt = [&](C2Vec pos, int& x0, int& y0) {
        x0 = std::clamp(int(pos.x) - 4, 0, Wd - 9);
        y0 = std::clamp(int(pos.y) - 4, 0, H - 9);
    };
    int ax, ay, bx, by;
    windowAt(c.first.pos, ax, ay);
    windowAt(c.second.pos, bx, by);
    W A[9], B[9];
    CRectT<int> ra(ax, ay, ax + 9, ay + 9), rb(bx, by, bx + 9, by + 9);
    ReadEdgeColors_<W>(CGrNavigator(buf, &ra), A, c.first.pos - C2Vec { float(ax), float(ay) },
                       C2Vec { d1.y, -d1.x });
    // Since d2 points back into the hole, its normal has the opposite sign. That way equal bins of
    // A and B lie on the same side of the line.
    ReadEdgeColors_<W>(CGrNavigator(buf, &rb), B, c.second.pos - C2Vec { float(bx), float(by) },
                       C2Vec { -d2.y, d2.x });
    const CBezier curve = c.Bezier();
    const float len = L.Length();
    if (!(len > 0))
        return;
    // A step covers 0.75 pixel of the chord; a 30-pixel chord gives t steps of 0.025.
    const float step = 0.75f / len;
    for (float t = 0; t < 1; t += step) {
        const C2Vec p = curve.At(t);
        // Blends the travel direction from d1 at the start to -d2 at the end, used for the normal
        // in place of the curve's own derivative.
        const C2Vec m = d1 * (1 - t) - d2 * t;
        const float ml = m.Length();
        if (!(ml > 0))
            continue;
        const C2Vec N { m.y / ml, -m.x / ml };
        for (int k = -4; k <= 4; ++k) {
            const float fx = p.x + float(k) * N.x + 0.5f, fy = p.y + float(k) * N.y + 0.5f;
            if (!(fx > -1 && fy > -1 && fx < float(Wd) && fy < float(H)))
                continue;
            const int px = int(fx), py = int(fy);
            // Only unknown pixels are painted. As each painted one is marked below, later steps
            // and later connections leave it alone.
            if (px < 0 || py < 0 || px >= Wd || py >= H || mask.Row(py)[px] != 0)
                continue;
            // Rounding to a pixel moved the point, so the distance is measured again from the
            // pixel itself instead of using k.
            const float s = (float(px) - p.x) * N.x + (float(py) - p.y) * N.y;
            int bin;
            float f;
            binOf(s, bin, f);
            const Colour<W> ca = toColour<W>(A[bin]) + f * (toColour<W>(A[bin + 1]) - toColour<W>(A[bin]));
            const Colour<W> cb = toColour<W>(B[bin]) + f * (toColour<W>(B[bin + 1]) - toColour<W>(B[bin]));
            SetPx<W>(buf, px, py, fromColour<W>(ca + t * (cb - ca)));
            mask.Row(py)[px] = 7;
        }
    }
}

namespace {

// Truncates and saturates: with factor 256, 0.5 gives 128 and 1.0 gives 255. Negative values and
// NaN give 0.
inline uint8_t level8(float v, float factor)
{
    const float s = v * factor;
    if (!(s > 0))
        return 0;
    return s >= 255.0f ? 255 : uint8_t(s);
}

// Brightness of one source pixel, by pixel type.
template <typename P>
uint8_t brightnessOf(P v, uint32_t channel, float factor)
{
    // The channel choice applies to ARGBF only; the packed types read a fixed component, and
    // integer types ignore the factor.
    if constexpr (std::is_same_v<P, ARGBF>)
        return level8(v[channel], factor);
    else if constexpr (std::is_same_v<P, ARGB8>)
        return uint8_t((v >> 8) & 255);
    else if constexpr (std::is_same_v<P, ARGB16>) {
        uint16_t c[4];
        std::memcpy(c, &v, 8);
        return uint8_t(c[1] >> 8);
    } else if constexpr (std::is_same_v<P, float>)
        return level8(v, factor);
    else if constexpr (std::is_same_v<P, uint16_t>)
        return uint8_t(v >> 8);
    else
        return v;
}

template <typename P>
void fillBrightness(const CGrNavigator& src, const CNav8& out, uint32_t channel, float factor, uint32_t* hist)
{
    for (int y = 0; y < int(out.height); ++y)
        for (int x = 0; x < int(out.width); ++x) {
            const uint8_t b = brightnessOf<P>(GetPx<P>(src, x, y), channel, factor);
            out.Row(y)[x] = b;
            if (hist)
                ++hist[b];
        }
}

} // namespace

template <typename P, typename W>
uint32_t CIsophotes::RepairEdges_(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& source,
                                  const CGrNavigator& buffer, const CNav8& mask)
{
    CIsophote iso[kCapacity] = {};
    CConnection conns[kConnections] = {};
    uint32_t n;
    // An 8-bit source already is a brightness image, so it is viewed in place at the buffer's size
    // and needs no extra memory.
    if constexpr (std::is_same_v<P, uint8_t>) {
        CRectT<int> whole(0, 0, int(buffer.width), int(buffer.height));
        n = FindIsophotes(parms, CNav8(CGrNavigator(source, &whole)), mask, iso, kCapacity);
    } else {
        CGrNavigator grid(parms.memEnv, buffer.width, buffer.height, 1, 1, true, 32);
        if (!grid.valid)
            return kStatusMemory;
        const CNav8 bright(grid);
        const uint32_t channel = std::min<uint32_t>(parms.channel, 3);
        if constexpr (std::is_same_v<P, ARGBF>) {
            uint32_t hist[256] = {};
            fillBrightness<P>(source, bright, channel, 256.0f, hist);
            // Dark images: stretch so that the level of the brightest sixteenth maps to 128.
            int64_t left = int64_t(buffer.width) * buffer.height / 16;
            if (left > 0) {
                int last = 255;
                for (int b = 255; b >= 1; --b) {
                    left -= hist[b];
                    last = b;
                    if (left <= 0)
                        break;
                }
                const int k = last - 1;
                // With k = 64 the factor is 512, so 0.25, first mapped to 64, becomes 128. The
                // floor of 16 limits the gain to eight times the normal factor.
                if (k < 128)
                    fillBrightness<P>(source, bright, channel, 32768.0f / float(std::max(k, 16)), nullptr);
            }
        } else {
            fillBrightness<P>(source, bright, channel, 256.0f, nullptr);
        }
        n = FindIsophotes(parms, bright, mask, iso, kCapacity);
    }
    const uint32_t made = ConnectIsophotes(iso, n, conns, 0);
    for (uint32_t i = 0; i < made; ++i)
        DrawConnection<W>(buffer, mask, conns[i]);
    // Finding no isophotes or no pairs is also a success and leaves buffer and mask unchanged.
    return kStatusOK;
}

// The template's body is in this source file, so other source files can link only to the type
// pairs instantiated here. An 8-bit source works on a 16-bit buffer.
template uint32_t CIsophotes::RepairEdges_<ARGBF, ARGBF>(const CInwardBlur::CParms&, const CNavARGBF&,
                                                         const CGrNavigator&, const CNav8&);
template uint32_t CIsophotes::RepairEdges_<ARGB8, ARGBF>(const CInwardBlur::CParms&, const CNavARGB8&,
                                                         const CGrNavigator&, const CNav8&);
template uint32_t CIsophotes::RepairEdges_<ARGB16, ARGBF>(const CInwardBlur::CParms&, const CNavARGB16&,
                                                          const CGrNavigator&, const CNav8&);
template uint32_t CIsophotes::RepairEdges_<float, float>(const CInwardBlur::CParms&, const CNavF&,
                                                         const CGrNavigator&, const CNav8&);
template uint32_t CIsophotes::RepairEdges_<uint16_t, uint16_t>(const CInwardBlur::CParms&, const CNav16&,
                                                               const CGrNavigator&, const CNav8&);
template uint32_t CIsophotes::RepairEdges_<uint8_t, uint16_t>(const CInwardBlur::CParms&, const CNav8&,
                                                              const CGrNavigator&, const CNav8&);

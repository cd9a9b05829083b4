// Pan-and-zoom framing.

#include "TavoloRenderer/Source/engine/images/providers/TRGlidezoom.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <cmath>
#include <numbers>

namespace {

// Works out which part of a picture a pan-and-zoom slide shows at a given progress.
// TRApplyGlidezoom samples the slide's paths, getting for centre and zoom also the values at the
// neighbouring keyframes. For the two fitted types it builds a view box for the current zoom and
// for both neighbours, shapes them with trFitBox and places the centre on each axis with
// trAxisCentre. Boxes and centres are in picture units until the outputs are written.
struct TRBox {
    float width, height;
};

// The box centre on one axis: picture extent I, box extent v, normalised centre c.
float trPosition(float extent, float box, float centre) { return 0.5f * box + (extent - box) * centre; }

// Changes one side so that the box gets the target's aspect: cropping shrinks a side, the other
// type grows one. A 400 × 300 box with aspect 2 becomes 400 × 200 when cropping and 600 × 300
// otherwise. An aspect of 0 leaves the box alone.
void trFitBox(TRBox& box, int32_t type, float aspect, float pictureAspect)
{
    if (type == kTRGlidezoomCropToFit) {
        if (aspect > pictureAspect)
            box.height = box.width / aspect;
        else if (aspect > 0)
            box.width = box.height * aspect;
    } else if (aspect > 0) {
        if (pictureAspect > aspect)
            box.height = box.width / aspect;
        else
            box.width = box.height * aspect;
    }
}

float trAxisCentre(float extent, float c, float cPrev, float cNext, float box, float boxPrev, float boxNext)
{
    // A centre at rest on this axis would divide by zero below, so the current box places it
    // directly.
    if (cNext == cPrev)
        return trPosition(extent, box, c);
    float p1 = trPosition(extent, boxPrev, cPrev), p2 = trPosition(extent, boxNext, cNext);
    // With extent 400, a centre going from 0 to 1 and boxes of 400 and then 200, p1 is 200 and p2
    // is 300; at c = 0.25 the result is 225.
    return p1 + (c - cPrev) * (p2 - p1) / (cNext - cPrev);
}

} // namespace

void TRApplyGlidezoom(const TCSlide& slide, TRFloatSize pictureSize, double progress, TRFloatSize targetSize,
    int32_t type, TRFloatPoint* translation, float* scale, float* rotation)
{
    const float W = pictureSize.width, H = pictureSize.height;
    const float A = targetSize.width / targetSize.height;
    // These values stand for missing paths: picture centred, zoom 1, no turn.
    fnd::Point c { 0.5, 0.5 }, cPrev = c, cNext = c;
    float s = 1.0f, sPrev = 1.0f, sNext = 1.0f, a = 0.0f;
    for (const fnd::Ref<TCAnimationPath>& path : slide.animationPaths()) {
        std::optional<fnd::String> key = path->key();
        if (!key)
            continue;
        if (key->utf8() == "center")
            c = TRUtilities::valueForPointAnimationPath(*path, progress, c, &cPrev, &cNext);
        else if (key->utf8() == "scale")
            s = TRUtilities::valueForScalarAnimationPath(*path, progress, 1.0f, &sPrev, &sNext);
        else if (key->utf8() == "angle")
            a = TRUtilities::valueForScalarAnimationPath(*path, progress, 0.0f, nullptr, nullptr);
    }
    TRBox box { W, H };
    if (type == kTRGlidezoomLinear) {
        // Only the width follows the zoom here, so the scale written below equals s.
        box.width = W / s;
        if (translation)
            *translation = { float(2 * float(c.x) - 1), float(2 * float(c.y) - 1) };
    } else if (type == kTRGlidezoomCropToFit || type == kTRGlidezoomScaleToFit) {
        box = { W / s, H / s };
        TRBox boxPrev { W / sPrev, H / sPrev }, boxNext { W / sNext, H / sNext };
        const float pictureAspect = W / H;
        trFitBox(box, type, A, pictureAspect);
        trFitBox(boxPrev, type, A, pictureAspect);
        trFitBox(boxNext, type, A, pictureAspect);
        float px = trAxisCentre(W, float(c.x), float(cPrev.x), float(cNext.x), box.width, boxPrev.width, boxNext.width);
        float py
            = trAxisCentre(H, float(c.y), float(cPrev.y), float(cNext.y), box.height, boxPrev.height, boxNext.height);
        if (translation) {
            float dx = px - W / 2, dy = py - H / 2;
            // The offset is turned in picture units and only then divided by the half sides;
            // dividing first would skew the turn for pictures that are not square.
            double cosA = std::cos(double(a)), sinA = std::sin(double(a));
            *translation = { float(2 * float(dx * cosA + dy * sinA) / W), float(2 * float(-dx * sinA + dy * cosA) / H) };
        }
    }
    // After fitting, this can differ from the slide's zoom: a 400 × 300 picture at zoom 2, scaled
    // to fit aspect 2, has a box 300 wide and so a scale of 1.33.
    if (scale)
        *scale = W / box.width;
    if (rotation)
        *rotation = float((-180.0 * double(a)) / std::numbers::pi);
}

#pragma once
// Pan-and-zoom framing: a slide's "center" (point), "scale" and "angle"
// (scalar) animation paths, the picture's size and the target's aspect turned
// into a translation (the view box's centre from the picture's centre, in
// half widths and half heights, turned by the rotation for types 1 and 2),
// a zoom scale (picture width over box width) and a rotation in degrees
// (−180 × angle / π). Types: 0 linear (box W / zoom × H), 1 crop to fit (the
// largest box of the target's aspect inside the zoomed picture), 2 scale to
// fit (the smallest one holding it); any other type writes no translation
// and scale 1. While the centre moves between two keyframes, the box centre
// moves between the box centres each keyframe gives with its own zoom.
// Arithmetic in single precision; sine, cosine and the division by π in
// double.
// Errors: none: an unknown type writes no translation.
// Threads: keeps no state; any thread (the slide is only read).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include <cstdint>

class TCSlide;

/// The glidezoom types.
enum : int32_t { kTRGlidezoomLinear = 0, kTRGlidezoomCropToFit = 1, kTRGlidezoomScaleToFit = 2 };

/// applyGlidezoomFromSlide:forSize:atTime:withTargetSize:glidezoomType:translation:scale:rotation:.
/// `progress` is 0 at the slide's start and 1 at its end; only the target's
/// aspect is used; absent outputs are not written.
TR_EXPORT void TRApplyGlidezoom(const TCSlide& slide, TRFloatSize pictureSize, double progress, TRFloatSize targetSize,
    int32_t type, TRFloatPoint* translation, float* scale, float* rotation);

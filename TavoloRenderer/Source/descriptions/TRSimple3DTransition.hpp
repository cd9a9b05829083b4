#pragma once
// The built-in 3D transition's values for one of its two sublayers: whether
// it shows, where it sits and how it turns, and the factors for its colour
// and its opacity, from the transition's progress, subtype and direction and
// the layer's size. Subtypes: 1 dip through black, 2 dissolve, 3 push, 4 flip,
// 5 cover, 6 uncover, 7 cube, 8 spin, 10 push with dimming; any other rests.
// Directions name where the leaving sublayer travels: 0 +y, 1 +x, 2 -y, 3 -x.
// Errors: none: every input gives values (an unknown subtype rests).
// Ownership: the out values are the caller's, each written on every call.
// Threads: a pure function, safe from any thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

extern "C" {

/// `source`: the sublayer that leaves; `progress` 0 to 1; `width`, `height`:
/// the layer's size in pixels; `fade`: the sublayer may fade in a dissolve.
/// Positions are pixels, rotations degrees.
TR_EXPORT void Simple3DTransitionValues(bool source, double progress, unsigned subtype, unsigned direction,
    float width, float height, bool fade, bool* visible, double* positionX, double* positionY, double* positionZ,
    double* rotationX, double* rotationY, double* rotationZ, double* colorFactor, double* alphaFactor);
}

#pragma once
// TRUtilities: the renderer's shared helpers as static members: attribute
// values converted to pixel values, keyframe and animation-path evaluation,
// description scripts and attributed text.
//
// Attribute origins (how an attribute value is written): 0 fractions of the
// image, 1 centred from -1 to 1 across the image, 2 relative to a
// kCIFilterDefaultWidth × kCIFilterDefaultHeight reference, any other: pixels.
// Ownership: answers are new objects owned by the caller, or the value given.
// Threads: the conversions are pure; the rules of the others are written by
// each member.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

extern "C" {
/// The reference size of attribute origin 2, in pixels.
TR_EXPORT extern const float kCIFilterDefaultWidth;
TR_EXPORT extern const float kCIFilterDefaultHeight;
}

class TR_EXPORT TRUtilities {
public:
    /// The pixel value of an attribute value for a filter input of a Core
    /// Image attribute type, for an image of width × height pixels.
    /// Distances give numbers; positions, offsets, 3D positions and
    /// rectangles give ci::Vector (from vectors or their text forms, and
    /// positions from boxed points too; nil from anything else); opaque colour
    /// texts give ci::Color (other values come back as they are). Any other
    /// type gives the value unchanged. Arithmetic is single precision.
    static fnd::Value fixedValueForAttributeValue(
        const fnd::Value& value, const fnd::String& type, float width, float height, int origin);
};

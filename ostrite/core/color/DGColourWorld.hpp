#pragma once
// Colour worlds between engine colour spaces and the conversion of pixel
// buffers from one colour space to another; the profile of a graphics colour
// space and the tests of whether a space can be drawn into.
// Ownership: a DGColourWorld record belongs to whoever made it and is freed
// with DGDestroyColourWorld; it keeps its own references to the world and the
// profiles, and borrows the two colour spaces (the caller keeps them alive).
// Profiles and spaces answered by the functions below are the caller's.
// Threads: a record is used by one thread at a time; the functions keep no
// state of their own.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGImageData.hpp"

#include "cs/ColorWorld.hpp"
#include "cs/Profile.hpp"

#include <vector>

/// A colour world and what it was made from.
struct DGColourWorld {
    fnd::Ref<cs::ColorWorld> world;
    std::vector<cs::ProfileSetEntry> profileSet;
    const DGColorSpace* source = nullptr;      ///< borrowed
    const DGColorSpace* destination = nullptr; ///< borrowed
    fnd::Ref<cs::Profile> sourceProfile;
    fnd::Ref<cs::Profile> destinationProfile;
};

/// A two-profile world from `source` to `destination` (best quality, no gamut
/// check, black point compensation when the destination asks for it, both
/// entries with the destination's ColorSync intent); null when it cannot be built.
DGColourWorld* DGColourWorldForColourSpaces(const DGColorSpace* source, const DGColorSpace* destination);
/// Frees the record and what it holds; null does nothing.
void DGDestroyColourWorld(DGColourWorld* world);
/// Converts the pixels of `source` (in `sourceSpace`) into `destination` (in
/// `destinationSpace`); the two may share a buffer. 8-bit formats that the
/// graphics library draws are drawn, 16-bit RGB and RGBA are matched; 1 on
/// success, 0 otherwise (nothing written).
int DGConvertColorSpaceImageData(const DGImageData* source, const DGImageData* destination,
    const DGColorSpace* sourceSpace, const DGColorSpace* destinationSpace);
/// The space itself when it can be drawn into, else the working space's.
fnd::Ref<cg::ColorSpace> SafeTargetColorSpaceForSourceColorSpace(const cg::ColorSpace* space);
bool CanUseCGColorSpaceAsDestination(const cg::ColorSpace* space);
bool CanUseCMProfileAsDestination(const cs::Profile* profile);
/// The profile of a graphics colour space; null when it has none.
fnd::Ref<cs::Profile> CreateCMProfileFromCGColorSpace(const cg::ColorSpace* space);

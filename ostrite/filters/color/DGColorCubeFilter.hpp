#pragma once
// DGColorCubeFilter: maps colours through a three-dimensional table held in
// a 25 × 97 image indexed by saturation, lightness and hue: column =
// saturation slot + 5 × lightness slot, row = hue slot (0 to 96); entries
// hold colours whose RGB is raised to 1.8 when read. Input components above
// 1 or below 0 keep their excess on top of the looked-up colour.
// Inputs "inputImage" and "inputCube" (images). Registered as
// "DGColorCubeFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernel is compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGColorCubeFilter final : public DGFilter {
    FND_CLASS(DGColorCubeFilter, DGFilter)
    DGColorCubeFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value _inputImage;
    fnd::Value _inputCube;
};

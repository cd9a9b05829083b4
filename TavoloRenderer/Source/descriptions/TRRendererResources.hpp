#pragma once
// The renderer library's own resources: the bundle
// "WendlowSlideshowRenderer.bundle" beside the library file.
// Errors: a resource that is not in the bundle gives an empty path; the caller
// logs what it could not load.
// Threads: any thread; the bundle is found once.

#include "fnd/String.hpp"

/// The path of the bundle resource `name` of `type`, or empty.
fnd::String TRRendererResourcePath(const fnd::String& name, const fnd::String& type);

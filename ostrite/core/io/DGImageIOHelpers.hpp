#pragma once
// The engine's image I/O helpers in one include: RAW method versions and
// library versions, the stream adapters, the graphics image helpers, the
// hooks they take and the engine's error codes.

#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/io/DGEngineErrors.hpp"
#include "ostrite/core/io/DGImageIOHooks.hpp"
#include "ostrite/core/io/DGImageStreamAdapters.hpp"
#include "ostrite/core/io/DGRawMethodVersions.hpp"

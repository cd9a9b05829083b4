#pragma once
// Every vImage function.

#include "vimage/Conversion.hpp"
#include "vimage/Equalization.hpp"
#include "vimage/Geometry.hpp"
#include "vimage/Histogram.hpp"
#include "vimage/Transform.hpp"
#include "vimage/Types.hpp"

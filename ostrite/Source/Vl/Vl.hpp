#pragma once
// The vector library: fixed-size and general float vectors and matrices,
// their views, sparse vectors and matrices, the array container and the
// diagnostics. Including this header gives the whole interface.

#include "ostrite/Source/Vl/Array.hpp"
#include "ostrite/Source/Vl/Mat2f.hpp"
#include "ostrite/Source/Vl/Mat3f.hpp"
#include "ostrite/Source/Vl/Mat4f.hpp"
#include "ostrite/Source/Vl/Matf.hpp"
#include "ostrite/Source/Vl/SparseMatf.hpp"
#include "ostrite/Source/Vl/SparseVecf.hpp"
#include "ostrite/Source/Vl/SubMatf.hpp"
#include "ostrite/Source/Vl/SubSVecf.hpp"
#include "ostrite/Source/Vl/SubVecf.hpp"
#include "ostrite/Source/Vl/Vec2f.hpp"
#include "ostrite/Source/Vl/Vec3f.hpp"
#include "ostrite/Source/Vl/Vec4f.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/VlAssert.hpp"
#include "ostrite/Source/Vl/VlDefs.hpp"

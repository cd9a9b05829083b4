#pragma once
// The vector library: fixed-size and general float vectors and matrices,
// their views, sparse vectors and matrices, the array container and the
// diagnostics. Including this header gives the whole interface.
// Ownership, for the whole library: raw pointer parameters (the storage a
// reference, view or foreign array points at, determinant outputs, message
// texts) are borrowed, never taken; what they point at outlives the call, or,
// for references and views, the object made from it.
// Threads: objects are confined to one thread at a time; see VlAssert.hpp for
// the failure handler.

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

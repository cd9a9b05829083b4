#pragma once
// DGImageData: the engine's description of pixel memory: a buffer, its size
// in pixels, its row length, pixel format, byte order and an optional decode
// array. The record owns nothing: the buffer and the decode array belong to
// whoever filled it in and must outlive every use of the record.
// Threads: a plain value; the memory it points at follows its owner's rule.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

struct DGImageData {
    void* buffer = nullptr;            ///< first byte of the top row (borrowed)
    DGSize_st size {};                 ///< pixels
    uint32_t rowBytes = 0;             ///< bytes from one row to the next
    int format = 0;                    ///< pixel format number (kDGFormat...)
    uint32_t byteOrder = 0;            ///< 1 when the samples are in host order
    const double* decodeArray = nullptr; ///< two values per component, or none (borrowed)
};

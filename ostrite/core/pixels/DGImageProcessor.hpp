#pragma once
// Buffer processors and the pixel sources that run them. A source (an image,
// a provider, a cache page, an image buffer, or the memory-buffer adapter)
// is handed an area and a processor; it calls the processor once for each
// stored block that overlaps the area, passing the overlap (never more than
// the area asked for), a pointer to the overlap's first pixel inside the
// block, the block's row stride in bytes and its pixel format. Blocks come
// in the source's own order; a processor never depends on it and touches
// only the pixels of the area it is given.
// Coordinates are pixels of the source, origin top left, rows downward;
// strides are signed byte counts from one row to the next.
// Ownership: a source only borrows the processor for the call; a processor
// borrows the caller's buffers and tables (the caller keeps them alive).
// Threads: a processor is confined to the thread that runs it; the source
// keeps each block's memory locked while the processor works on it.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

/// A processor that reads the blocks it is given.
class DGConstImageProcessor {
public:
    /// One block: `area` in source coordinates, `bufferPtr` at its first pixel.
    virtual void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) = 0;

protected:
    ~DGConstImageProcessor() = default;
};

/// A processor that may read and change the blocks it is given, in place.
class DGImageProcessor {
public:
    virtual void processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format) = 0;

protected:
    ~DGImageProcessor() = default;
};

/// What pixel access needs of a source: its extent, its format and the
/// read-only processing call. Images, providers, cache pages and image
/// buffers adopt it (the image-data-provider interface extends it).
class DGPixelSource {
public:
    /// The source's rectangle in its own pixel coordinates.
    virtual DGRect_st extent() const = 0;
    /// The source's pixel format (kDGFormat...).
    virtual int format() const = 0;
    /// Calls `processor` once per stored block overlapping `area`.
    virtual void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) = 0;

protected:
    ~DGPixelSource() = default;
};

/// A source whose pixels may be written through a processor.
class DGMutablePixelSource : public virtual DGPixelSource {
public:
    /// Calls `processor` once per stored block overlapping `area`, with
    /// write access; the source marks what it handed out as changed.
    virtual void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) = 0;

protected:
    ~DGMutablePixelSource() = default;
};

#pragma once
// ImageDecoder: the rows of a decoded image handed out on demand, for data
// providers whose bytes come from a codec (the image I/O library implements
// it). A decoder knows its row count and row length; each reader opens its
// own cursor, which starts at the top row and moves only forward. Readers
// never need the whole image in memory: an access session over such a
// provider holds one row.
// Ownership: decoders are reference counted and kept by their providers; a
// cursor is owned by the one reader that opened it and may refer to its
// decoder only while the decoder lives (the provider keeps it alive).
// Threads: a decoder may open cursors from any thread, several at once; each
// cursor is confined to its reader.

#include "fnd/Object.hpp"

#include <cstddef>
#include <memory>

namespace cg {

/// A forward-only reader of a decoder's rows.
class ImageRowCursor {
public:
    virtual ~ImageRowCursor() = default;
    /// Decodes the next row into `destination` (the decoder's bytesPerRow()
    /// bytes). False at the end of the image or when decoding fails; the
    /// cursor is then spent.
    virtual bool readRow(void* destination) = 0;
    /// Passes over `count` rows. The default decodes them one by one into
    /// `scratch` (bytesPerRow() bytes) and drops them; a codec that can seek
    /// overrides it. False when the image ends first or decoding fails.
    virtual bool skipRows(size_t count, void* scratch);
};

/// The source of a decoder-backed data provider.
class ImageDecoder : public fnd::Object {
public:
    /// Bytes of one decoded row, padding included (the bytes per row of the image over it).
    virtual size_t bytesPerRow() const = 0;
    /// Rows of the decoded image.
    virtual size_t rowCount() const = 0;
    /// A new cursor at the top row, or null when decoding cannot start.
    virtual std::unique_ptr<ImageRowCursor> openCursor() const = 0;
};

} // namespace cg

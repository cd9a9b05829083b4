#pragma once
// Stream adapters: the callback tables through which graphics data providers
// read from, and data consumers write to, the engine's streams (XTIStream,
// XTOStream).
// The information pointer of the two stream tables is the stream itself, as
// an XTIStream* (input) or an XTOStream* (output). Its creator hands it over
// with one reference of its own and in the locked state: an input stream
// locked (lock) and opened (openStream), an output stream locked for update
// (lockForUpdate). The release callback undoes this: an input stream is
// closed, unlocked and released; an output stream is first cut to its own
// length (on a cache memory that trims the capacity to the bytes written),
// then closed, unlocked and released. Streams that are reference-counted
// objects (file streams, cache memories, page streamers) are retained and
// released through their fnd::Object; other streams are only borrowed and
// must outlive the provider or consumer.
// DGCreateInputStreamDataProvider and DGCreateOutputStreamDataConsumer do the
// hand-over and make the provider or consumer in one step.
// Threads: a provider or consumer runs on whatever thread reads or writes
// it; the stream stays locked for its whole life, so no other user touches
// it meanwhile. A stream whose lock belongs to the thread that took it (the
// file streams' recursive mutex) must be read and released on the thread
// that made the provider or consumer; a cache memory, whose focus any thread
// may release, may be read and released anywhere.

#include "corwick/files/XTStream.hpp"

#include "cg/DataConsumer.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>

/// Sequential provider callbacks over an XTIStream*: get bytes, skip forward,
/// rewind, release.
extern const cg::DataProviderSequentialCallbacks DGImageInputStreamCallbacks;
/// Consumer callbacks over an XTOStream*: put bytes, release.
extern const cg::DataConsumerCallbacks DGImageOutputStreamCallbacks;

/// readStream with a count starting at 0: the bytes delivered, 0 at the end of
/// the stream or on failure. Counts above 32 bits are read in several calls.
size_t DGImageGetBytesCallback(void* info, void* destination, size_t count);
/// The distance advanceStream moved (0 when it did not move or for a count <= 0).
int64_t DGImageSkipForwardCallback(void* info, int64_t count);
/// rewindStream.
void DGImageRewindCallback(void* info);
/// closeStream, unlock, then the stream's reference is released.
void DGInputImageReleaseInfoCallback(void* info);
/// The bytes writeStream wrote (0 when nothing was written).
size_t DGImagePutBytesCallback(void* info, const void* source, size_t count);
/// truncateLength to the stream's own streamLength, closeStream, unlock (not
/// for a file stream, whose lockForUpdate takes no lock), then the stream's
/// reference is released.
void DGOutputImageReleaseInfoCallback(void* info);

/// Retains `stream` (when it is a reference-counted object), locks and opens
/// it, and makes a sequential provider with DGImageInputStreamCallbacks over
/// it. Null when the stream does not open (nothing is then kept or locked).
fnd::Ref<cg::DataProvider> DGCreateInputStreamDataProvider(XTIStream& stream);
/// Retains `stream` (when it is a reference-counted object), locks it for
/// update, opens it and makes a consumer with DGImageOutputStreamCallbacks
/// over it. Null when the stream does not open (nothing is then kept or locked).
fnd::Ref<cg::DataConsumer> DGCreateOutputStreamDataConsumer(XTOStream& stream);

#pragma once
// Fitted pictures: a still picture file read at the size a slide draws it.
// The file is decoded straight to the fitted size where its decoder can
// (a JPEG by its DCT scaling, then one resample; an 8-bit PNG resampled
// while its rows stream), and drawn once into a BGRA8 premultiplied buffer
// in the rendering context's colour space (the file's profile honoured).
// A file the decoder cannot fit (more than 8 bits per sample, TIFF, RAW) is
// decoded whole and scaled by the context's image scaling.
// Errors: null with `error` set to the cause; the caller logs it with the path.
// Threads: keeps no state; any thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "cg/Image.hpp"
#include "fnd/Ref.hpp"
#include "iio/ImageSource.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"

#include <string>

/// The picture of `path` for the fitted `size`: when the file is wider than
/// size.width, scaled to exactly `size`, else at its own size. Null, with
/// `error` set, when the file does not read whole: unknown or unreadable,
/// a stream cut short, a row that does not decode, or a file whose own pixel
/// size is not `expectedWidth` × `expectedHeight` when those are given.
TR_EXPORT fnd::Ref<qc::Image> TRFittedPicture(const std::string& path, TRFloatSize size, qc::Context& context,
    std::string* error, size_t expectedWidth = 0, size_t expectedHeight = 0);

/// Image 0 of `source` decoded straight to `width` × `height` where its decoder
/// can, else at its own size; null, with `error` set, when the source does not
/// hold a whole image (see TRFittedPicture).
TR_EXPORT fnd::Ref<cg::Image> TRFittedSourceImage(
    iio::ImageSource& source, size_t width, size_t height, std::string* error);

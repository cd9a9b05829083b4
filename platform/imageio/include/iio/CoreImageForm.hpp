#pragma once
// Image files as Core Image images: the file's first image, decoded lazily
// (rows as the renders read them), wrapped as a ci::Image of its pixel size.
// Ownership: the Core Image image retains the CG image, which keeps the
// file's bytes alive on its own.
// Threads: any thread; the image handed out is immutable.

#include "ci/Image.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <string_view>

namespace iio {

/// The first image of the file at `path` (a path or a "file:" URL) as a Core
/// Image image with extent (0, 0, width, height) in the file's colour space.
/// `options` are image-source options (ImageIOKeys.hpp). Null, with a logged
/// line, when the file cannot be opened or decoded.
fnd::Ref<ci::Image> imageWithContentsOfURL(std::string_view path, const fnd::Value& options = {});

} // namespace iio

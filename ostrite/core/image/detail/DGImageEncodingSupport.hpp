#pragma once
// The encoding step shared by the file form and the debugging dumps: an
// image's Core Graphics form encoded onto a data consumer.
// Threads: as DGImage's encoders (one thread per consumer).

#include "cg/DataConsumer.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <string_view>

class DGImage;

namespace dgimage {

/// Encodes `image` (streamed, else its pixels' image) in the type `uti` onto
/// `consumer` with the encoders' options rules; the consumer is closed by
/// the encoder. False when there is no image to encode, alpha cannot be
/// removed, no destination is made or the output does not arrive whole.
bool encodeImageOntoConsumer(fnd::Ref<cg::DataConsumer> consumer, std::string_view uti,
    DGImage& image, const fnd::Value& options);

} // namespace dgimage

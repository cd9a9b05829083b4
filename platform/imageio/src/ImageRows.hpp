#pragma once
// ImageRowFeeder: reads an image's rows in order through an access session,
// exactly width × bytes per pixel of each row (the padding is skipped, never
// read into the output), converted to a target layout. Encoders and
// thumbnails read images through it.
// Ownership: keeps the image's provider alive through its session.
// Threads: confined to its reader.

#include "cg/AccessSession.hpp"
#include "cg/Image.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace iio::detail {

class ImageRowFeeder {
public:
    /// False from ok() when the image has no session or either layout no converter.
    ImageRowFeeder(const cg::Image& image, const pixfmt::Layout& target);
    bool ok() const noexcept { return session_ && converterIn_ && converterOut_; }
    /// The next row in the target layout (width × target bytes per pixel).
    bool next(uint8_t* destination);
    /// The next row as working floats (four per pixel, the image's own model).
    bool nextWorking(float* destination);

private:
    bool readSource();
    const cg::Image& image_;
    pixfmt::Layout target_;
    std::unique_ptr<cg::AccessSession> session_;
    std::optional<pixfmt::RowConverter> converterIn_, converterOut_;
    std::vector<uint8_t> row_;
    std::vector<float> working_;
    size_t rowsRead_ = 0;
};

} // namespace iio::detail

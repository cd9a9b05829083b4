// Row reading of images for encoders and thumbnails.

#include "ImageRows.hpp"

#include <cstring>

namespace iio::detail {

// Reads one source row at a time into row_ and hands it out either in the target layout or as
// working floats; both ways go through readSource, so they advance the same row position.
ImageRowFeeder::ImageRowFeeder(const cg::Image& image, const pixfmt::Layout& target)
    : image_(image), target_(target), session_(cg::AccessSession::create(image.dataProvider())),
      converterIn_(pixfmt::RowConverter::forLayout(image.layout())), converterOut_(pixfmt::RowConverter::forLayout(target)),
      row_(image.width() * image.layout().bytesPerPixel()), working_(image.width() * 4)
{
}

bool ImageRowFeeder::readSource()
{
    if (!ok() || rowsRead_ >= image_.height())
        return false;
    const size_t want = row_.size();
    size_t got = 0;
    while (got < want) {
        const size_t n = session_->getBytes(row_.data() + got, want - got);
        if (n == 0)
            return false;
        got += n;
    }
    // Padding is skipped only between rows, as the data may end right after the last pixel. A row
    // of 30 bytes with a stride of 32 skips 2.
    const size_t pad = image_.bytesPerRow() - want;
    if (pad > 0 && rowsRead_ + 1 < image_.height() && session_->skipForward(pad) != pad)
        return false;
    ++rowsRead_;
    return true;
}

bool ImageRowFeeder::next(uint8_t* destination)
{
    if (!readSource())
        return false;
    if (image_.layout() == target_) {
        std::memcpy(destination, row_.data(), row_.size());
        return true;
    }
    // The direct 8-bit conversion is tried first; if it declines the pair of layouts, the row goes
    // through floats.
    if (pixfmt::convertRow8(image_.layout(), row_.data(), target_, destination, image_.width()))
        return true;
    converterIn_->read(row_.data(), working_.data(), image_.width());
    converterOut_->write(working_.data(), destination, image_.width());
    return true;
}

bool ImageRowFeeder::nextWorking(float* destination)
{
    if (!readSource())
        return false;
    converterIn_->read(row_.data(), destination, image_.width());
    return true;
}

} // namespace iio::detail

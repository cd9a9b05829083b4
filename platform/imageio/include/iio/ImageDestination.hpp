#pragma once
// ImageDestination: writes one image as JPEG, PNG or TIFF to a file, into
// mutable data or to a data consumer. The image is added with its encoding
// properties (LossyCompressionQuality 0-1, HasAlpha false, "{TIFF}"
// Compression), file metadata may be set ("{Exif}", "{TIFF}", "{IPTC}"
// dictionaries), and finalize() encodes and writes everything. The image's
// colour space is embedded as an ICC profile. Encoders read exactly
// width × bytes per pixel of each row, never the row padding.
// Ownership: reference counted; the destination retains the image and the
// consumer until finalize().
// Threads: confined (one thread at a time).

#include "cg/DataConsumer.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace iio {

class ImageDestination final : public fnd::Object {
    FND_CLASS(ImageDestination, fnd::Object)
    /// A destination writing the file at `path`; null for an unsupported type,
    /// a count other than 1, or a file that cannot be made.
    static fnd::Ref<ImageDestination> createWithURL(std::string_view path, std::string_view type, size_t count);
    /// A destination appending to mutable `data`; null for immutable data.
    static fnd::Ref<ImageDestination> createWithData(fnd::Ref<fnd::Data> data, std::string_view type, size_t count);
    /// A destination writing to `consumer` (retained).
    static fnd::Ref<ImageDestination> createWithDataConsumer(fnd::Ref<cg::DataConsumer> consumer,
        std::string_view type, size_t count);

    /// Adds the image with its properties; a second image is refused.
    void addImage(fnd::Ref<cg::Image> image, const fnd::Value& properties = {});
    /// Metadata written into the file where the format can hold it.
    void setProperties(const fnd::Value& properties);
    /// Encodes and writes; true when the whole file was written.
    bool finalize();

    /// The last failure; null when none occurred.
    fnd::Ref<fnd::Error> lastError() const { return lastError_; }

private:
    ImageDestination() = default;
    static fnd::Ref<ImageDestination> createWith(fnd::Ref<cg::DataConsumer> consumer, std::string_view type,
        size_t count, std::string name);

    fnd::Ref<cg::DataConsumer> consumer_;
    std::string type_;
    std::string name_;
    fnd::Ref<cg::Image> image_;
    fnd::Value imageProperties_;
    fnd::Value metadata_;
    bool finalized_ = false;
    bool refused_ = false;
    fnd::Ref<fnd::Error> lastError_;
};

} // namespace iio

#pragma once
// TPImageReference: an image that references a file and reads it when first
// asked for (the catalogues' thumbnails and bundle resources), so that
// listing a library reads no picture.
// Threads: image() may be called from any thread; the file is read once.

#include "appkit/Image.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <mutex>

class TPImageReference final : public fnd::Object {
    FND_CLASS(TPImageReference, fnd::Object)
    static fnd::Ref<TPImageReference> create(const fnd::String& path);

    const fnd::String& path() const noexcept { return path_; }
    /// The file's image, read at the first call; null when it reads none.
    fnd::Ref<appkit::Image> image() const;

private:
    explicit TPImageReference(fnd::String path)
        : path_(std::move(path))
    {
    }
    fnd::String path_;
    mutable std::once_flag read_;
    mutable fnd::Ref<appkit::Image> image_; // written once under read_
};

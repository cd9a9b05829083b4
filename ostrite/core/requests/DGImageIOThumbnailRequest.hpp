#pragma once
// DGImageIOThumbnailRequest: a request for a thumbnail of an image file,
// fitted inside its key's size with the file's aspect ratio kept (its longer
// side that of the key when the key is square), centred in a page of the
// key's size whose extra area is transparent, from the file's embedded JPEG
// preview when wanted. Its four flags are set by callers and read by the
// file-read factory; useEmbeddedJPEG also shapes the options dictionary.
// Thumbnail requests are user-interaction tasks that do not tile and read
// RAW files without the extended range.
// Ownership and threads: those of DGImageIORequest.

#include "ostrite/core/requests/DGImageIORequest.hpp"

class DGFileKey;

class DGImageIOThumbnailRequest : public DGImageIORequest {
    FND_CLASS(DGImageIOThumbnailRequest, DGImageIORequest)
    /// initWithFileKey:imageSource: an ImageIO request for the key's file with
    /// the key's size as image size and subsample 1; flags NO, extendRAW NO,
    /// can-tile NO, `source` (may be null) as its open source, user
    /// interaction YES. Nil for a null key.
    static fnd::Ref<DGImageIOThumbnailRequest> createWithFileKey(
        const DGFileKey* key, fnd::Ref<iio::ImageSource> source = nullptr);

    /// The longer side of the request's size.
    uint64_t thumbnailMaxPixelSize() const;
    /// Thumbnails are never RAW masters.
    bool isRAW() override { return false; }

    bool useEmbeddedJPEG() const noexcept { return useEmbeddedJPEG_; }
    void setUseEmbeddedJPEG(bool on) noexcept { useEmbeddedJPEG_ = on; }
    bool embeddedJPEGOnly() const noexcept { return embeddedJPEGOnly_; }
    void setEmbeddedJPEGOnly(bool on) noexcept { embeddedJPEGOnly_ = on; }
    bool keepJPEGCompressed() const noexcept { return keepJPEGCompressed_; }
    void setKeepJPEGCompressed(bool on) noexcept { keepJPEGCompressed_ = on; }
    bool allowSmallerSize() const noexcept { return allowSmallerSize_; }
    void setAllowSmallerSize(bool on) noexcept { allowSmallerSize_ = on; }

    /// The ImageIO copy plus the four flags.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    /// "<DGImageIOThumbnailRequest: Use Embedded JPEG: … Allow Smaller Size: …\n\t<ImageIO text>>".
    fnd::String description() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGImageIOThumbnailRequest() = default;
    ~DGImageIOThumbnailRequest() override;
    bool initCopyOfRequest(const DGImageRequest& source) override;
    /// With useEmbeddedJPEG: no thumbnail made from the image and the RAW
    /// properties hint "ImportOnly"; then the maximum pixel size.
    void addRequestOptions(fnd::Dictionary& options) override;

private:
    bool useEmbeddedJPEG_ = false;
    bool embeddedJPEGOnly_ = false;
    bool keepJPEGCompressed_ = false;
    bool allowSmallerSize_ = false;
};
